// Conversions between this build's single-byte code page (UTF-8) and UTF-16.
#pragma once

#include <string>
#include <string_view>

#include "platform/automation/types.h"

namespace kn {
// Malformed input never fails: invalid sequences become U+FFFD, as the platform's converters do.
std::u16string to_utf16(std::string_view utf8);
std::string to_utf8(std::u16string_view utf16);
// Null-safe forms for BSTR (a null BSTR is the empty text).
std::string to_utf8(const OLECHAR* s);
}  // namespace kn
