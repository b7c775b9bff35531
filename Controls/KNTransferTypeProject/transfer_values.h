// Shapes of the values that travel through a transfer: the optional flags and the number of
// values one Data call carries.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/automation/variant.h"

namespace kn::transfer {
// An optional VARIANT_BOOL argument (hardError, moreData, newSheet): omitted (VT_ERROR, the
// automation "missing" value) or VT_BOOL. A VARIANT passed by reference counts as the value it
// refers to. Anything else is invalid.
enum class flag_arg { omitted, off, on, invalid };
flag_arg read_flag(const VARIANT& v) noexcept;

// The value a VT_BYREF | VT_VARIANT argument refers to (one level), else v itself; null stays
// null.
const VARIANT* value_of_arg(const VARIANT* v) noexcept;

// Number of values a raw value carries: 1 for a scalar, the element count of dimension 1 of an
// array. Nothing when the array's bounds cannot be read.
std::optional<std::int64_t> value_count(const VARIANT& v) noexcept;
}  // namespace kn::transfer
