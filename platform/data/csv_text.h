// One field of comma-separated values: text with a comma, quote or line break goes in double
// quotes with its quotes doubled; other text as it is. Header only, for writers with and
// without the automation library.
#pragma once

#include <string>
#include <string_view>

namespace kn {

inline void append_csv_field(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace kn
