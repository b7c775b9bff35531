/*
 * Checks a text character by character against the shape of a braced identifier and returns a copy
 * with lower-case hex digits raised to upper case, or nothing on the first mismatch.
 */
#include "platform/registry/guid_text.h"

namespace kn {

std::optional<std::string> canonical_guid_text(std::string_view text) {
  static constexpr std::string_view kShape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (text.size() != kShape.size()) return std::nullopt;
  std::string out(text);
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    char c = text[i];
    if (kShape[i] != 'X') {
      if (c != kShape[i]) return std::nullopt;
    } else if (c >= 'a' && c <= 'f') {
      out[i] = static_cast<char>(c - 'a' + 'A');
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace kn
