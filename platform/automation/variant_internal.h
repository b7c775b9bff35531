// What the pieces of VARIANT's implementation (its number and date text, its coercion) share.
// Not a public header.
#pragma once

#include <string>
#include <string_view>

#include "platform/automation/types.h"
#include "platform/automation/variant.h"

namespace kn::detail {
using u128 = unsigned __int128;
using i128 = __int128;

// value = (neg ? -1 : 1) x digits x 10^exp10; digits has no leading zeros, empty means zero.
struct exact {
  bool neg = false;
  std::string digits;
  long long exp10 = 0;
};

inline constexpr int kMaxDigits = 38;  // 10^38 < 2^127: every rounded magnitude fits in u128
inline constexpr int kMaxDecimalScale = 28;

// Day 0 of DATE is 1899-12-30; valid dates run from year 100 to year 9999.
inline constexpr double kDateMin = -657434.0;
inline constexpr double kDateMax = 2958465.0;

std::string u128_text(u128 v);
exact exact_from(bool neg, u128 mag, long long exp10);
u128 decimal_mantissa(const DECIMAL& d);

std::u16string_view trim(std::u16string_view s);
bool equals_ascii_nocase(std::u16string_view s, std::string_view word);
// Number text as automation reads it: blanks around, a sign, digits with "," group separators,
// a decimal point, an exponent, or "&H" hexadecimal / "&O" octal integers.
HRESULT parse_number(std::u16string_view text, exact& out);
std::string integer_text(i128 v);
// The shortest text that reads back as the same float or double ("0.1", "1E+20").
template <class T>
std::string real_text(T v);
std::string currency_text(LONGLONG v);

// The platform's default (US English) form: "M/D/YYYY", "h:mm:ss AM", or both. A time of
// midnight leaves only the date; day 0 leaves only the time.
HRESULT date_text(DATE value, std::string& out);
// Dates "M/D/YYYY" (years of one or two digits window to 1930..2029) or "YYYY-MM-DD", times
// "H:MM[:SS]" with an optional AM/PM, either alone or the date first ("T" or blanks between).
HRESULT parse_date(std::u16string_view text, DATE& out);
}  // namespace kn::detail
