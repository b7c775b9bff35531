/*
 * Turns the instrument's text replies into typed values, each parser returning a result that holds
 * the value or a failure naming the line and the problem. Module lines go through
 * read_leading_words, which splits off the type code, slot and active words. next_quoted then
 * takes the quoted texts in order from what is left, and the single-field readers reuse the same
 * front end, so they fail on the same missing words. The number answers rely on scan from
 * number_text, and check_version compares a parsed version_number against A.01.21.
 */
#include "instrument/core/replies.h"

#include <tuple>

#include "instrument/core/messages.h"
#include "instrument/core/number_text.h"

namespace kn::inst {

namespace {

// Takes the next run of non-blanks from the front of `in` (empty when none is left).
std::string_view next_word(std::string_view& in) {
  in = skip_blanks(in);
  // Stops at the first blank or at the end; `in` is advanced past the word so repeated calls walk
  // the line: "  LA 3 1" gives "LA" and leaves " 3 1".
  std::size_t n = 0;
  while (n < in.size() && !is_blank(in[n])) ++n;
  std::string_view word = in.substr(0, n);
  in.remove_prefix(n);
  return word;
}

// Takes the next text in double quotes after the front of `in`.
bool next_quoted(std::string_view& in, std::string& out) {
  // Anything before the opening quote is skipped, not only blanks, and the next quote closes with
  // no escaping: `x "A" "B"` gives A and leaves ` "B"`. `""` succeeds with empty text; an unclosed
  // quote fails and leaves `in` untouched.
  std::size_t open = in.find('"');
  if (open == std::string_view::npos) return false;
  std::size_t close = in.find('"', open + 1);
  if (close == std::string_view::npos) return false;
  out.assign(in.substr(open + 1, close - open - 1));
  in.remove_prefix(close + 1);
  return true;
}

// Builds e.g. "Malformed module line 'LA': no slot" and always reports it as a fail (E_FAIL)
// error, never as invalid_argument.
error_info malformed(std::string_view what, std::string_view line, std::string_view problem) {
  std::string text("Malformed ");
  text += what;
  text += " '";
  text += line;
  text += "': ";
  text += problem;
  return failure(std::move(text));
}

struct leading_words {
  std::string_view type_code, slot, active;
};

// `rest` is set to the whole line first so that on success it holds everything after the third
// word; the three words are views into `line` and last only as long as its buffer.
result<leading_words> read_leading_words(std::string_view line, std::string_view& rest) {
  rest = line;
  leading_words words;
  words.type_code = next_word(rest);
  if (words.type_code.empty()) return malformed("module line", line, "it is empty");
  words.slot = next_word(rest);
  if (words.slot.empty()) return malformed("module line", line, "no slot");
  words.active = next_word(rest);
  if (words.active.empty()) return malformed("module line", line, "no active flag");
  return words;
}

}  // namespace

module_class module_class_of(std::string_view type_code) {
  if (type_code == "LA") return module_class::analyzer;
  if (type_code == "SC") return module_class::scope;
  if (type_code == "PG") return module_class::pattgen;
  if (type_code == "EM") return module_class::emulator;
  return module_class::generic;
}

std::string module_type_text(std::string_view type_code) {
  switch (module_class_of(type_code)) {
    case module_class::analyzer:
      return "Analyzer";
    case module_class::scope:
      return "Scope";
    case module_class::pattgen:
      return "PattGen";
    case module_class::emulator:
      return "Emulator";
    case module_class::generic:
      break;
  }
  return std::string(type_code);
}

result<module_line> parse_module_line(std::string_view line) {
  std::string_view rest;
  auto words = read_leading_words(line, rest);
  if (!words) return words.error();
  // Only the full parse checks the code's length; the name and active readers accept any type
  // code.
  if (words->type_code.size() > kMaxTypeCodeLength) {
    return malformed(
        "module line", line,
        "the type code is longer than " + std::to_string(kMaxTypeCodeLength) + " characters");
  }
  module_line parsed;
  parsed.type_code = words->type_code;
  parsed.slot = words->slot;
  // Never fails: "1x" gives 1, "x" gives 0.
  parsed.active = c_decimal_prefix(words->active);
  // The three quoted texts are taken in this order; anything after the third is ignored.
  if (!next_quoted(rest, parsed.name)) return malformed("module line", line, "no quoted name");
  if (!next_quoted(rest, parsed.model)) return malformed("module line", line, "no quoted model");
  if (!next_quoted(rest, parsed.description)) {
    return malformed("module line", line, "no quoted description");
  }
  return parsed;
}

result<std::string> module_name_from_line(std::string_view line) {
  std::string_view rest;
  auto words = read_leading_words(line, rest);
  if (!words) return words.error();
  std::string name;
  if (!next_quoted(rest, name)) return malformed("module line", line, "no quoted name");
  return name;
}

result<std::int32_t> module_active_from_line(std::string_view line) {
  std::string_view rest;
  auto words = read_leading_words(line, rest);
  if (!words) return words.error();
  return c_decimal_prefix(words->active);
}

std::int16_t active_flag(std::int32_t active) {
  // Going through uint16_t keeps the bit pattern: 0xFFFF gives -1 (VARIANT_TRUE), 1 gives 1, and
  // 0x10000 has low bits 0 but is non-zero, so the next line turns it into 1.
  auto low = static_cast<std::int16_t>(static_cast<std::uint16_t>(active & 0xFFFF));
  return low == 0 && active != 0 ? std::int16_t{1} : low;
}

tool_class tool_class_of(std::string_view type) {
  if (type == "Listing") return tool_class::listing;
  if (type == "Compare") return tool_class::compare;
  if (type == "File Out") return tool_class::fileout;
  return tool_class::generic;
}

result<tool_line> parse_tool_line(std::string_view line) {
  // Only the first ':' splits, so the type may itself contain ':': "Listing<1>: Listing" gives
  // name "Listing<1>" and type "Listing".
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    return malformed("tool line", line, "no ':' between the tool's name and type");
  }
  return tool_line{std::string(line.substr(0, colon)),
                   std::string(skip_blanks(line.substr(colon + 1)))};
}

result<label_pair_line> parse_pair_line(std::string_view line) {
  std::size_t clause = line.find("(mask=");
  if (clause == std::string_view::npos) return label_pair_line{std::string(line), {}};
  std::string word;
  // "%s" reads to the next blank, so "(mask=0x00FF)" gives the word "00FF)"; a blank before ')'
  // leaves the word without it and the next check fails. The hex digits themselves are not
  // checked.
  if (scan(line.substr(clause), "(mask=0x%s", {&word}) != 1) {
    return malformed("label pair line", line, "the mask does not read (mask=0x...)");
  }
  // A size below 2 refuses a bare ")" with no digits in front.
  if (word.size() < 2 || word.back() != ')') {
    return malformed("label pair line", line, "the mask's hex digits are not closed by ')'");
  }
  word.pop_back();
  // "Lab1, Lab1_ref  (mask=0x00FF)" gives name "Lab1, Lab1_ref" and mask "#h00FF".
  return label_pair_line{std::string(trim_trailing_blanks(line.substr(0, clause))), "#h" + word};
}

result<version_number> parse_version(std::string_view text) {
  std::string_view s = trim_trailing_blanks(skip_blanks(text));
  auto bad = [&] {
    std::string message("The instrument's version '");
    message += text;
    message += "' does not have the form A.01.21.00";
    return failure(std::move(message));
  };
  version_number v;
  if (s.size() < 2 || !((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) {
    return bad();
  }
  v.letter = s[0];
  s.remove_prefix(1);
  for (std::int32_t* field : {&v.major, &v.minor, &v.patch}) {
    if (s.empty() || s.front() != '.') return bad();
    s.remove_prefix(1);
    std::size_t n = 0;
    std::int32_t value = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
      // Capping each field at nine digits keeps value*10 within int32 (at most 999,999,999); a
      // tenth digit fails instead of overflowing.
      if (n == 9) return bad();
      value = value * 10 + (s[n] - '0');
      ++n;
    }
    if (n == 0) return bad();
    *field = value;
    s.remove_prefix(n);
  }
  // Text left after the third number, e.g. "A.01.21.00b", fails.
  if (!s.empty()) return bad();
  return v;
}

result<void> check_version(std::string_view text) {
  if (text == "ClearCase") return {};
  auto v = parse_version(text);
  if (!v) return v.error();
  // The letter compares first and patch is not compared: "A.01.20.99" gives (A,1,20) < (A,1,21),
  // too old; "B.00.00.00" and any lowercase letter pass, as they sort above 'A'.
  bool older = std::tuple(v->letter, v->major, v->minor) < std::tuple('A', 1, 21);
  if (older) return failure(std::string(kVersionTooOld));
  return {};
}

result<double> parse_scope_number(std::string_view line) {
  double value = 0;
  // Leading blanks are skipped by the pattern's first blank; success depends only on the one
  // number being stored.
  if (scan(line, " %lf ", {&value}) != 1) {
    return failure("The instrument's answer '" + std::string(line) + "' holds no number");
  }
  return value;
}

result<double> parse_measure_answer(std::string_view line) {
  std::string word;
  double value = 0;
  // The word is read and dropped; only the number is returned.
  if (scan(line, "%s %le", {&word, &value}) != 2) {
    return failure("The measurement answer '" + std::string(line) +
                   "' is not a word followed by a number");
  }
  return value;
}

result<std::int32_t> parse_differences(std::string_view line) {
  std::int32_t value = 0;
  // The target is an int32_t, so a count beyond 32 bits does not match and fails.
  if (scan(line, "%ld", {&value}) != 1) {
    return failure("The compare answer '" + std::string(line) +
                   "' does not start with the number of differences");
  }
  return value;
}

std::string join_vector_lines(std::span<const std::string> lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The separator goes only between lines, so one line comes back unchanged.
    if (i > 0) out += ", ";
    out += lines[i];
  }
  return out;
}

}  // namespace kn::inst
