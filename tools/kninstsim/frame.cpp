/*
 * Reads an instrument frame, made of modules, their labels and the tools that read them, from a
 * line-oriented text format, and computes each label's value for any state. frame_parser walks the
 * text one line at a time, and each line's first word chooses an item. The states, period, spacing
 * and label items apply to the module declared last, and pair items to the tool declared last.
 * Tool slots and pair labels are checked only after the last line, so a tool may name a module
 * declared after it. The first error stops parsing and is reported with its line number.
 * label_value and label_text turn a label's generator and a state number into a raw value or a
 * text.
 */
#include "tools/kninstsim/frame.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace kn::sim {
namespace {

// Keeps a frame's traces within what the object model reads (32-bit state numbers).
constexpr std::int64_t kMinState = -2147483647 - 1;
constexpr std::int64_t kMaxState = 2147483647;
// Compares and measurements walk every state: this keeps them well under a second.
constexpr std::int64_t kMaxStates = 10'000'000;
// Width limit in bits for every label type but ascii, whose width is counted in characters up to
// kMaxCharacters.
constexpr int kMaxLabelBits = 64;
constexpr int kMaxCharacters = 64;
// Highest value the spacing item accepts; the lowest is 0.
constexpr int kMaxSpacing = 8;
// Longest module code the module item accepts; the error message states the same 11.
constexpr std::size_t kMaxCodeLength = 11;

// The built-in frame in the same text format parse_frame reads; default_frame parses it and
// default_frame_text hands out the raw text.
constexpr std::string_view kDefaultFrame = R"(# The built-in frame of kninstsim.
version A.01.30.00

module LA A 1 "Analyzer<A>" "16910A" "102 channel analyzer"
states -1024..3071
period 2e-9
label "ADDR" 32 unsigned counter 0x1F00
label "DATA" 16 unsigned walking
label "STAT" 8 signed ramp 3
label "Time" 64 timescale time
label "Sym" 4 ascii text "IDLE" "READ" "WRIT" "WAIT" "ACK"
label "REF" 16 unsigned pattern 0x0001 0x0002 0x0004 0x0008 0x0010 0x0020 0x0040 0x1080 0x0100 0x0200 0x0400 0x0800 0x1000 0x2000 0x4000 0x8001

module SC B 1 "Scope<B>" "16534A" "2 channel oscilloscope"
states -500..1499
period 1e-9
label "CH1" 8 analog 0.02 -2.56 sine 100
label "CH2" 8 analog 0.04 -5.12 sine 250 60

module PG C 1 "PattGen<C>" "16522A" "pattern generator"
label "ADDR" 16 unsigned
label "DATA" 8 unsigned

module EM D 1 "Emul<D>" "E5900B" "emulation module"

tool "Listing<1>" Listing A
tool "Compare1" Compare A
pair "DATA" "REF" mask 0x00FF
pair "REF" "DATA"
tool "F1" "File Out"
)";

// One word of an item line; quoted records that it came from "..." so items can demand a quoted
// name or refuse a quoted keyword.
struct token {
  std::string text;
  bool quoted = false;
};

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// Splits a line into words; false on an unterminated quote.
bool tokenize(std::string_view line, std::vector<token>& tokens) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (blank(line[i])) {
      ++i;
    } else if (line[i] == '#') {
      break;
    } else if (line[i] == '"') {
      // A quoted text runs to the next double quote with no escapes, and may be empty.
      const std::size_t end = line.find('"', i + 1);
      if (end == std::string_view::npos) return false;
      tokens.push_back({std::string(line.substr(i + 1, end - i - 1)), true});
      i = end + 1;
    } else {
      // A bare word also stops at a quote or a #, so a"b" gives the bare word a and the quoted
      // word b.
      const std::size_t start = i;
      while (i < line.size() && !blank(line[i]) && line[i] != '"' && line[i] != '#') ++i;
      tokens.push_back({std::string(line.substr(start, i - start)), false});
    }
  }
  return true;
}

// Takes an optional sign and an optional 0x or 0X prefix (a prefix only counts when digits follow
// it), then requires from_chars to consume every remaining character, e.g. -0x10 gives -16.
bool parse_integer(std::string_view text, std::int64_t* value) {
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty()) return false;
  std::uint64_t magnitude = 0;
  const char* end = digits.data() + digits.size();
  auto [p, ec] = std::from_chars(digits.data(), end, magnitude, base);
  if (ec != std::errc() || p != end) return false;
  // For decimal input a minus sign allows one more than a plus, so -9223372036854775808 parses as
  // the lowest int64 while 9223372036854775808 is refused.
  if (base == 10 && magnitude > (negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1))
    return false;
  *value = static_cast<std::int64_t>(negative ? std::uint64_t{0} - magnitude : magnitude);
  return true;
}

// The whole text must be a finite number: an empty text, trailing characters, inf and nan all
// fail.
bool parse_real(std::string_view text, double* value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && p == end && !text.empty() && std::isfinite(*value);
}

// Widths of 64 or more give all ones, because shifting a 64-bit 1 by 64 is undefined; a width of 8
// gives 0xFF.
std::uint64_t width_mask(int bits) {
  return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

// s mod n, never negative.
std::uint64_t cycle(std::int64_t s, std::uint64_t n) {
  const std::int64_t m = static_cast<std::int64_t>(n);
  // The second % folds C++'s negative remainder back into range: s = -1 and n = 4 give (-1 + 4) %
  // 4 = 3. n must be above 0; every caller passes a label width of at least 1 or a list the parser
  // requires to be non-empty.
  return static_cast<std::uint64_t>(((s % m) + m) % m);
}

class frame_parser {
 public:
  // Lines are numbered from 1 and fed to item in order. The loop runs while pos <= size, so a text
  // ending in a newline also passes a final empty line, which item ignores.
  std::optional<instrument_frame> run(std::string_view text, std::string* error) {
    std::size_t pos = 0;
    while (pos <= text.size() && !failed_) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      ++line_;
      item(text.substr(pos, end - pos));
      pos = end + 1;
    }
    // check_tools needs every module and tool, so it runs only after the last line and only if no
    // line failed.
    if (!failed_) check_tools();
    if (failed_) {
      if (error) *error = error_;
      return std::nullopt;
    }
    return std::move(frame_);
  }

 private:
  // Only the first message is kept, and later calls just leave failed_ set. A nonzero line
  // replaces the current one for errors found after the whole text is read. Returning false lets
  // callers write return fail(...).
  bool fail(const std::string& what, int line = 0) {
    if (!failed_) error_ = "line " + std::to_string(line ? line : line_) + ": " + what;
    failed_ = true;
    return false;
  }

  void item(std::string_view text) {
    // Dropping a trailing carriage return makes CRLF files parse like LF ones.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    std::vector<token> t;
    if (!tokenize(text, t)) return (void)fail("a double quote is not closed");
    if (t.empty()) return;
    if (t[0].quoted) return (void)fail("an item starts with a word, not a quoted text");
    const std::string& word = t[0].text;
    // version gets the raw line rather than the tokens, so its text keeps spaces and quotes as
    // written.
    if (word == "version") return version(text);
    if (word == "module") return (void)module(t);
    if (word == "tool") return (void)tool(t);
    if (word == "pair") return (void)pair(t);
    if (word == "states" || word == "period" || word == "spacing" || word == "label") {
      // These items change the module declared last, so they must follow a module item.
      frame_module* m = frame_.modules.empty() ? nullptr : &frame_.modules.back();
      if (!m) return (void)fail("\"" + word + "\" comes before any module");
      if (word == "label") return (void)label(*m, t);
      // states, period and spacing need m->measures(); labels are checked in label by a rule that
      // also admits PG.
      if (!m->measures()) {
        return (void)fail("\"" + word + "\" belongs to LA and SC modules, not " + m->code);
      }
      if (t.size() != 2) return (void)fail("usage: " + usage(word));
      if (word == "states") return (void)states(*m, t[1].text);
      if (word == "period") {
        if (!parse_real(t[1].text, &m->period) || m->period <= 0)
          return (void)fail("the period must be a number of seconds above 0");
        return;
      }
      // The spacing must be a plain integer in 0..kMaxSpacing.
      std::int64_t n = 0;
      if (!parse_integer(t[1].text, &n) || n < 0 || n > kMaxSpacing)
        return (void)fail("the spacing must be 0.." + std::to_string(kMaxSpacing));
      m->spacing = static_cast<int>(n);
      return;
    }
    fail("unknown item \"" + word + "\"");
  }

  static std::string usage(const std::string& word) {
    if (word == "states") return "states FIRST..LAST";
    if (word == "period") return "period SECONDS";
    return "spacing N";
  }

  void version(std::string_view text) {
    // The text after the keyword; + 7 skips "version" itself, which is the first occurrence
    // because the line's first token is that keyword.
    std::string_view rest = text.substr(text.find("version") + 7);
    rest = rest.substr(0, rest.find('#'));  // a comment ends the text
    while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
    if (rest.empty()) return (void)fail("usage: version TEXT");
    frame_.version = std::string(rest);
  }

  bool module(const std::vector<token>& t) {
    // Exactly seven tokens: three bare words, then three quoted texts, e.g. module XX S 1 "n" "m"
    // "d".
    if (t.size() != 7 || t[1].quoted || t[2].quoted || t[3].quoted || !t[4].quoted ||
        !t[5].quoted || !t[6].quoted) {
      return fail("usage: module CODE SLOT ACTIVE \"name\" \"model\" \"description\"");
    }
    frame_module m;
    m.code = t[1].text;
    if (m.code.size() > kMaxCodeLength)
      return fail("the module code \"" + m.code + "\" is longer than 11 characters");
    m.slot = t[2].text;
    // A bare token always has at least one character, so the slot is never empty, and each
    // character must be a letter or digit.
    for (char c : m.slot) {
      if (!std::isalnum(static_cast<unsigned char>(c)))
        return fail("the slot \"" + m.slot + "\" is not a word of letters and digits");
    }
    // Modules are found by slot, so a second module in the same slot is refused.
    if (frame_.module(m.slot)) return fail("slot \"" + m.slot + "\" is used twice");
    if (t[3].text != "0" && t[3].text != "1") return fail("the active flag must be 0 or 1");
    m.active = t[3].text == "1";
    m.name = t[4].text;
    m.model = t[5].text;
    m.description = t[6].text;
    frame_.modules.push_back(std::move(m));
    return true;
  }

  bool states(frame_module& m, const std::string& range) {
    // The range splits at the first "..", so -5..-1 reads as first -5 and last -1.
    const std::size_t dots = range.find("..");
    std::int64_t first = 0, last = 0;
    if (dots == std::string::npos || !parse_integer(range.substr(0, dots), &first) ||
        !parse_integer(range.substr(dots + 2), &last)) {
      return fail("usage: states FIRST..LAST");
    }
    // Both ends must fit in 32 bits; FIRST may equal LAST, which gives a single state.
    if (first < kMinState || last > kMaxState || last < first)
      return fail("the states must be 32-bit numbers with FIRST <= LAST");
    // last - first is one less than the number of states, so 0..9999999 (ten million states)
    // passes and 0..10000000 fails.
    if (last - first >= kMaxStates)
      return fail("at most " + std::to_string(kMaxStates) + " states");
    m.first_state = first;
    m.last_state = last;
    return true;
  }

  bool label(frame_module& m, const std::vector<token>& t) {
    // A PG module takes labels whatever its measures() says; every other module needs measures().
    if (!m.measures() && m.code != "PG")
      return fail("labels belong to LA, SC and PG modules, not " + m.code);
    if (t.size() < 4 || !t[1].quoted || t[2].quoted || t[3].quoted)
      return fail("usage: label \"NAME\" BITS TYPE [GENERATOR]");
    frame_label l;
    l.name = t[1].text;
    // An empty name or one holding a comma is refused.
    if (l.name.empty() || l.name.find(',') != std::string::npos)
      return fail("a label name must not be empty or hold a comma");
    if (m.label(l.name)) return fail("label \"" + l.name + "\" is defined twice");
    std::int64_t width = 0;
    const std::string& type = t[3].text;
    // The limit depends on the type: ascii widths are characters, up to 64, and all other widths
    // are bits, up to 64.
    const int most = type == "ascii" ? kMaxCharacters : kMaxLabelBits;
    if (!parse_integer(t[2].text, &width) || width < 1 || width > most)
      return fail("the width of \"" + l.name + "\" must be 1.." + std::to_string(most));
    l.bits = static_cast<int>(width);
    std::size_t next = 4;
    if (type == "unsigned") {
      l.type = frame_label::unsigned_;
    } else if (type == "signed") {
      l.type = frame_label::signed_;
    } else if (type == "timescale") {
      l.type = frame_label::timescale;
      // timescale labels start with the time generator and ascii labels with a single empty text,
      // so they produce values with no generator words; a generator given after the type replaces
      // these defaults.
      l.generator.kind = value_generator::time;
    } else if (type == "analog") {
      l.type = frame_label::analog;
      // analog takes two reals after the type, so any generator words start at token 6 instead of
      // 4.
      if (t.size() < 6 || !parse_real(t[4].text, &l.y_increment) ||
          !parse_real(t[5].text, &l.y_origin)) {
        return fail("usage: label \"NAME\" BITS analog YINCREMENT YORIGIN [GENERATOR]");
      }
      next = 6;
    } else if (type == "ascii") {
      l.type = frame_label::ascii;
      // An ascii width is a character count stored as bits: 4 characters give 32 bits, and
      // info_line and label_text divide by 8 again.
      l.bits = 8 * static_cast<int>(width);
      l.generator.kind = value_generator::text;
      l.generator.texts = {""};
    } else {
      return fail("unknown label type \"" + type +
                  "\" (unsigned, signed, timescale, analog, ascii)");
    }
    // A generator is parsed only when words follow the type and its arguments.
    if (next < t.size() && !generator(l, t, next)) return false;
    m.labels.push_back(std::move(l));
    return true;
  }

  bool generator(frame_label& l, const std::vector<token>& t, std::size_t at) {
    value_generator& g = l.generator;
    const std::string& kind = t[at].text;
    std::vector<std::int64_t> numbers;
    const bool ascii = l.type == frame_label::ascii;
    // The text generator goes with ascii labels and nothing else, and ascii labels take no other
    // generator.
    if (ascii != (kind == "text"))
      return fail(ascii ? "ascii labels take the text generator"
                        : "the text generator is for ascii labels");
    if (kind == "text") {
      // Resetting g drops the single empty text set in label, so only the listed texts remain.
      g = value_generator{};
      g.kind = value_generator::text;
      for (std::size_t i = at + 1; i < t.size(); ++i) {
        if (!t[i].quoted) return fail("usage: text \"T1\" \"T2\" ...");
        g.texts.push_back(t[i].text);
      }
      if (g.texts.empty()) return fail("usage: text \"T1\" \"T2\" ...");
      return true;
    }
    if (kind == "sine") {
      double values[3] = {0, 0, 0};
      // n counts the numbers after sine: 1 to 3 of PERIOD, AMPLITUDE and CENTER, in that order.
      const std::size_t n = t.size() - at - 1;
      if (n < 1 || n > 3) return fail("usage: sine PERIOD [AMPLITUDE [CENTER]]");
      for (std::size_t i = 0; i < n; ++i) {
        if (!parse_real(t[at + 1 + i].text, &values[i]))
          return fail("usage: sine PERIOD [AMPLITUDE [CENTER]]");
      }
      if (values[0] <= 0) return fail("the sine's period must be above 0 states");
      const bool is_signed = l.type == frame_label::signed_ || l.type == frame_label::timescale;
      // top is the largest value the width holds: 2^bits - 1, or 2^(bits-1) - 1 for signed and
      // timescale labels; every other type, analog included, uses the unsigned form.
      const double top = std::ldexp(1.0, is_signed ? l.bits - 1 : l.bits) - 1;
      g = value_generator{};
      g.kind = value_generator::sine;
      g.period = values[0];
      // The defaults span the whole range. For an 8-bit unsigned label top = 255 and center =
      // amplitude = 127.5, so values run from 0 to 255; signed labels center on 0 with amplitude
      // top.
      g.center = n > 2 ? values[2] : (is_signed ? 0 : top / 2);
      g.amplitude = n > 1 ? values[1] : (is_signed ? top : top / 2);
      return true;
    }
    // Every other generator takes only bare integers, parsed before the kind is checked so that
    // count can judge how many arrived.
    for (std::size_t i = at + 1; i < t.size(); ++i) {
      std::int64_t v = 0;
      if (t[i].quoted || !parse_integer(t[i].text, &v))
        return fail("\"" + t[i].text + "\" is not an integer");
      numbers.push_back(v);
    }
    auto count = [&](std::size_t least, std::size_t most, const char* usage) {
      if (numbers.size() >= least && numbers.size() <= most) return true;
      return fail(std::string("usage: ") + usage);
    };
    g = value_generator{};
    if (kind == "constant") {
      if (!count(1, 1, "constant V")) return false;
      g.kind = value_generator::constant;
      g.start = numbers[0];
    } else if (kind == "counter") {
      if (!count(0, 2, "counter [START [STEP]]")) return false;
      g.kind = value_generator::counter;
      if (numbers.size() > 0) g.start = numbers[0];
      if (numbers.size() > 1) g.step = numbers[1];
    } else if (kind == "ramp") {
      // ramp is a counter that sets only the step; the start stays at value_generator's default.
      if (!count(0, 1, "ramp [STEP]")) return false;
      g.kind = value_generator::counter;
      if (numbers.size() > 0) g.step = numbers[0];
    } else if (kind == "walking") {
      if (!count(0, 0, "walking")) return false;
      g.kind = value_generator::walking;
    } else if (kind == "pattern") {
      // pattern takes 1 to 2^20 values, and negative ones are kept as their two's-complement bits.
      if (!count(1, 1 << 20, "pattern V1 V2 ...")) return false;
      g.kind = value_generator::pattern;
      for (std::int64_t v : numbers) g.values.push_back(static_cast<std::uint64_t>(v));
    } else if (kind == "time") {
      if (!count(0, 0, "time")) return false;
      g.kind = value_generator::time;
    } else {
      return fail("unknown generator \"" + kind +
                  "\" (constant, counter, ramp, walking, pattern, time, sine, text)");
    }
    return true;
  }

  bool tool(const std::vector<token>& t) {
    if (t.size() < 3 || !t[1].quoted) return fail("usage: tool \"NAME\" TYPE [SLOT] [inactive]");
    frame_tool tool;
    tool.name = t[1].text;
    tool.type = t[2].text;
    // The line is kept because slot errors for this tool are found later, in check_tools.
    tool.line = line_;
    // An empty tool name or one holding a colon is refused.
    if (tool.name.empty() || tool.name.find(':') != std::string::npos)
      return fail("a tool name must not be empty or hold a colon");
    if (tool.type.empty()) return fail("a tool type must not be empty");
    if (frame_.tool(tool.name)) return fail("tool \"" + tool.name + "\" is defined twice");
    // After the type, a bare inactive clears the active flag and any other word, quoted or not,
    // becomes the slot, in either order; a second slot word is a usage error.
    for (std::size_t i = 3; i < t.size(); ++i) {
      if (!t[i].quoted && t[i].text == "inactive") {
        tool.active = false;
      } else if (tool.slot.empty()) {
        tool.slot = t[i].text;
      } else {
        return fail("usage: tool \"NAME\" TYPE [SLOT] [inactive]");
      }
    }
    frame_.tools.push_back(std::move(tool));
    return true;
  }

  bool pair(const std::vector<token>& t) {
    // A pair attaches to the tool declared just before it, which must have type Compare.
    if (frame_.tools.empty() || frame_.tools.back().type != "Compare")
      return fail("a pair belongs to a Compare tool");
    // Five tokens count as masked only when the fourth is the bare word mask.
    const bool masked = t.size() == 5 && t[3].text == "mask" && !t[3].quoted;
    if ((t.size() != 3 && !masked) || !t[1].quoted || !t[2].quoted)
      return fail("usage: pair \"LABEL1\" \"LABEL2\" [mask HEX]");
    compare_pair p{t[1].text, t[2].text, std::nullopt, line_};
    if (masked) {
      std::int64_t mask = 0;
      // The mask is read like any integer, so a negative mask keeps its two's-complement bits.
      if (!parse_integer(t[4].text, &mask)) return fail("the mask is not an integer");
      p.mask = static_cast<std::uint64_t>(mask);
    }
    frame_.tools.back().pairs.push_back(std::move(p));
    return true;
  }

  // Tools name their modules and labels; checked once every module is known.
  void check_tools() {
    for (frame_tool& tool : frame_.tools) {
      // Listing and Compare tools read a module's labels; tools of other types may name any
      // existing slot or none.
      const bool reads = tool.type == "Listing" || tool.type == "Compare";
      if (!tool.slot.empty()) {
        const frame_module* m = frame_.module(tool.slot);
        if (!m)
          return (void)fail("tool \"" + tool.name + "\": no module in slot \"" + tool.slot + "\"",
                            tool.line);
        if (reads && !m->measures())
          return (void)fail("tool \"" + tool.name + "\" reads an LA or SC module", tool.line);
      } else if (reads) {
        // A reading tool with no slot takes the first module, in declaration order, whose
        // measures() is true.
        for (const frame_module& m : frame_.modules) {
          if (m.measures()) {
            tool.slot = m.slot;
            break;
          }
        }
        if (tool.slot.empty())
          return (void)fail("tool \"" + tool.name + "\" has no LA or SC module to read", tool.line);
      }
      for (const compare_pair& p : tool.pairs) {
        // Only Compare tools hold pairs, and a Compare tool reads, so by this point its slot names
        // an existing module and the dereference finds it.
        const frame_module& m = *frame_.module(tool.slot);
        for (const std::string& name : {p.first, p.second}) {
          const frame_label* l = m.label(name);
          if (!l) {
            return (void)fail("pair: module " + m.slot + " has no label \"" + name + "\"", p.line);
          }
          // Pair labels must exist in that module and must not be ascii labels.
          if (l->type == frame_label::ascii)
            return (void)fail("pair: \"" + name + "\" is an ascii label", p.line);
        }
      }
    }
  }

  instrument_frame frame_;
  // The number of the line item is handling, counted from 1.
  int line_ = 0;
  // Once set, failed_ stops the line loop and later fail calls keep the first message.
  bool failed_ = false;
  std::string error_;
};

}  // namespace

// Six digits after the point in e-notation with at least three exponent digits: 1.5 prints as
// 1.500000e+00, then a 0 goes in after the sign, giving 1.500000e+000.
std::string format_double(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%.6e", value);
  // A negative return from snprintf leaves the text empty.
  std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  const std::size_t e = text.find('e');
  if (e != std::string::npos && text.size() - (e + 2) < 3) text.insert(e + 2, 1, '0');
  return text;
}

// Gives the name in quotes and the width, e.g. "X" 8 bits unsigned; analog labels add the y
// increment and origin through format_double.
std::string frame_label::info_line() const {
  const std::string head = "\"" + name + "\" ";
  switch (type) {
    case unsigned_:
      return head + std::to_string(bits) + " bits unsigned";
    case signed_:
      return head + std::to_string(bits) + " bits signed";
    case timescale:
      return head + std::to_string(bits) + " bits signed timescale";
    case analog:
      return head + std::to_string(bits) + " bits yincrement " + format_double(y_increment) +
             " (volts/bit) yorigin " + format_double(y_origin);
    case ascii:
      break;
  }
  // An ascii label reports characters, bits / 8.
  return head + std::to_string(bits / 8) + " characters format ascii";
}

// active prints as 1 or 0, and the fields follow the module item's order after its keyword, with
// name, model and description quoted again.
std::string frame_module::line() const {
  return code + " " + slot + " " + std::to_string(active) + " \"" + name + "\" \"" + model +
         "\" \"" + description + "\"";
}

// Linear search by name that returns the first match or null; the parser keeps label names unique
// within a module.
const frame_label* frame_module::label(std::string_view wanted) const {
  for (const frame_label& l : labels) {
    if (l.name == wanted) return &l;
  }
  return nullptr;
}

// Linear search by slot that returns the first match or null; the parser refuses duplicate slots.
const frame_module* instrument_frame::module(std::string_view slot) const {
  for (const frame_module& m : modules) {
    if (m.slot == slot) return &m;
  }
  return nullptr;
}

const frame_tool* instrument_frame::tool(std::string_view name) const {
  for (const frame_tool& t : tools) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

std::uint64_t label_value(const frame_module& module, const frame_label& label,
                          std::int64_t state) {
  const value_generator& g = label.generator;
  // The state is taken as unsigned, so counter arithmetic wraps modulo 2^64 instead of overflowing
  // a signed value.
  const auto s = static_cast<std::uint64_t>(state);
  std::uint64_t v = 0;
  switch (g.kind) {
    case value_generator::constant:
      v = static_cast<std::uint64_t>(g.start);
      break;
    case value_generator::counter:
      // start + step × state, wrapped, then masked to the width: start 10, step 3 and state -2
      // give 4.
      v = static_cast<std::uint64_t>(g.start) + static_cast<std::uint64_t>(g.step) * s;
      break;
    case value_generator::walking:
      // A single set bit that moves one place per state and wraps at the width: for 16 bits, state
      // 17 sets bit 1 (value 2) and state -1 sets bit 15.
      v = std::uint64_t{1} << cycle(state, static_cast<std::uint64_t>(label.bits));
      break;
    case value_generator::pattern:
      // The values repeat every count states; state -1 picks the last one.
      v = g.values[cycle(state, g.values.size())];
      break;
    case value_generator::time:
      // Time in picoseconds: state × period seconds × 1e12, rounded, then clamped to ±9.2e18 so
      // the cast to int64 stays in range. Period 2e-9 at state -3 gives -6000, kept as two's
      // complement and masked to the width.
      v = static_cast<std::uint64_t>(static_cast<std::int64_t>(std::fmax(
          -9.2e18,
          std::fmin(9.2e18, std::round(static_cast<double>(state) * module.period * 1e12)))));
      break;
    case value_generator::sine: {
      // One full cycle every period states. The result is rounded and clamped like time, so a
      // negative value keeps its two's-complement bits under the mask.
      const double x = 2 * std::numbers::pi * static_cast<double>(state) / g.period;
      const double y = std::round(g.center + g.amplitude * std::sin(x));
      v = static_cast<std::uint64_t>(
          static_cast<std::int64_t>(std::fmax(-9.2e18, std::fmin(9.2e18, y))));
      break;
    }
    case value_generator::text:
      // Text labels have no numeric value, so the result stays 0.
      break;
  }
  // Every kind ends masked to the label's width, so no value holds bits above it.
  return v & width_mask(label.bits);
}

// Picks the state's text by cycling through the list, then pads with spaces or cuts to bits / 8
// characters: for 4 characters, "OK" becomes "OK  " and "ABCDE" becomes "ABCD". An empty list
// gives only spaces.
std::string label_text(const frame_label& label, std::int64_t state) {
  const std::size_t width = static_cast<std::size_t>(label.bits / 8);
  std::string text;
  if (!label.generator.texts.empty())
    text = label.generator.texts[cycle(state, label.generator.texts.size())];
  text.resize(width, ' ');
  return text;
}

std::optional<instrument_frame> parse_frame(std::string_view text, std::string* error) {
  // Each call uses a fresh parser, because frame_parser holds the frame, the line count and the
  // error state.
  return frame_parser().run(text, error);
}

std::optional<instrument_frame> load_frame(const std::string& path, std::string* error) {
  // Binary mode keeps any \r bytes, which item strips from line ends.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  std::string text;
  bool read = file != nullptr;
  while (read) {
    char chunk[65536];
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
    text.append(chunk, n);
    // A short read ends the loop, and it counts as failure only when ferror reports one; otherwise
    // it is the end of the file. A file that cannot be opened fails the same way.
    if (n < sizeof chunk) read = !std::ferror(file);
    if (n < sizeof chunk) break;
  }
  if (file) std::fclose(file);
  if (!read) {
    if (error) *error = path + ": cannot read the frame file";
    return std::nullopt;
  }
  std::string why;
  auto frame = parse_frame(text, &why);
  // Parse errors get the path in front, giving "PATH: line N: ...".
  if (!frame && error) *error = path + ": " + why;
  return frame;
}

const instrument_frame& default_frame() {
  // Parsed once, on first use. The optional is dereferenced unchecked, so kDefaultFrame must stay
  // a text the parser accepts.
  static const instrument_frame frame = *parse_frame(kDefaultFrame, nullptr);
  return frame;
}

std::string_view default_frame_text() {
  return kDefaultFrame;
}

}  // namespace kn::sim
