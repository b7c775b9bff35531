// The single-byte code page the system's text meets at its boundaries (the instrument's replies,
// the values of text labels): Windows-1252, read beside UTF-8. Header-only, like utf8.h, so that
// the gateway's plain core, which links no automation runtime, shares the one rule.
#pragma once

#include <string>
#include <string_view>

#include "platform/automation/utf8.h"

namespace kn::code_page {

// Windows-1252 at 0x80..0x9F; the five bytes it leaves undefined map to the C1 control of the
// same value, as the system's converter does. 0xA0..0xFF are Latin-1.
inline constexpr char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The character a Windows-1252 byte stands for.
inline char32_t from_1252(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHigh1252[byte - 0x80] : byte;
}

// The Windows-1252 byte of a character, '?' for one the code page lacks.
inline char to_1252(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (unsigned k = 0; k < 32; ++k) {
    if (kHigh1252[k] == c) return static_cast<char>(0x80 + k);
  }
  return '?';
}

// The next character of single-byte text, taken off its front (not empty): a valid UTF-8
// sequence as its code point, any other byte as one Windows-1252 character.
inline char32_t take_char(std::string_view& bytes) {
  char32_t c;
  std::size_t n = utf8::sequence(bytes, &c);
  if (n == 0) {
    c = from_1252(static_cast<unsigned char>(bytes[0]));
    n = 1;
  }
  bytes.remove_prefix(n);
  return c;
}

// Single-byte text as UTF-8: valid UTF-8 stays as it is, and every byte that is not part of a
// valid UTF-8 sequence is read as one Windows-1252 character.
inline std::string to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) utf8::append(out, take_char(bytes));
  return out;
}

}  // namespace kn::code_page
