// The persisted value encoding as bytes, for tests that build control streams by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/automation/types.h"

namespace kn::test {
// A variant of type VT_I4.
inline std::vector<BYTE> i4(LONG n) {
  return {0x03,
          0x00,
          static_cast<BYTE>(n),
          static_cast<BYTE>(n >> 8),
          static_cast<BYTE>(n >> 16),
          static_cast<BYTE>(n >> 24)};
}

// A variant of type VT_BSTR with its string value: the length in bytes with the terminating zero
// character, the UTF-16 characters and that zero.
inline std::vector<BYTE> bstr_variant(const std::u16string& text) {
  const auto n = static_cast<std::uint32_t>(text.size() * 2 + 2);
  std::vector<BYTE> out = {0x08,
                           0x00,
                           static_cast<BYTE>(n),
                           static_cast<BYTE>(n >> 8),
                           static_cast<BYTE>(n >> 16),
                           static_cast<BYTE>(n >> 24)};
  for (char16_t c : text) {
    out.push_back(static_cast<BYTE>(c));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  out.insert(out.end(), {0, 0});
  return out;
}
}  // namespace kn::test
