// Rules for the texts a workbook keeps: cell text, numbers given as text, and sheet names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kn::spreadsheet {

// Length of UTF-8 text in UTF-16 code units (the unit the spreadsheet counts in); nullopt when
// the text is not well-formed UTF-8 (bad sequences, overlong forms, surrogates, past U+10FFFF).
std::optional<std::size_t> utf16_length(std::string_view text) noexcept;

// The number a text put into a cell's value stands for, or nullopt when the text stays text. As
// the spreadsheet does, a cell given a text that is wholly a plain decimal number holds that
// number, so that it can be summed and plotted; but only where the number keeps every digit
// written, so that nothing is rounded on the way:
//   - plain decimal: an optional '-', then digits with no leading zero (a single 0 before the
//     point or alone is one), then optionally '.' and one or more digits;
//   - every digit kept: an integer of at most 2^53 in magnitude (all of them a double holds
//     exactly), or a number with a fraction of at most 15 significant digits (as many as a double
//     keeps for any decimal).
// Everything else stays text, among it: the empty text, blanks anywhere, a sign alone, '+',
// "-0", leading zeros ("007" is a code), ".5" and "5.", exponents ("1e5"), hexadecimal ("0x1F"),
// digit grouping ("1,000"), and integers beyond 2^53 such as most 64-bit values.
std::optional<double> number_in_text(std::string_view text) noexcept;

inline constexpr std::size_t max_sheet_name_units = 31;

// Why a sheet name is refused, or nullopt when it may be used. A name is 1 to 31 UTF-16 units
// of well-formed UTF-8, holds none of : \ / ? * [ ] nor a control character (below U+0020, which
// the saved file's XML cannot carry), and neither starts nor ends with '.
// Uniqueness is the workbook's business.
std::optional<std::string> sheet_name_problem(std::string_view name);

// Sheet names compare without regard to the case of ASCII letters.
bool same_sheet_name(std::string_view a, std::string_view b) noexcept;

}  // namespace kn::spreadsheet
