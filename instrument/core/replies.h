// Parsers of the instrument's text replies (except the acquisition information, see
// acquisition_info.h). Malformed input gives an error naming the line and what was wrong;
// nothing is read beyond the text handed in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "instrument/core/result.h"

namespace kn::inst {

// ---- Module lines: TYPE SLOT ACTIVE "name" "model" "description"

enum class module_class { generic, analyzer, scope, pattgen, emulator };

// Type codes longer than this are refused (the instrument's codes are short words).
inline constexpr std::size_t kMaxTypeCodeLength = 11;

struct module_line {
  std::string type_code;  // "LA", "SC", "PG", "EM" or another word
  std::string slot;
  std::int32_t active = 0;
  std::string name;
  std::string model;
  std::string description;
};

// "LA" -> analyzer, "SC" -> scope, "PG" -> pattgen, "EM" -> emulator, else generic.
module_class module_class_of(std::string_view type_code);
// "Analyzer", "Scope", "PattGen", "Emulator", or the code itself.
std::string module_type_text(std::string_view type_code);

// One line of the "modules" reply. Fails (E_FAIL) on a type code longer than
// kMaxTypeCodeLength, a missing slot or active word, or fewer than three quoted texts. The
// active word is read with the C rules (no digits gives 0).
result<module_line> parse_module_line(std::string_view line);
// What Name and Active take from a single-slot module line: the first quoted text after the
// three leading words, and the third word.
result<std::string> module_name_from_line(std::string_view line);
result<std::int32_t> module_active_from_line(std::string_view line);
// Active as a VARIANT_BOOL: the low 16 bits (1 stays 1), except that a non-zero flag whose low
// 16 bits are zero still reads as active (1).
std::int16_t active_flag(std::int32_t active);

// ---- Tool lines: NAME: TYPE

enum class tool_class { generic, listing, compare, fileout };

struct tool_line {
  std::string name;  // everything before the first ':', blanks included
  std::string type;  // after the ':', from the first non-blank character to the end
};

// "Listing", "Compare", "File Out" exactly; anything else is a generic tool.
tool_class tool_class_of(std::string_view type);
// Fails (E_FAIL) on a line without ':'.
result<tool_line> parse_tool_line(std::string_view line);

// ---- Compare label pairs: Lab1, Lab1_ref  (mask=0x00FF)

struct label_pair_line {
  std::string name;  // text before "(mask=" without the blanks in front of it, or the line
  std::string mask;  // "#h00FF", empty when the line has no mask clause
};

// Fails (E_FAIL) on a mask clause that does not read "(mask=0x" + hex word + ")".
result<label_pair_line> parse_pair_line(std::string_view line);

// ---- Version

struct version_number {
  char letter = 0;
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t patch = 0;
};

// "A.01.30.00": a letter, a point and three decimal numbers separated by points (blanks around
// the whole are allowed). Another form fails with E_FAIL.
result<version_number> parse_version(std::string_view text);
// The check of Connect: "ClearCase" passes unchecked; below A.01.21 fails with
// kVersionTooOld (E_FAIL); a text of another form fails as parse_version does.
result<void> check_version(std::string_view text);

// ---- Single answers

// A scope setting read back (" %lf ": leading blanks, then a number).
result<double> parse_scope_number(std::string_view line);
// A measurement answer ("%s %le": a word, then the number).
result<double> parse_measure_answer(std::string_view line);
// The compare tool's "compare -i" answer: leading blanks, then a signed decimal integer.
result<std::int32_t> parse_differences(std::string_view line);
// A vector read: the reply lines joined with ", " (empty for no lines).
std::string join_vector_lines(std::span<const std::string> lines);

}  // namespace kn::inst
