/*
 * Converts GUIDs to and from their 38-character registry text, for both narrow and UTF-16 strings,
 * through one parse template and one format template. parse checks the length, the braces and the
 * dash positions, then reads Data1, Data2, Data3 and the eight Data4 bytes from hex fields. format
 * writes the same layout with upper-case digits. CLSIDFromString, IIDFromString and
 * StringFromGUID2 wrap these with the platform's result codes, and they read unterminated input
 * only within bounds.
 */
#include "platform/automation/guid.h"

#include <cstring>

#include "platform/automation/hresult.h"

namespace kn {
namespace {
// Layout: '{' at 0, dashes at 9, 14, 19 and 24, '}' at 37.
constexpr std::size_t kTextLength = 38;  // braces, 32 digits, 4 dashes

// Takes char32_t so that char and char16_t input can share it; -1 marks a character that is not a
// hex digit.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

template <class Char>
std::optional<GUID> parse(std::basic_string_view<Char> s) {
  // The length is checked first, so s[37] and the dash indexes are in range.
  if (s.size() != kTextLength || s[0] != '{' || s[37] != '}') return std::nullopt;
  for (std::size_t dash : {9, 14, 19, 24})
    if (s[dash] != '-') return std::nullopt;
  auto field = [&](std::size_t from, std::size_t digits, unsigned long long& out) {
    out = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      int v = hex_value(static_cast<char32_t>(s[from + i]));
      if (v < 0) return false;
      out = out * 16 + static_cast<unsigned>(v);
    }
    return true;
  };
  GUID g{};
  unsigned long long v = 0;
  if (!field(1, 8, v)) return std::nullopt;
  g.Data1 = static_cast<DWORD>(v);
  if (!field(10, 4, v)) return std::nullopt;
  g.Data2 = static_cast<WORD>(v);
  if (!field(15, 4, v)) return std::nullopt;
  g.Data3 = static_cast<WORD>(v);
  for (std::size_t i = 0; i < 8; ++i) {
    // Data4 bytes 0 and 1 start at 20 and 22; bytes 2 to 7 start at 25 and step by 2, so byte 7
    // reads positions 35 and 36.
    std::size_t from = i < 2 ? 20 + 2 * i : 25 + 2 * (i - 2);
    if (!field(from, 2, v)) return std::nullopt;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  return g;
}

// Writes the 38 characters of the registry form into out.
template <class Char>
void format(const GUID& g, Char* out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::size_t n = 0;
  // The most significant nibble is written first: put(0x1A, 2) writes '1' then 'A'.
  auto put = [&](unsigned long long v, int digits) {
    for (int i = digits - 1; i >= 0; --i)
      out[n++] = static_cast<Char>(kDigits[(v >> (4 * i)) & 0xF]);
  };
  out[n++] = '{';
  put(g.Data1, 8);
  out[n++] = '-';
  put(g.Data2, 4);
  out[n++] = '-';
  put(g.Data3, 4);
  out[n++] = '-';
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  out[n++] = '-';
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  out[n++] = '}';
}
}  // namespace

std::optional<GUID> guid_from_string(std::string_view text) {
  return parse(text);
}
std::optional<GUID> guid_from_string(std::u16string_view text) {
  return parse(text);
}

std::string guid_to_string(const GUID& g) {
  // Sized to exactly 38 characters, so format fills every character and no terminator is written
  // inside.
  std::string s(kTextLength, '\0');
  format(g, s.data());
  return s;
}
std::u16string guid_to_u16string(const GUID& g) {
  std::u16string s(kTextLength, u'\0');
  format(g, s.data());
  return s;
}
}  // namespace kn

namespace {
HRESULT guid_from_olestr(LPCOLESTR text, GUID* out) {
  if (!text || !out) return E_INVALIDARG;
  // Look no further than one character past a well-formed text, so that an unterminated
  // buffer is never overrun beyond what a valid GUID needs.
  std::size_t n = 0;
  while (n <= kn::kTextLength && text[n] != 0) ++n;
  auto g = kn::guid_from_string(std::u16string_view(text, n));
  if (!g) {
    *out = GUID_NULL;
    return CO_E_CLASSSTRING;
  }
  *out = *g;
  return S_OK;
}
}  // namespace

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  return guid_from_olestr(text, clsid);
}
HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
  return guid_from_olestr(text, iid);
}

int StringFromGUID2(REFGUID g, LPOLESTR buffer, int max) {
  // The buffer needs 39 slots: 38 for the text and one for the zero.
  if (!buffer || max < static_cast<int>(kn::kTextLength) + 1) return 0;
  kn::format(g, buffer);
  buffer[kn::kTextLength] = 0;
  return static_cast<int>(kn::kTextLength) + 1;
}
