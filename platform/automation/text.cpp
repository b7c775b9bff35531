/*
 * Converts text between UTF-8 and UTF-16 without ever failing: to_utf16 validates each UTF-8
 * sequence by hand and passes every code point to append_utf16, while to_utf8 joins surrogate
 * pairs into code points and encodes them through utf8::append. Malformed input in either
 * direction becomes U+FFFD.
 */
#include "platform/automation/text.h"

#include "platform/automation/utf8.h"

namespace kn {
namespace {
constexpr char32_t kReplacement = 0xFFFD;

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // A code point above U+FFFF becomes a surrogate pair; for U+1F600, c - 0x10000 = 0xF600,
    // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

}  // namespace

// Each maximal ill-formed subsequence becomes one U+FFFD (the Unicode recommended practice), so
// a stray byte never swallows the valid characters after it.
std::u16string to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int extra;
    char32_t c;
    // Only the second byte gets a narrowed range; that alone excludes overlong forms, surrogates
    // and values past U+10FFFF, so c needs no check afterwards.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;  // overlong
      if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      c = b & 0x07;
      if (b == 0xF0) lo = 0x90;  // overlong
      if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      unsigned char t = p[j];
      unsigned char tlo = k == 0 ? lo : 0x80, thi = k == 0 ? hi : 0xBF;
      if (t < tlo || t > thi) {
        ok = false;
        break;
      }
      c = (c << 6) | (t & 0x3F);
    }
    if (ok) {
      append_utf16(out, c);
    } else {
      out.push_back(static_cast<char16_t>(kReplacement));
    }
    // j stops on the byte that broke the sequence without consuming it, so E2 82 41 yields one
    // U+FFFD and then 'A'.
    i = j;
  }
  return out;
}

std::string to_utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  const std::size_t n = utf16.size();
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;  // unpaired surrogate
    }
    utf8::append(out, c);
  }
  return out;
}

std::string to_utf8(const OLECHAR* s) {
  if (!s) return {};
  return to_utf8(std::u16string_view(s));
}
}  // namespace kn
