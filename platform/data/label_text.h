// A text label's values as their characters: the one rule every sink and source uses to show a
// label whose value type is text (the instrument's 4-character states such as IDLE and READ).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/data/typed_column.h"

namespace kn {

// A column's values as unsigned integers: unsigned elements as they are, signed ones (only when
// signed_too) as their bits, decimal text as its number. Nothing for any other column (doubles,
// text that is no unsigned decimal number).
std::optional<std::vector<std::uint64_t>> unsigned_values(const typed_column& column,
                                                          bool signed_too);

// A text label's values as text: each value's `byte_size` bytes, most significant first, as
// characters, blanks and NULs at the end dropped. The bytes read as the instrument's text does
// (platform/automation/code_page.h: UTF-8, any other byte as Windows-1252); a control character,
// a NUL inside the value included, shows as '?'.
// Integer columns and columns of decimal text (labels of 5 to 8 bytes) are converted; any
// other column, and any byte size outside 1..8, is returned as it is.
typed_column label_text(const typed_column& values, int byte_size);

}  // namespace kn
