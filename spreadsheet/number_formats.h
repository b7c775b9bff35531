// The number formats every .xlsx reader knows by index without the file spelling them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kn::spreadsheet {

// The format code of a built-in number format id (14 is "mm-dd-yy"); nullopt for an id with no
// fixed code (the locale-dependent 5..8 and 23..36, and ids past 49).
std::optional<std::string_view> builtin_number_format(std::uint32_t id) noexcept;
// The id of a built-in format code; nullopt for every other code.
std::optional<std::uint32_t> builtin_number_format_id(std::string_view code) noexcept;

}  // namespace kn::spreadsheet
