#include "gateway/code_page.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/automation/utf8.h"

namespace kn::gateway {
namespace {

// Windows-1252 at 0x80..0x9F; the five bytes it leaves undefined map to the C1 control of the
// same value, as the system's converter does. 0xA0..0xFF are Latin-1.
constexpr char16_t kHigh1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t from_1252(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHigh1252[byte - 0x80] : byte;
}

}  // namespace

std::string text_from_instrument(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t c;
    std::size_t n = utf8::sequence(bytes, &c);
    if (n > 0) {
      out.append(bytes.substr(0, n));
    } else {
      utf8::append(out, from_1252(static_cast<unsigned char>(bytes[0])));
      n = 1;
    }
    bytes.remove_prefix(n);
  }
  return out;
}

std::string text_for_instrument(std::string_view utf8, bool single_byte) {
  if (!single_byte) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t c = U'?';
    std::size_t n = utf8::sequence(utf8, &c);
    if (n == 0) n = 1;  // not UTF-8 to begin with: cannot be said in the code page either
    char byte = '?';
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      byte = static_cast<char>(c);
    } else {
      for (unsigned k = 0; k < 32; ++k) {
        if (kHigh1252[k] == c) byte = static_cast<char>(0x80 + k);
      }
    }
    out += byte;
    utf8.remove_prefix(n);
  }
  return out;
}

bool single_byte_from_environment() {
  const char* value = std::getenv("KN_CODEPAGE");
  return value && std::strcmp(value, "1252") == 0;
}

}  // namespace kn::gateway
