// GUIDs and their registry-format text.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/automation/types.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
};
using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace kn {
// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits of either case, braces required).
// Anything else, including surrounding blanks, gives nothing.
std::optional<GUID> guid_from_string(std::string_view text);
std::optional<GUID> guid_from_string(std::u16string_view text);
// Registry format: braces, upper-case hex.
std::string guid_to_string(const GUID& g);
std::u16string guid_to_u16string(const GUID& g);

// Builds a GUID from its registry-format text at compile time; a malformed literal does not
// compile.
consteval GUID make_guid(const char (&s)[39]) {
  auto hex = [](char c) -> unsigned {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    throw "bad hex digit in GUID literal";
  };
  if (s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}')
    throw "bad GUID literal";
  auto field = [&](int from, int digits) {
    unsigned long long v = 0;
    for (int i = 0; i < digits; ++i) v = v * 16 + hex(s[from + i]);
    return v;
  };
  GUID g{};
  g.Data1 = static_cast<DWORD>(field(1, 8));
  g.Data2 = static_cast<WORD>(field(10, 4));
  g.Data3 = static_cast<WORD>(field(15, 4));
  g.Data4[0] = static_cast<BYTE>(field(20, 2));
  g.Data4[1] = static_cast<BYTE>(field(22, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<BYTE>(field(25 + 2 * i, 2));
  return g;
}

struct guid_hash {
  std::size_t operator()(const GUID& g) const noexcept {
    std::size_t h = g.Data1 ^ (std::size_t{g.Data2} << 16) ^ (std::size_t{g.Data3} << 32);
    for (BYTE b : g.Data4) h = h * 131 + b;
    return h;
  }
};
}  // namespace kn

// The platform's names for the conversions, with its results: CO_E_CLASSSTRING for a malformed
// text (the GUID is then zeroed), E_INVALIDARG for null pointers.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);
// Writes the registry-format text and its terminating zero; returns the characters written
// including the zero, or 0 when max is below 39.
int StringFromGUID2(REFGUID g, LPOLESTR buffer, int max);
