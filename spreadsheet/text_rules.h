// Rules for the texts a workbook keeps: cell text and sheet names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kn::spreadsheet {

// Length of UTF-8 text in UTF-16 code units (the unit the spreadsheet counts in); nullopt when
// the text is not well-formed UTF-8 (bad sequences, overlong forms, surrogates, past U+10FFFF).
std::optional<std::size_t> utf16_length(std::string_view text) noexcept;

inline constexpr std::size_t max_sheet_name_units = 31;

// Why a sheet name is refused, or nullopt when it may be used. A name is 1 to 31 UTF-16 units
// of well-formed UTF-8, holds none of : \ / ? * [ ] nor a control character (below U+0020, which
// the saved file's XML cannot carry), and neither starts nor ends with '.
// Uniqueness is the workbook's business.
std::optional<std::string> sheet_name_problem(std::string_view name);

// Sheet names compare without regard to the case of ASCII letters.
bool same_sheet_name(std::string_view a, std::string_view b) noexcept;

}  // namespace kn::spreadsheet
