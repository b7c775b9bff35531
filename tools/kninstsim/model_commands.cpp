// The object model's vocabulary over the frame: version, modules and tools, run control, the
// acquisition sources, analyzer triggers, scope settings, emulator and pattern generator lines,
// the compare and file-out tools, and the simulator's own commands to look at that state.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "tools/kninstsim/instrument_sim.h"
#include "tools/kninstsim/model.h"

namespace kn::sim {

const instrument_frame& instrument_sim::frame() const {
  // Falls back to the built-in frame when the options carry none.
  return options_.frame ? *options_.frame : default_frame();
}

object_model_state& model_state(client_session& session) {
  // One object_model_state per instrument, kept under the key "model" and shared by all its
  // sessions; callers must hold instrument_sim::mutex.
  return session.instrument().part<object_model_state>("model");
}

const std::string& malformed(client_session& session) {
  return session.misbehaviour().malformed;
}

const std::vector<std::string>& malformed_kinds() {
  // "off" comes first and stands for no malformation; "first-module" breaks only the frame's first
  // module line.
  static const std::vector<std::string> kinds = {
      "off",   "module", "first-module", "tool",   "pair",  "version", "info",
      "count", "label",  "block",        "narrow", "scope", "compare"};
  return kinds;
}

bool is_malformed_kind(std::string_view kind) {
  const auto& kinds = malformed_kinds();
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// Scans once from left to right: blanks, tabs and carriage returns separate words, a comma is a
// word even inside unquoted text, and a '"' ends an unquoted word. An unclosed quote runs to the
// end of the text. For example, `-v 3 "A"=5, B=6` gives -v, 3, A (quoted), =5, ",", B=6.
std::vector<raw_word> words_of(std::string_view text) {
  std::vector<raw_word> words;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == ',') {
      words.push_back({",", false, i, i + 1});
      ++i;
    } else if (c == '"') {
      std::size_t end = text.find('"', i + 1);
      const std::size_t stop = end == std::string_view::npos ? text.size() : end;
      // begin and end cover the quotes as well, so erasing text[begin, end) removes the whole
      // word.
      words.push_back({std::string(text.substr(i + 1, stop - i - 1)), true, i,
                       std::min(stop + 1, text.size())});
      i = std::min(stop + 1, text.size());
    } else {
      const std::size_t start = i;
      while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' &&
             text[i] != ',' && text[i] != '"')
        ++i;
      words.push_back({std::string(text.substr(start, i - start)), false, start, i});
    }
  }
  return words;
}

std::optional<std::string> take_option(std::vector<raw_word>& words, std::string_view name,
                                       std::pair<std::size_t, std::size_t>* span) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Only an unquoted word matches, so a quoted "-slot" stays as data; the first match is taken
    // and later ones are left.
    if (words[i].quoted || words[i].text != name) continue;
    // NAME as the last word gives an empty value and removes only itself.
    const bool valued = i + 1 < words.size();
    std::string value = valued ? words[i + 1].text : std::string();
    if (span) *span = {words[i].begin, valued ? words[i + 1].end : words[i].end};
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                words.begin() + static_cast<std::ptrdiff_t>(i + (valued ? 2 : 1)));
    return value;
  }
  return std::nullopt;
}

bool is_run_start(const parsed_command& c) {
  for (const std::string& a : c.args) {
    // Looks at every parsed argument, in any position.
    if (a == "-single" || a == "-rep" || a == "-g" || a == "-slot") return true;
  }
  return false;
}

namespace {

const char* kind_name(std::string_view code) {
  if (code == "LA") return "analyzer";
  if (code == "SC") return "scope";
  if (code == "PG") return "pattern generator";
  // Any code other than LA, SC and PG is named as an emulator.
  return "emulator";
}

// The module a line addresses: its "-slot", else the frame's first module of `code`. Refuses
// unknown slots, modules of another kind and inactive modules.
const frame_module* addressed(client_session& s, line_reply& r, std::vector<raw_word>& w,
                              std::string_view code) {
  const instrument_frame& frame = s.instrument().frame();
  const frame_module* m = nullptr;
  // The -slot option is removed from the words, so callers see only what follows the module
  // choice.
  if (auto slot = take_option(w, "-slot")) {
    m = frame.module(*slot);
    if (!m) {
      r.error("no module in slot \"" + *slot + "\"");
      return nullptr;
    }
  } else {
    for (const frame_module& candidate : frame.modules) {
      if (candidate.code == code) {
        m = &candidate;
        break;
      }
    }
    if (!m) {
      r.error(std::string("no ") + kind_name(code) + " module in the frame");
      return nullptr;
    }
  }
  // Without -slot this always holds; it refuses a -slot that names a module of another kind.
  if (m->code != code) {
    r.error("slot \"" + m->slot + "\" holds no " + kind_name(code) + " module");
    return nullptr;
  }
  if (!m->active) {
    r.error("the module in slot \"" + m->slot + "\" is inactive");
    return nullptr;
  }
  return m;
}

// A module named by slot for run control and status: any kind.
const frame_module* slot_module(client_session& s, line_reply& r, const std::string& slot) {
  const frame_module* m = s.instrument().frame().module(slot);
  if (!m) r.error("no module in slot \"" + slot + "\"");
  return m;
}

const frame_tool* named_tool(client_session& s, line_reply& r, std::vector<raw_word>& w,
                             std::string_view type, const std::string& command) {
  // Removes -n NAME from the words; the checks run in order: missing name, unknown tool, other
  // type, inactive tool.
  auto name = take_option(w, "-n");
  if (!name) {
    r.error(command + ": no tool named with -n \"NAME\"");
    return nullptr;
  }
  const frame_tool* tool = s.instrument().frame().tool(*name);
  if (!tool) {
    r.error("no tool named \"" + *name + "\"");
  } else if (tool->type != type) {
    r.error("the tool \"" + *name + "\" is a " + tool->type + " tool, not " + std::string(type));
  } else if (!tool->active) {
    r.error("the tool \"" + *name + "\" is inactive");
  } else {
    return tool;
  }
  return nullptr;
}

bool real(std::string_view text, double* value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *value);
  // Only text that is wholly a finite number passes; from_chars takes no leading '+' or blanks, so
  // "+1" and " 1" are refused.
  return ec == std::errc() && p == end && !text.empty() && std::isfinite(*value);
}

bool integer(std::string_view text, std::int64_t* value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && p == end && !text.empty();
}

std::string hex(std::uint64_t value, int digits) {
  char text[17];
  // Upper-case hex padded with zeros to `digits`, clamped to 1..16, so any 64-bit value fits the
  // 17-byte buffer. Example: hex(0xF, 2) gives "0F".
  std::snprintf(text, sizeof text, "%0*llX", std::clamp(digits, 1, 16),
                static_cast<unsigned long long>(value));
  return text;
}

// A mask as the object model writes it (#hFF) or in C (0xFF), binary (#b1010) or decimal.
bool parse_mask(std::string_view text, std::uint64_t* mask) {
  int base = 10;
  // A prefix counts only when text follows it, so "0x" alone is read as decimal and fails at the
  // 'x'. Examples: "#h1F" gives 31, "#b101" gives 5, "12" gives 12.
  if (text.size() > 2 && (text.substr(0, 2) == "#h" || text.substr(0, 2) == "#H" ||
                          text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X")) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 2 && (text.substr(0, 2) == "#b" || text.substr(0, 2) == "#B")) {
    base = 2;
    text.remove_prefix(2);
  }
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *mask, base);
  return ec == std::errc() && p == end && !text.empty();
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// ---- Run control

struct run_settings {
  bool verbose = false, group = false, single = false, repetitive = false, complete = false;
  std::optional<std::string> slot;
  std::optional<std::int64_t> seconds;
};

bool run_options(const parsed_command& c, run_settings& o) {
  // Flags may come in any order. A number is taken as seconds only after -complete and only once;
  // a -slot with no word after it, or any other word, fails the whole line.
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    const std::string& a = c.args[i];
    if (a == "-v") {
      o.verbose = true;
    } else if (a == "-g") {
      o.group = true;
    } else if (a == "-single") {
      o.single = true;
    } else if (a == "-rep") {
      o.repetitive = true;
    } else if (a == "-complete") {
      o.complete = true;
    } else if (a == "-slot" && i + 1 < c.args.size()) {
      o.slot = c.args[++i];
    } else if (std::int64_t n = 0; o.complete && !o.seconds && integer(a, &n) && n >= 0) {
      o.seconds = n;
    } else {
      return false;
    }
  }
  return true;
}

std::string run_state(const object_model_state& state, const frame_module& m) {
  // An inactive module reports Inactive whatever its running flag; a slot never started counts as
  // Stopped.
  if (!m.active) return "Inactive";
  auto it = state.running.find(m.slot);
  return it != state.running.end() && it->second ? "Running" : "Stopped";
}

void start_or_stop(client_session& s, const parsed_command& c, line_reply& r, bool start) {
  run_settings o;
  const char* usage = start ? "usage: start [-g] -single|-rep | start -slot S -single|-rep"
                            : "usage: stop [-g] | stop -slot S";
  // start needs exactly one of -single and -rep and stop takes neither; -slot and -g exclude each
  // other; -v and -complete belong to status and wait, not here.
  if (!run_options(c, o) || o.verbose || o.complete || (start && o.single == o.repetitive) ||
      (!start && (o.single || o.repetitive)) || (o.slot && o.group))
    return r.error(usage);
  const instrument_frame& frame = s.instrument().frame();
  std::vector<const frame_module*> modules;
  // -slot addresses one active module of any kind; without it every active module of the frame is
  // started or stopped.
  if (o.slot) {
    const frame_module* m = slot_module(s, r, *o.slot);
    if (!m) return;
    if (!m->active) return r.error("the module in slot \"" + m->slot + "\" is inactive");
    modules.push_back(m);
  } else {
    for (const frame_module& m : frame.modules) {
      if (m.active) modules.push_back(&m);
    }
  }
  std::lock_guard lock(s.instrument().mutex);
  object_model_state& state = model_state(s);
  // A single run completes at once; a repetitive one goes on until stopped.
  for (const frame_module* m : modules) state.running[m->slot] = start && o.repetitive;
  // Every start, single or repetitive, advances run_id; a stop leaves it as it is.
  if (start) ++state.run_id;
}

}  // namespace

void run_start(client_session& s, const parsed_command& c, line_reply& r) {
  start_or_stop(s, c, r, true);
}

namespace {

// ---- Scope settings

struct scope_line {
  // Carries the remaining words, the reply and whether "scope" malformation is on to the setting
  // helpers.
  std::vector<raw_word>& w;
  line_reply& r;
  bool bad;  // numbers come without a number
};

void number_setting(scope_line& line, const std::string& option, const std::string& value,
                    double& setting) {
  // "?" queries instead of setting; with malformation on, the number becomes "unknown". A value
  // that is no number leaves the setting unchanged.
  if (value == "?") return line.r.line(line.bad ? "unknown" : format_double(setting));
  double v = 0;
  if (!real(value, &v)) return line.r.error("scope " + option + ": \"" + value + "\" is no number");
  setting = v;
}

void word_setting(scope_line& line, const std::string& value, std::string& setting) {
  // Any non-empty word becomes the new value; queries of word settings are never malformed.
  if (value == "?") return line.r.line(setting);
  if (value.empty()) return line.r.error("scope: a setting needs a value");
  setting = value;
}

// A channel by number (1 is the module's first label) or by label name.
std::optional<std::size_t> channel(const frame_module& m, const std::string& text, bool by_name,
                                   line_reply& r) {
  std::int64_t n = 0;
  // Numbers are 1-based, so channel 1 is label index 0; a text that is no number is searched by
  // name even without by_name. Example: "-c 3" on a two-label scope falls through to the error.
  if (!by_name && integer(text, &n)) {
    if (n >= 1 && static_cast<std::size_t>(n) <= m.labels.size())
      return static_cast<std::size_t>(n - 1);
  } else {
    for (std::size_t i = 0; i < m.labels.size(); ++i) {
      if (m.labels[i].name == text) return i;
    }
  }
  r.error("the scope in slot \"" + m.slot + "\" has no channel " +
          (by_name ? "\"" + text + "\"" : text));
  return std::nullopt;
}

void measure(line_reply& r, const frame_module& m, const frame_label& label,
             const std::string& what, bool bad) {
  // Walks every state from first to last. Signed labels narrower than 64 bits are sign-extended
  // from their top bit (8-bit raw 0xFF gives -1), and analog values become volts as value x
  // y_increment + y_origin.
  double low = INFINITY, high = -INFINITY, sum = 0;
  for (std::int64_t s = m.first_state; s <= m.last_state; ++s) {
    std::uint64_t raw = label_value(m, label, s);
    double value = static_cast<double>(raw);
    if (label.type == frame_label::signed_ && label.bits < 64 && (raw >> (label.bits - 1) & 1))
      value = static_cast<double>(static_cast<std::int64_t>(raw | ~std::uint64_t{0} << label.bits));
    const double volts =
        label.type == frame_label::analog ? value * label.y_increment + label.y_origin : value;
    low = std::min(low, volts);
    high = std::max(high, volts);
    sum += volts;
  }
  double result = 0;
  if (what == "vpp") {
    result = high - low;
  } else if (what == "vmax") {
    result = high;
  } else if (what == "vmin") {
    result = low;
  } else if (what == "vavg") {
    // The average divides by states(), the number of states walked above.
    result = sum / static_cast<double>(m.states());
  } else {
    return r.error("scope -meas: unknown measurement \"" + what + "\" (vpp, vmax, vmin, vavg)");
  }
  // With malformation on, the line gives only the measurement's name.
  r.line(bad ? what : what + " " + format_double(result));
}

void scope_settings(client_session& s, line_reply& r, const frame_module& m,
                    std::vector<raw_word>& w) {
  const char* usage =
      "usage: scope -autoscale | -c N|-l NAME -meas WHAT|-range ?|V|-offset ?|V | -delay ?|V | "
      "-trange ?|V | -sweep ?|WORD | -tgmode ?|WORD | -tgsource CH -tgslope ?|WORD|-tglevel ?|V";
  scope_line line{w, r, malformed(s) == "scope"};
  // -autoscale is accepted without changing any setting and without taking the lock.
  if (w.size() == 1 && w[0].text == "-autoscale") return;
  std::lock_guard lock(s.instrument().mutex);
  // A scope's settings are made on first use, one set per slot, with the defaults of
  // object_model_state::scope.
  object_model_state::scope& scope = model_state(s).scopes[m.slot];
  // Two words: a timebase or trigger setting of the whole scope, as in -delay ?.
  if (w.size() == 2 && !w[0].quoted) {
    const std::string& option = w[0].text;
    const std::string& value = w[1].text;
    if (option == "-delay") return number_setting(line, option, value, scope.delay);
    if (option == "-trange") return number_setting(line, option, value, scope.time_range);
    if (option == "-sweep") return word_setting(line, value, scope.sweep);
    if (option == "-tgmode") return word_setting(line, value, scope.mode);
    return r.error(usage);
  }
  // Four words: selector, channel, option and value, as in -c 2 -range 0.5.
  if (w.size() != 4 || w[0].quoted || w[2].quoted) return r.error(usage);
  const std::string& selector = w[0].text;
  const std::string& option = w[2].text;
  const std::string& value = w[3].text;
  std::optional<std::size_t> index;
  if (selector == "-c" || selector == "-l") {
    index = channel(m, w[1].text, selector == "-l", r);
    if (!index) return;
    // Looking the channel up creates its settings with defaults, before the option is known to be
    // valid.
    object_model_state::channel& c = scope.channels[*index];
    if (option == "-meas") return measure(r, m, m.labels[*index], value, line.bad);
    if (option == "-range") return number_setting(line, option, value, c.range);
    if (option == "-offset") return number_setting(line, option, value, c.offset);
  } else if (selector == "-tgsource") {
    // A trigger source is read as a label name when quoted and as a channel number otherwise.
    index = channel(m, w[1].text, w[1].quoted, r);
    if (!index) return;
    object_model_state::channel& c = scope.channels[*index];
    if (option == "-tgslope") return word_setting(line, value, c.slope);
    if (option == "-tglevel") return number_setting(line, option, value, c.level);
  }
  r.error(usage);
}

// ---- Compare

object_model_state::compare& compare_state(object_model_state& state, const frame_tool& tool) {
  // On first use copies each pair's mask from the frame, so -m changes live in the shared state
  // while the frame stays untouched; masks line up with tool.pairs by index.
  object_model_state::compare& c = state.compares[tool.name];
  if (!c.ready) {
    for (const compare_pair& p : tool.pairs) c.masks.push_back(p.mask);
    c.ready = true;
  }
  return c;
}

// States at which any pair's labels differ under its mask.
std::int64_t differences(const frame_module& m, const frame_tool& tool,
                         const std::vector<std::optional<std::uint64_t>>& masks) {
  // Counts states, not pairs: a state counts once when any pair differs under its mask, and a pair
  // without a mask compares all 64 bits. Example: 0x12 and 0x13 under mask 0xFE XOR to 0x01,
  // masked to 0, so no difference.
  std::int64_t count = 0;
  for (std::int64_t s = m.first_state; s <= m.last_state; ++s) {
    for (std::size_t i = 0; i < tool.pairs.size(); ++i) {
      const compare_pair& p = tool.pairs[i];
      const std::uint64_t a = label_value(m, *m.label(p.first), s);
      const std::uint64_t b = label_value(m, *m.label(p.second), s);
      if ((a ^ b) & masks[i].value_or(~std::uint64_t{0})) {
        ++count;
        break;
      }
    }
  }
  return count;
}

void compare(client_session& s, const parsed_command& c, line_reply& r) {
  std::vector<raw_word> w = words_of(c.rest);
  const frame_tool* tool = named_tool(s, r, w, "Compare", "compare");
  if (!tool) return;
  const frame_module& m = *s.instrument().frame().module(tool->slot);
  if (!m.active) return r.error("the module in slot \"" + m.slot + "\" is inactive");
  const char* usage = "usage: compare -l|-x|-i|-m \"LABEL1\", \"LABEL2\"=MASK -n \"NAME\"";
  if (w.empty() || w[0].quoted) return r.error(usage);
  const std::string& option = w[0].text;
  const std::string& bad = malformed(s);
  std::lock_guard lock(s.instrument().mutex);
  object_model_state::compare& state = compare_state(model_state(s), *tool);
  if (w.size() == 1 && option == "-l") {
    r.line("Label pairs of " + tool->name);
    for (std::size_t i = 0; i < tool->pairs.size(); ++i) {
      const compare_pair& p = tool->pairs[i];
      std::string line = p.first + ", " + p.second;
      // The mask's digit count follows the first label's width: 12 bits give (12 + 3) / 4 = 3
      // digits.
      const int digits = (m.label(p.first)->bits + 3) / 4;
      // The malformed form writes #h instead of 0x and gives unmasked pairs an empty mask clause.
      if (bad == "pair") {
        line += "  (mask=" + (state.masks[i] ? "#h" + hex(*state.masks[i], digits) : "") + ")";
      } else if (state.masks[i]) {
        line += "  (mask=0x" + hex(*state.masks[i], digits) + ")";
      }
      r.line(line);
    }
  } else if (w.size() == 1 && option == "-x") {
    // -x computes and stores the count; -i only reports the last stored count, 0 before any -x.
    state.differences = differences(m, *tool, state.masks);
  } else if (w.size() == 1 && option == "-i") {
    const std::string count = std::to_string(state.differences);
    r.line(bad == "compare" ? "differences: " + count : count + " differences");
  } else if (option == "-m" && w.size() > 1) {
    // "LAB1", "LAB2"=MASK: the words joined, then split at the last '=' and the first ','.
    std::string text;
    // The words are joined without blanks, so `"A", "B"=#hFF` becomes A,B=#hFF: first A, second B,
    // mask 255.
    for (std::size_t i = 1; i < w.size(); ++i) text += w[i].text;
    const std::size_t equals = text.rfind('=');
    const std::size_t comma = text.find(',');
    std::uint64_t mask = 0;
    if (equals == std::string::npos || comma == std::string::npos || comma > equals ||
        !parse_mask(text.substr(equals + 1), &mask))
      return r.error(usage);
    const std::string first = trimmed(text.substr(0, comma));
    const std::string second = trimmed(text.substr(comma + 1, equals - comma - 1));
    for (std::size_t i = 0; i < tool->pairs.size(); ++i) {
      if (tool->pairs[i].first == first && tool->pairs[i].second == second) {
        // Only the first pair with the same labels in the same order is changed; "B, A" does not
        // match a pair "A, B".
        state.masks[i] = mask;
        return;
      }
    }
    r.error("the tool \"" + tool->name + "\" has no label pair \"" + first + ", " + second + "\"");
  } else {
    r.error(usage);
  }
}

// ---- Pattern generator

void pattgen(client_session& s, const parsed_command& c, line_reply& r) {
  std::vector<raw_word> w = words_of(c.rest);
  const frame_module* m = addressed(s, r, w, "PG");
  if (!m) return;
  const char* usage =
      "usage: pattgen -f \"FILE\" | pattgen -v N \"LABEL\"=VALUE, ... | pattgen -v N";
  // -f FILE is accepted without anything being read or changed.
  if (w.size() == 2 && !w[0].quoted && w[0].text == "-f") return;
  std::int64_t number = 0;
  if (w.size() < 2 || w[0].quoted || w[0].text != "-v" || !integer(w[1].text, &number) ||
      number < 0 || number > 0x7FFFFFFF)
    return r.error(usage);
  std::lock_guard lock(s.instrument().mutex);
  // The vector is created on first reference, even for a query; a label never set reads 0.
  auto& vector = model_state(s).vectors[m->slot][number];
  if (w.size() == 2) {
    for (const frame_label& label : m->labels) {
      auto it = vector.find(label.name);
      r.line(label.name + "=" + (it == vector.end() ? "0" : it->second));
    }
    return;
  }
  // Items "LABEL"=VALUE separated by commas; checked whole before any is stored.
  std::vector<std::pair<std::string, std::string>> items(1);
  // Each item starts empty; a quoted word sets its name only while the item is still empty, and
  // any other word is appended to its value. So "A"=5 gives name A with value =5, while B=6 gives
  // an empty name with value B=6, split below.
  for (std::size_t i = 2; i < w.size(); ++i) {
    if (!w[i].quoted && w[i].text == ",") {
      items.emplace_back();
    } else if (w[i].quoted && items.back().first.empty() && items.back().second.empty()) {
      items.back().first = w[i].text;
    } else {
      items.back().second += w[i].text;
    }
  }
  for (auto& [name, value] : items) {
    if (name.empty()) {  // unquoted: LABEL=VALUE in one word
      const std::size_t equals = value.find('=');
      if (equals == std::string::npos) return r.error(usage);
      name = value.substr(0, equals);
      // The '=' is kept so the check below treats both forms alike.
      value.erase(0, equals);
    }
    // A value needs at least one character after its '='.
    if (value.size() < 2 || value[0] != '=') return r.error(usage);
    value.erase(0, 1);
    name = trimmed(name);
    if (!m->label(name))
      return r.error("the pattern generator in slot \"" + m->slot + "\" has no label \"" + name +
                     "\"");
  }
  // Stored only after every item has passed, so one bad item leaves the vector unchanged; a label
  // named twice keeps its last value.
  for (auto& [name, value] : items) vector[name] = value;
}

void register_model_commands(command_table& table) {
  table.add("version", "version [PACKAGE]",
            [](client_session& s, const parsed_command&, line_reply& r) {
              r.line(malformed(s) == "version" ? "A.01.30" : s.instrument().frame().version);
            });
  table.add("modules", "modules [-slot \"S\"]",
            [](client_session& s, const parsed_command& c, line_reply& r) {
              const instrument_frame& frame = s.instrument().frame();
              auto line = [&](const frame_module& m) {
                // "first-module" breaks only the frame's first module, found by address; a
                // malformed line leaves out the quoted description.
                const bool bad = malformed(s) == "module" ||
                                 (malformed(s) == "first-module" && &m == &frame.modules.front());
                if (!bad) return r.line(m.line());
                r.line(m.code + " " + m.slot + " " + std::to_string(m.active) + " \"" + m.name +
                       "\" \"" + m.model + "\"");
              };
              if (c.args.empty()) {
                for (const frame_module& m : frame.modules) line(m);
              } else if (c.args.size() == 2 && c.args[0] == "-slot") {
                if (const frame_module* m = slot_module(s, r, c.args[1])) line(*m);
              } else {
                r.error("usage: modules [-slot \"S\"]");
              }
            });
  table.add("tools", "tools", [](client_session& s, const parsed_command& c, line_reply& r) {
    if (!c.args.empty()) return r.error("usage: tools");
    for (const frame_tool& t : s.instrument().frame().tools) {
      // Inactive tools are skipped; the "tool" malformation replaces ": " with a blank.
      if (t.active) r.line(t.name + (malformed(s) == "tool" ? " " : ": ") + t.type);
    }
  });
  table.add(
      "config", "config -l \"FILE\" | config -s -f \"FILE\"",
      [](client_session&, const parsed_command& c, line_reply& r) {
        const auto& a = c.args;
        // Loading and saving are only checked for shape; nothing is read or written.
        if (!(a.size() == 2 && a[0] == "-l") && !(a.size() == 3 && a[0] == "-s" && a[1] == "-f"))
          r.error("usage: config -l \"FILE\" | config -s -f \"FILE\"");
      });
  table.add("stop", "stop [-g] | stop -slot S",
            [](client_session& s, const parsed_command& c, line_reply& r) {
              start_or_stop(s, c, r, false);
            });
  table.add(
      "status", "status [-v] [-g] | status [-v] -slot S",
      [](client_session& s, const parsed_command& c, line_reply& r) {
        run_settings o;
        if (!run_options(c, o) || o.single || o.repetitive || o.complete || (o.slot && o.group))
          return r.error("usage: status [-v] [-g] | status [-v] -slot S");
        const instrument_frame& frame = s.instrument().frame();
        const frame_module* m = o.slot ? slot_module(s, r, *o.slot) : nullptr;
        if (o.slot && !m) return;
        std::lock_guard lock(s.instrument().mutex);
        const object_model_state& state = model_state(s);
        if (m) {
          // The state count is added only with -v, and only for an active LA or SC module.
          const bool counted = o.verbose && m->measures() && m->active;
          return r.line(run_state(state, *m) +
                        (counted ? ", " + std::to_string(m->states()) + " states" : ""));
        }
        bool running = false;
        for (const frame_module& each : frame.modules) {
          // With -v each module gets a line, inactive ones too; without it a single line says
          // Running when any module runs.
          if (o.verbose) r.line(each.slot + ": " + run_state(state, each));
          running = running || run_state(state, each) == "Running";
        }
        if (!o.verbose) r.line(running ? "Running" : "Stopped");
      });
  table.add("wait", "wait -complete [SECONDS] [-g] [-slot S]",
            [](client_session& s, const parsed_command& c, line_reply& r) {
              // Runs complete at once here (a repetitive run at every repetition): no waiting.
              run_settings o;
              if (!run_options(c, o) || !o.complete || o.verbose || o.single || o.repetitive)
                return r.error("usage: wait -complete [SECONDS] [-g] [-slot S]");
              // With -slot an unknown slot gives an error; a known slot gives an empty reply.
              if (o.slot) slot_module(s, r, *o.slot);
            });
  table.add("ctl_port", "ctl_port ?|PORT",
            [](client_session& s, const parsed_command& c, line_reply& r) {
              if (c.args.size() != 1 || c.args[0].empty()) return r.error("usage: ctl_port ?|PORT");
              std::lock_guard lock(s.instrument().mutex);
              std::string& port = model_state(s).control_port;
              // "?" reads the port; any other non-empty word replaces it, with no check of its
              // form.
              if (c.args[0] == "?") return r.line(port);
              port = c.args[0];
            });
  table.add("lock", "lock [\"MESSAGE\"]",
            [](client_session& s, const parsed_command& c, line_reply&) {
              std::lock_guard lock(s.instrument().mutex);
              model_state(s).locked = true;
              // A later lock replaces the message; lock without one stores an empty message.
              model_state(s).lock_message = c.args.empty() ? std::string() : c.args[0];
            });
  table.add("unlock", "unlock", [](client_session& s, const parsed_command& c, line_reply& r) {
    if (!c.args.empty()) return r.error("usage: unlock");
    std::lock_guard lock(s.instrument().mutex);
    model_state(s).locked = false;
    model_state(s).lock_message.clear();
  });
  table.add("clear", "clear", [](client_session&, const parsed_command& c, line_reply& r) {
    if (!c.args.empty()) r.error("usage: clear");
  });

  table.add("analyzer", "analyzer -slot \"S\" -i|-d ...|-trig ...",
            [](client_session& s, const parsed_command& c, line_reply& r) {
              std::vector<raw_word> w = words_of(c.rest);
              std::pair<std::size_t, std::size_t> span{0, 0};
              // -slot is looked up in a copy of the words only to learn its span in the raw text;
              // cutting that span keeps the trigger conditions with their own spacing and quotes.
              std::vector<raw_word> probe = w;
              take_option(probe, "-slot", &span);
              const frame_module* m = addressed(s, r, w, "LA");
              if (!m) return;
              if (!w.empty() && !w[0].quoted && w[0].text == "-trig") {
                std::string text = c.rest;
                text.erase(span.first, span.second - span.first);
                // Everything after the first "-trig" becomes the trigger, trimmed of spaces.
                // Example: analyzer -slot "A" -trig x=1 stores "x=1" for slot A.
                text = trimmed(text.substr(text.find("-trig") + 5));
                if (text.empty()) return r.error("usage: analyzer -trig CONDITIONS -slot \"S\"");
                std::lock_guard lock(s.instrument().mutex);
                model_state(s).triggers[m->slot] = text;
                return;
              }
              answer_acquisition(s, r, *m, w, false, "analyzer -slot \"" + m->slot + "\"");
            });
  table.add("scope", "scope -slot \"S\" -i|-d ...|SETTING ...",
            [](client_session& s, const parsed_command& c, line_reply& r) {
              std::vector<raw_word> w = words_of(c.rest);
              const frame_module* m = addressed(s, r, w, "SC");
              if (!m) return;
              // -i and -d go to the acquisition; any other words are scope settings.
              if (!w.empty() && !w[0].quoted && (w[0].text == "-i" || w[0].text == "-d"))
                return answer_acquisition(s, r, *m, w, false, "scope -slot \"" + m->slot + "\"");
              scope_settings(s, r, *m, w);
            });
  table.add("listing", "listing -n \"NAME\" -i|-d ...",
            [](client_session& s, const parsed_command& c, line_reply& r) {
              std::vector<raw_word> w = words_of(c.rest);
              const frame_tool* tool = named_tool(s, r, w, "Listing", "listing");
              if (!tool) return;
              const frame_module& m = *s.instrument().frame().module(tool->slot);
              if (!m.active) return r.error("the module in slot \"" + m.slot + "\" is inactive");
              // Unlike the analyzer and scope commands, this answers with listing set to true.
              answer_acquisition(s, r, m, w, true, "listing -n \"" + tool->name + "\"");
            });
  table.add("emulator", "emulator -reset|-break|-run|-step ... -slot \"S\"",
            [](client_session& s, const parsed_command& c, line_reply& r) {
              std::vector<raw_word> w = words_of(c.rest);
              if (!addressed(s, r, w, "EM")) return;
              // The four verbs are only checked; no emulator state changes.
              if (w.empty() || w[0].quoted ||
                  (w[0].text != "-reset" && w[0].text != "-break" && w[0].text != "-run" &&
                   w[0].text != "-step"))
                r.error("usage: emulator -reset|-break|-run|-step ... -slot \"S\"");
            });
  table.add("pattgen", "pattgen -f \"FILE\"|-v N [\"LABEL\"=VALUE, ...] -slot \"S\"", pattgen);
  table.add("fileout", "fileout -s [-f FILE] -n \"NAME\"",
            [](client_session& s, const parsed_command& c, line_reply& r) {
              std::vector<raw_word> w = words_of(c.rest);
              if (!named_tool(s, r, w, "File Out", "fileout")) return;
              auto file = take_option(w, "-f");
              // After -n and -f are removed only -s may remain, and a -f with no file is refused.
              if (w.size() != 1 || w[0].text != "-s" || (file && file->empty()))
                r.error("usage: fileout -s [-f FILE] -n \"NAME\"");
            });
  table.add("compare", "compare -l|-x|-i|-m \"LABEL1\", \"LABEL2\"=MASK -n \"NAME\"", compare);

  table.add("sim trigger", "sim trigger SLOT  (the analyzer trigger last set)",
            [](client_session& s, const parsed_command& c, line_reply& r) {
              if (c.args.size() != 1) return r.error("usage: sim trigger SLOT");
              std::lock_guard lock(s.instrument().mutex);
              const auto& triggers = model_state(s).triggers;
              // An unknown slot, or one never given a trigger, gives an empty reply without error.
              if (auto it = triggers.find(c.args[0]); it != triggers.end()) r.line(it->second);
            });
  table.add("sim lock", "sim lock  (\"locked MESSAGE\" or \"unlocked\")",
            [](client_session& s, const parsed_command& c, line_reply& r) {
              if (!c.args.empty()) return r.error("usage: sim lock");
              std::lock_guard lock(s.instrument().mutex);
              const object_model_state& state = model_state(s);
              // trimmed drops the blank when the lock had no message, giving just "locked".
              r.line(state.locked ? trimmed("locked " + state.lock_message) : "unlocked");
            });
  table.add("sim malformed",
            "sim malformed KIND  (off, module, first-module, tool, pair, version, info, count, "
            "label, block, "
            "narrow, scope, compare)",
            [](client_session& s, const parsed_command& c, line_reply& r) {
              if (c.args.size() != 1 || !is_malformed_kind(c.args[0])) {
                return r.error(
                    "usage: sim malformed "
                    "off|module|first-module|tool|pair|version|info|count|label|block|"
                    "narrow|scope|compare");
              }
              // Changes the kind held by this session's misbehaviour(); "off" stores the empty
              // kind.
              s.misbehaviour().malformed = c.args[0] == "off" ? "" : c.args[0];
            });
}

const command_set model_commands(register_model_commands);

}  // namespace
}  // namespace kn::sim
