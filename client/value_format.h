// One-line texts of automation values and errors, as `knlumen eval` prints them and
// `knlumen.describe` shows defaults.
#pragma once

#include <string>
#include <string_view>

#include "platform/automation/variant.h"
#include "platform/com/error.h"

namespace kn::client {

enum class output_style {
  plain,  // VT_I4 5 · VT_BSTR "text" · VT_ARRAY|VT_I4 (0 to 1) [1, 2]
  json,   // {"vt":"VT_I4","value":5}
};

// "VT_I4", "VT_ARRAY|VT_BSTR", "VT_BYREF|VT_VARIANT"; an unknown base type as "VT_0x0042".
std::string vt_name(VARTYPE vt);

// The value as one line without a line end. A VT_BYREF value is shown as the value it refers
// to. Arrays list every element; two and more dimensions nest as lists of rows (the leftmost
// index picks the row). Throws kn::hresult_error with a description for a value that cannot be
// read safely: an unknown type, a null reference, an array whose element type or size disagrees
// with the variant's type.
std::string format_value(const VARIANT& v, output_style style);

// plain: `error 0x80070057 (source): description`, the source part left out when empty and
// line breaks shown as \n; json: {"error":{"hresult":"0x80070057","source":...,"description":...}}.
std::string format_error(const kn::error_details& e, output_style style);

// "0x80070057"
std::string hresult_text(HRESULT hr);

// A JSON string literal of UTF-8 text: quotes, backslashes and control characters escaped,
// other characters kept as UTF-8, invalid UTF-8 bytes replaced by U+FFFD.
std::string json_string(std::string_view utf8);

// The shortest decimal text that reads back as the same value ("0.1", "1e+300", "-0").
std::string shortest_text(double d);
std::string shortest_text(float f);

}  // namespace kn::client
