#include "platform/automation/variant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/automation/hresult.h"
#include "platform/automation/hresult_error.h"
#include "platform/automation/interfaces.h"
#include "platform/automation/safearray.h"
#include "platform/automation/text.h"

namespace {
using u128 = unsigned __int128;
using i128 = __int128;

// ---- type classification -----------------------------------------------------------------------

bool valid_scalar(VARTYPE t) {
  switch (t) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

bool valid_element(VARTYPE t) {
  return t == VT_VARIANT || (valid_scalar(t) && t != VT_EMPTY && t != VT_NULL);
}

bool valid_variant_type(VARTYPE vt) {
  if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) return false;
  const VARTYPE base = vt & VT_TYPEMASK;
  if (vt & VT_ARRAY) return valid_element(base);
  if (vt & VT_BYREF) return valid_element(base);
  return valid_scalar(base);
}

bool is_integer(VARTYPE t) {
  switch (t) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

bool is_unsigned(VARTYPE t) {
  return t == VT_UI1 || t == VT_UI2 || t == VT_UI4 || t == VT_UI8 || t == VT_UINT;
}

void integer_range(VARTYPE t, i128& lo, i128& hi) {
  switch (t) {
    case VT_I1:
      lo = INT8_MIN, hi = INT8_MAX;
      break;
    case VT_I2:
      lo = INT16_MIN, hi = INT16_MAX;
      break;
    case VT_I4:
    case VT_INT:
      lo = INT32_MIN, hi = INT32_MAX;
      break;
    case VT_I8:
      lo = INT64_MIN, hi = INT64_MAX;
      break;
    case VT_UI1:
      lo = 0, hi = UINT8_MAX;
      break;
    case VT_UI2:
      lo = 0, hi = UINT16_MAX;
      break;
    case VT_UI4:
    case VT_UINT:
      lo = 0, hi = UINT32_MAX;
      break;
    default:
      lo = 0, hi = UINT64_MAX;
      break;
  }
}

i128 read_integer(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1:
      return static_cast<signed char>(v.cVal);
    case VT_I2:
      return v.iVal;
    case VT_I4:
      return v.lVal;
    case VT_INT:
      return v.intVal;
    case VT_I8:
      return v.llVal;
    case VT_UI1:
      return v.bVal;
    case VT_UI2:
      return v.uiVal;
    case VT_UI4:
      return v.ulVal;
    case VT_UINT:
      return v.uintVal;
    case VT_UI8:
      return v.ullVal;
    default:
      return 0;
  }
}

void store_integer(VARIANT& v, VARTYPE t, i128 x) {
  v.vt = t;
  switch (t) {
    case VT_I1:
      v.cVal = static_cast<CHAR>(static_cast<signed char>(x));
      break;
    case VT_I2:
      v.iVal = static_cast<SHORT>(x);
      break;
    case VT_I4:
      v.lVal = static_cast<LONG>(x);
      break;
    case VT_INT:
      v.intVal = static_cast<INT>(x);
      break;
    case VT_I8:
      v.llVal = static_cast<LONGLONG>(x);
      break;
    case VT_UI1:
      v.bVal = static_cast<BYTE>(x);
      break;
    case VT_UI2:
      v.uiVal = static_cast<USHORT>(x);
      break;
    case VT_UI4:
      v.ulVal = static_cast<ULONG>(x);
      break;
    case VT_UINT:
      v.uintVal = static_cast<UINT>(x);
      break;
    case VT_UI8:
      v.ullVal = static_cast<ULONGLONG>(x);
      break;
    default:
      break;
  }
}

// ---- exact decimal numbers -------------------------------------------------------------------

// value = (neg ? -1 : 1) x digits x 10^exp10; digits has no leading zeros, empty means zero.
struct exact {
  bool neg = false;
  std::string digits;
  long long exp10 = 0;
};

constexpr int kMaxDigits = 38;  // 10^38 < 2^127: every rounded magnitude fits in u128
constexpr int kMaxDecimalScale = 28;

std::string u128_text(u128 v) {
  char buf[40];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  std::reverse(buf, buf + n);
  return std::string(buf, static_cast<std::size_t>(n));
}

exact exact_from(bool neg, u128 mag, long long exp10) {
  exact x;
  if (mag != 0) {
    x.neg = neg;
    x.digits = u128_text(mag);
    x.exp10 = exp10;
  }
  return x;
}

exact exact_from_integer(i128 v) {
  return v < 0 ? exact_from(true, static_cast<u128>(-v), 0)
               : exact_from(false, static_cast<u128>(v), 0);
}

// |x| x 10^s rounded half to even; nothing when the result has more than kMaxDigits digits.
std::optional<u128> round_scaled(const exact& x, int s) {
  if (x.digits.empty()) return u128{0};
  const auto len = static_cast<long long>(x.digits.size());
  const long long shift = x.exp10 + s;
  auto leading = [&](long long count) {
    u128 m = 0;
    for (long long i = 0; i < count; ++i) m = m * 10 + static_cast<unsigned>(x.digits[i] - '0');
    return m;
  };
  if (shift >= 0) {
    if (len + shift > kMaxDigits) return std::nullopt;
    u128 m = leading(len);
    for (long long i = 0; i < shift; ++i) m *= 10;
    return m;
  }
  const long long keep = len + shift;
  if (keep > kMaxDigits) return std::nullopt;
  if (keep < 0) return u128{0};  // below a tenth of the last kept place
  u128 m = leading(keep);
  const char first = x.digits[keep];
  bool sticky = false;
  for (long long i = keep + 1; i < len && !sticky; ++i) sticky = x.digits[i] != '0';
  if (first > '5' || (first == '5' && (sticky || (m & 1) != 0))) ++m;
  return m;
}

// Correctly rounded binary value of x; DISP_E_OVERFLOW when it exceeds the type's range.
template <class T>
HRESULT exact_to_real(const exact& x, T& out) {
  out = 0;
  if (x.digits.empty()) return S_OK;
  const long long magnitude = static_cast<long long>(x.digits.size()) + x.exp10;
  if (magnitude > 400) return DISP_E_OVERFLOW;
  if (magnitude < -400) return S_OK;
  std::string text = x.digits;
  text += 'e';
  text += std::to_string(x.exp10);
  T v{};
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    if (magnitude > 0) return DISP_E_OVERFLOW;
    v = 0;
  } else if (r.ec != std::errc() || std::isinf(v)) {
    return DISP_E_OVERFLOW;
  }
  out = x.neg ? -v : v;
  return S_OK;
}

HRESULT exact_to_decimal(const exact& x, DECIMAL& out) {
  out = DECIMAL{};
  int s = x.exp10 < 0 ? static_cast<int>(std::min<long long>(-x.exp10, kMaxDecimalScale)) : 0;
  const u128 limit = u128{1} << 96;
  for (;; --s) {
    auto m = round_scaled(x, s);
    if (m && *m < limit) {
      out.scale = static_cast<BYTE>(s);
      out.sign = (x.neg && *m != 0) ? DECIMAL_NEG : 0;
      out.Hi32 = static_cast<ULONG>(*m >> 64);
      out.Lo64 = static_cast<ULONGLONG>(*m);
      return S_OK;
    }
    if (s == 0) return DISP_E_OVERFLOW;
  }
}

u128 decimal_mantissa(const DECIMAL& d) {
  return (u128{d.Hi32} << 64) | d.Lo64;
}

exact exact_from_decimal(const DECIMAL& d) {
  return exact_from((d.sign & DECIMAL_NEG) != 0, decimal_mantissa(d),
                    -static_cast<long long>(d.scale));
}

// ---- text -------------------------------------------------------------------------------------

bool is_blank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

std::u16string_view trim(std::u16string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_digit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

bool equals_ascii_nocase(std::u16string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<char16_t>(word[i])) return false;
  }
  return true;
}

// Number text as automation reads it: blanks around, a sign, digits with "," group separators,
// a decimal point, an exponent, or "&H" hexadecimal / "&O" octal integers.
HRESULT parse_number(std::u16string_view text, exact& out) {
  out = exact{};
  std::u16string_view s = trim(text);
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) neg = s[i++] == u'-';
  if (i + 1 < s.size() && s[i] == u'&') {
    const char16_t radix_char = s[i + 1];
    unsigned radix;
    if (radix_char == u'H' || radix_char == u'h') {
      radix = 16;
    } else if (radix_char == u'O' || radix_char == u'o') {
      radix = 8;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
    i += 2;
    if (i == s.size()) return DISP_E_TYPEMISMATCH;
    u128 v = 0;
    for (; i < s.size(); ++i) {
      const char16_t c = s[i];
      unsigned d;
      if (is_digit(c)) {
        d = static_cast<unsigned>(c - u'0');
      } else if (c >= u'a' && c <= u'f') {
        d = static_cast<unsigned>(c - u'a' + 10);
      } else if (c >= u'A' && c <= u'F') {
        d = static_cast<unsigned>(c - u'A' + 10);
      } else {
        return DISP_E_TYPEMISMATCH;
      }
      if (d >= radix) return DISP_E_TYPEMISMATCH;
      v = v * radix + d;
      if (v > UINT64_MAX) {
        // Keep scanning so that junk still reads as junk rather than as a large number.
        for (++i; i < s.size(); ++i) {
          const char16_t t = s[i];
          bool ok = radix == 16
                        ? (is_digit(t) || (t >= u'a' && t <= u'f') || (t >= u'A' && t <= u'F'))
                        : (t >= u'0' && t <= u'7');
          if (!ok) return DISP_E_TYPEMISMATCH;
        }
        return DISP_E_OVERFLOW;
      }
    }
    out = exact_from(neg, v, 0);
    return S_OK;
  }

  std::string digits;
  long long exp10 = 0;
  bool any_digit = false;
  auto take = [&](char16_t c, bool fraction) {
    any_digit = true;
    if (fraction) --exp10;
    if (digits.empty() && c == u'0') return;  // leading zero
    digits.push_back(static_cast<char>(c));
  };
  for (; i < s.size(); ++i) {
    if (is_digit(s[i])) {
      take(s[i], false);
    } else if (s[i] == u',' && any_digit && i + 1 < s.size() && is_digit(s[i + 1])) {
      continue;
    } else {
      break;
    }
  }
  if (i < s.size() && s[i] == u'.') {
    for (++i; i < s.size() && is_digit(s[i]); ++i) take(s[i], true);
  }
  if (!any_digit) return DISP_E_TYPEMISMATCH;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    bool eneg = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) eneg = s[i++] == u'-';
    if (i == s.size() || !is_digit(s[i])) return DISP_E_TYPEMISMATCH;
    long long e = 0;
    for (; i < s.size() && is_digit(s[i]); ++i)
      e = std::min<long long>(e * 10 + (s[i] - u'0'), 1'000'000'000);
    exp10 += eneg ? -e : e;
  }
  if (i != s.size()) return DISP_E_TYPEMISMATCH;
  // A zero keeps its exponent: "0.00" is a decimal of scale 2.
  out.neg = neg && !digits.empty();
  out.digits = std::move(digits);
  out.exp10 = exp10;
  return S_OK;
}

std::string integer_text(i128 v) {
  if (v < 0) return "-" + u128_text(static_cast<u128>(-v));
  return u128_text(static_cast<u128>(v));
}

template <class T>
std::string real_text(T v) {
  if (v == 0) return "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  for (char& c : s)
    if (c == 'e') c = 'E';
  return s;
}

std::string currency_text(LONGLONG v) {
  const bool neg = v < 0;
  u128 mag = neg ? static_cast<u128>(-static_cast<i128>(v)) : static_cast<u128>(v);
  std::string s = u128_text(mag / 10000);
  unsigned frac = static_cast<unsigned>(mag % 10000);
  if (frac != 0) {
    char buf[6] = {'.',
                   static_cast<char>('0' + frac / 1000),
                   static_cast<char>('0' + frac / 100 % 10),
                   static_cast<char>('0' + frac / 10 % 10),
                   static_cast<char>('0' + frac % 10),
                   0};
    std::string f(buf);
    while (f.back() == '0') f.pop_back();
    s += f;
  }
  return neg ? "-" + s : s;
}

// ---- dates
// ---------------------------------------------------------------------------------------

// Day 0 of DATE is 1899-12-30; valid dates run from year 100 to year 9999.
constexpr double kDateMin = -657434.0;
constexpr double kDateMax = 2958465.0;
constexpr long long kEpochShift = -25569;  // days from 1970-01-01 to 1899-12-30

long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool leap(long long y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(long long y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// The platform's default (US English) form: "M/D/YYYY", "h:mm:ss AM", or both. A time of
// midnight leaves only the date; day 0 leaves only the time.
HRESULT date_text(DATE value, std::string& out) {
  if (!(value > kDateMin - 1.0 && value < kDateMax + 1.0)) return DISP_E_OVERFLOW;
  double whole = std::trunc(value);
  long long day = static_cast<long long>(whole);
  long long seconds = std::llround(std::fabs(value - whole) * 86400.0);
  if (seconds >= 86400) {
    seconds -= 86400;
    ++day;
  }
  long long y;
  unsigned m, d;
  civil_from_days(day + kEpochShift, y, m, d);
  std::string date = std::to_string(m) + "/" + std::to_string(d) + "/" + std::to_string(y);
  const long long h = seconds / 3600;
  char time[32];
  std::snprintf(time, sizeof time, "%lld:%02lld:%02lld %s", h % 12 == 0 ? 12 : h % 12,
                seconds / 60 % 60, seconds % 60, h < 12 ? "AM" : "PM");
  if (seconds == 0 && day != 0) {
    out = date;
  } else if (day == 0) {
    out = time;
  } else {
    out = date + " " + time;
  }
  return S_OK;
}

struct cursor {
  std::u16string_view s;
  std::size_t i = 0;
  bool done() const { return i == s.size(); }
  bool peek(char16_t c) const { return i < s.size() && s[i] == c; }
  bool eat(char16_t c) {
    if (!peek(c)) return false;
    ++i;
    return true;
  }
  void blanks() {
    while (i < s.size() && is_blank(s[i])) ++i;
  }
  // 1..max digits; -1 when there is none.
  long long number(int max_digits, int* count = nullptr) {
    long long v = 0;
    int n = 0;
    while (i < s.size() && is_digit(s[i]) && n < max_digits) v = v * 10 + (s[i++] - u'0'), ++n;
    if (count) *count = n;
    if (i < s.size() && is_digit(s[i])) return -1;  // too many digits
    return n == 0 ? -1 : v;
  }
};

// Dates "M/D/YYYY" (years of one or two digits window to 1930..2029) or "YYYY-MM-DD", times
// "H:MM[:SS]" with an optional AM/PM, either alone or the date first ("T" or blanks between).
HRESULT parse_date(std::u16string_view text, DATE& out) {
  cursor c{trim(text)};
  if (c.done()) return DISP_E_TYPEMISMATCH;
  bool have_date = false;
  long long y = 1899;
  unsigned mo = 12, d = 30;
  const std::size_t start = c.i;
  int n1digits = 0;
  long long n1 = c.number(4, &n1digits);
  if (n1 < 0) return DISP_E_TYPEMISMATCH;
  if (c.peek(u'-') && n1digits == 4) {
    c.eat(u'-');
    long long mm = c.number(2);
    if (mm < 0 || !c.eat(u'-')) return DISP_E_TYPEMISMATCH;
    long long dd = c.number(2);
    if (dd < 0) return DISP_E_TYPEMISMATCH;
    y = n1, mo = static_cast<unsigned>(mm), d = static_cast<unsigned>(dd);
    have_date = true;
  } else if (c.peek(u'/') && n1digits <= 2) {
    c.eat(u'/');
    long long dd = c.number(2);
    if (dd < 0 || !c.eat(u'/')) return DISP_E_TYPEMISMATCH;
    int ydigits = 0;
    long long yy = c.number(4, &ydigits);
    if (yy < 0) return DISP_E_TYPEMISMATCH;
    if (ydigits <= 2) yy += yy < 30 ? 2000 : 1900;
    y = yy, mo = static_cast<unsigned>(n1), d = static_cast<unsigned>(dd);
    have_date = true;
  } else {
    c.i = start;  // a time alone
  }
  if (have_date) {
    if (y < 100 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo))
      return DISP_E_TYPEMISMATCH;
  }
  long long seconds = 0;
  bool have_time = false;
  if (have_date && !c.done()) {
    const std::size_t before = c.i;
    c.blanks();
    if (c.i == before && !c.eat(u'T')) return DISP_E_TYPEMISMATCH;
    if (c.done()) return DISP_E_TYPEMISMATCH;
  }
  if (!c.done()) {
    long long h = c.number(2);
    if (h < 0 || !c.eat(u':')) return DISP_E_TYPEMISMATCH;
    int mdigits = 0;
    long long mi = c.number(2, &mdigits);
    if (mi < 0 || mdigits != 2 || mi > 59) return DISP_E_TYPEMISMATCH;
    long long se = 0;
    if (c.eat(u':')) {
      int sdigits = 0;
      se = c.number(2, &sdigits);
      if (se < 0 || sdigits != 2 || se > 59) return DISP_E_TYPEMISMATCH;
    }
    c.blanks();
    std::u16string_view rest = c.s.substr(c.i);
    if (equals_ascii_nocase(rest, "am") || equals_ascii_nocase(rest, "pm")) {
      if (h < 1 || h > 12) return DISP_E_TYPEMISMATCH;
      h %= 12;
      if (equals_ascii_nocase(rest, "pm")) h += 12;
    } else if (!rest.empty() || h > 23) {
      return DISP_E_TYPEMISMATCH;
    }
    seconds = (h * 60 + mi) * 60 + se;
    have_time = true;
  }
  if (!have_date && !have_time) return DISP_E_TYPEMISMATCH;
  const long long day = days_from_civil(y, mo, d) - kEpochShift;
  const double frac = static_cast<double>(seconds) / 86400.0;
  out = day < 0 ? static_cast<double>(day) - frac : static_cast<double>(day) + frac;
  return S_OK;
}

// ---- coercion ----------------------------------------------------------------------------------

// A numeric source value in the form that keeps it exact.
struct numeric {
  enum class kind { integer, real, decimal } k = kind::integer;
  i128 i = 0;
  double d = 0;
  bool single = false;  // d came from VT_R4: its shortest text is the float's
  bool boolean = false;
  exact x;
};

// The shortest text that reads back as the same value, taken as exact: a decimal or currency
// receives what the user sees, not the binary expansion.
HRESULT exact_from_real(const numeric& n, exact& out) {
  if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
  char buf[64];
  auto r = n.single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(n.d),
                                    std::chars_format::scientific)
                    : std::to_chars(buf, buf + sizeof buf, n.d, std::chars_format::scientific);
  std::u16string text(buf, r.ptr);
  return parse_number(text, out);
}

HRESULT numeric_exact(const numeric& n, exact& out) {
  switch (n.k) {
    case numeric::kind::integer:
      out = exact_from_integer(n.i);
      return S_OK;
    case numeric::kind::real:
      return exact_from_real(n, out);
    case numeric::kind::decimal:
      out = n.x;
      return S_OK;
  }
  return E_UNEXPECTED;
}

double round_half_even(double d) {
  double r = std::floor(d);
  const double diff = d - r;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  return r;
}

// A shallow view of what src holds, with a VT_BYREF source read through its pointer.
HRESULT dereference(const VARIANT& src, VARIANT& view) {
  if (!valid_variant_type(src.vt)) return DISP_E_BADVARTYPE;
  if (!(src.vt & VT_BYREF)) {
    view = src;
    return S_OK;
  }
  if (!src.byref) return E_INVALIDARG;
  VariantInit(&view);
  const VARTYPE base = src.vt & ~VT_BYREF;
  if (base == VT_VARIANT) {
    const VARIANT& inner = *src.pvarVal;
    if ((inner.vt & VT_BYREF) || !valid_variant_type(inner.vt)) return E_INVALIDARG;
    view = inner;
    return S_OK;
  }
  view.vt = base;
  if (base & VT_ARRAY) {
    view.parray = *src.pparray;
    return S_OK;
  }
  switch (base) {
    case VT_I1:
      view.cVal = *src.pcVal;
      break;
    case VT_I2:
      view.iVal = *src.piVal;
      break;
    case VT_I4:
      view.lVal = *src.plVal;
      break;
    case VT_INT:
      view.intVal = *src.pintVal;
      break;
    case VT_I8:
      view.llVal = *src.pllVal;
      break;
    case VT_UI1:
      view.bVal = *src.pbVal;
      break;
    case VT_UI2:
      view.uiVal = *src.puiVal;
      break;
    case VT_UI4:
      view.ulVal = *src.pulVal;
      break;
    case VT_UINT:
      view.uintVal = *src.puintVal;
      break;
    case VT_UI8:
      view.ullVal = *src.pullVal;
      break;
    case VT_R4:
      view.fltVal = *src.pfltVal;
      break;
    case VT_R8:
      view.dblVal = *src.pdblVal;
      break;
    case VT_CY:
      view.cyVal = *src.pcyVal;
      break;
    case VT_DATE:
      view.date = *src.pdate;
      break;
    case VT_BSTR:
      view.bstrVal = *src.pbstrVal;
      break;
    case VT_DISPATCH:
      view.pdispVal = *src.ppdispVal;
      break;
    case VT_UNKNOWN:
      view.punkVal = *src.ppunkVal;
      break;
    case VT_ERROR:
      view.scode = *src.pscode;
      break;
    case VT_BOOL:
      view.boolVal = *src.pboolVal;
      break;
    case VT_DECIMAL:
      view.decVal = *src.pdecVal;
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

HRESULT coerce(const VARIANT& src, VARIANT& out, LCID lcid, unsigned short flags, VARTYPE vt);

// An object where a value is expected is read through its default member, as automation does.
HRESULT coerce_object(const VARIANT& src, VARIANT& out, LCID lcid, unsigned short flags,
                      VARTYPE vt) {
  if (src.vt != VT_DISPATCH || !src.pdispVal || (flags & VARIANT_NOVALUEPROP))
    return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = src.pdispVal->Invoke(DISPID_VALUE, GUID_NULL, lcid, DISPATCH_PROPERTYGET, &none,
                                    &value, nullptr, nullptr);
  if (FAILED(hr)) {
    VariantClear(&value);
    return DISP_E_TYPEMISMATCH;
  }
  VARIANT view;
  hr = dereference(value, view);
  // The value is read once: an object that answers with another object is not followed.
  if (SUCCEEDED(hr)) hr = coerce(view, out, lcid, flags | VARIANT_NOVALUEPROP, vt);
  VariantClear(&value);
  return hr;
}

HRESULT read_numeric(const VARIANT& src, VARTYPE target, numeric& n) {
  using kind = numeric::kind;
  switch (src.vt) {
    case VT_EMPTY:
      n.k = kind::integer;
      return S_OK;
    case VT_BOOL:
      n.k = kind::integer;
      n.i = src.boolVal != 0 ? -1 : 0;
      n.boolean = true;
      return S_OK;
    case VT_R4:
      n.k = kind::real;
      n.d = src.fltVal;
      n.single = true;
      return S_OK;
    case VT_R8:
      n.k = kind::real;
      n.d = src.dblVal;
      return S_OK;
    case VT_DATE:
      n.k = kind::real;
      n.d = src.date;
      return S_OK;
    case VT_CY: {
      const i128 v = src.cyVal.int64;
      n.k = kind::decimal;
      n.x = exact_from(v < 0, static_cast<u128>(v < 0 ? -v : v), -4);
      return S_OK;
    }
    case VT_DECIMAL:
      if (src.decVal.scale > kMaxDecimalScale) return E_INVALIDARG;
      n.k = kind::decimal;
      n.x = exact_from_decimal(src.decVal);
      return S_OK;
    case VT_BSTR: {
      const std::u16string_view s(src.bstrVal ? src.bstrVal : u"", SysStringLen(src.bstrVal));
      if (target == VT_BOOL) {
        const std::u16string_view t = trim(s);
        if (equals_ascii_nocase(t, "true") || equals_ascii_nocase(t, "false")) {
          n.k = kind::integer;
          n.i = equals_ascii_nocase(t, "true") ? -1 : 0;
          n.boolean = true;
          return S_OK;
        }
      }
      if (target == VT_DATE) {
        DATE d;
        if (SUCCEEDED(parse_date(s, d))) {
          n.k = kind::real;
          n.d = d;
          return S_OK;
        }
      }
      n.k = kind::decimal;
      return parse_number(s, n.x);
    }
    default:
      if (!is_integer(src.vt)) return DISP_E_TYPEMISMATCH;
      n.k = kind::integer;
      n.i = read_integer(src);
      return S_OK;
  }
}

HRESULT to_single(const numeric& n, float& out) {
  switch (n.k) {
    case numeric::kind::integer:
      out = static_cast<float>(n.i);
      return S_OK;
    case numeric::kind::decimal:
      return exact_to_real(n.x, out);
    case numeric::kind::real:
      break;
  }
  // Beyond FLT_MAX by half a unit or more rounds to infinity.
  constexpr double kLimit = 3.4028235677973366e38;
  if (std::isfinite(n.d) && std::fabs(n.d) >= kLimit) return DISP_E_OVERFLOW;
  if (std::isfinite(n.d) && std::fabs(n.d) > std::numeric_limits<float>::max()) {
    out = std::copysign(std::numeric_limits<float>::max(), static_cast<float>(n.d > 0 ? 1 : -1));
    return S_OK;
  }
  out = static_cast<float>(n.d);
  return S_OK;
}

HRESULT to_double(const numeric& n, double& out) {
  switch (n.k) {
    case numeric::kind::integer:
      out = static_cast<double>(n.i);
      return S_OK;
    case numeric::kind::real:
      out = n.d;
      return S_OK;
    case numeric::kind::decimal:
      return exact_to_real(n.x, out);
  }
  return E_UNEXPECTED;
}

HRESULT store_numeric(const numeric& n, VARTYPE vt, VARIANT& out) {
  using kind = numeric::kind;
  if (is_integer(vt)) {
    i128 lo, hi, v = 0;
    integer_range(vt, lo, hi);
    switch (n.k) {
      case kind::integer:
        v = n.i;
        // True is all bits set, also in an unsigned type.
        if (n.boolean && v == -1 && is_unsigned(vt)) v = hi;
        break;
      case kind::real: {
        const double r = round_half_even(n.d);
        if (!(std::fabs(r) < 1e38)) return DISP_E_OVERFLOW;
        v = static_cast<i128>(r);
        break;
      }
      case kind::decimal: {
        auto m = round_scaled(n.x, 0);
        if (!m) return DISP_E_OVERFLOW;
        v = n.x.neg ? -static_cast<i128>(*m) : static_cast<i128>(*m);
        break;
      }
    }
    if (v < lo || v > hi) return DISP_E_OVERFLOW;
    store_integer(out, vt, v);
    return S_OK;
  }
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_BOOL: {
      bool nonzero = n.k == kind::integer ? n.i != 0
                     : n.k == kind::real  ? n.d != 0
                                          : !n.x.digits.empty();
      out.vt = VT_BOOL;
      out.boolVal = nonzero ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    case VT_R4: {
      float f = 0;
      if (FAILED(hr = to_single(n, f))) return hr;
      out.vt = VT_R4;
      out.fltVal = f;
      return S_OK;
    }
    case VT_R8:
    case VT_DATE: {
      double d = 0;
      if (FAILED(hr = to_double(n, d))) return hr;
      if (vt == VT_DATE && !(d > kDateMin - 1.0 && d < kDateMax + 1.0)) return DISP_E_OVERFLOW;
      out.vt = vt;
      out.dblVal = d;
      return S_OK;
    }
    case VT_CY: {
      i128 scaled;
      if (n.k == kind::integer) {
        scaled = n.i * 10000;
      } else {
        exact x;
        if (FAILED(hr = numeric_exact(n, x))) return hr;
        auto m = round_scaled(x, 4);
        if (!m) return DISP_E_OVERFLOW;
        scaled = x.neg ? -static_cast<i128>(*m) : static_cast<i128>(*m);
      }
      if (scaled < INT64_MIN || scaled > INT64_MAX) return DISP_E_OVERFLOW;
      out.vt = VT_CY;
      out.cyVal.int64 = static_cast<LONGLONG>(scaled);
      return S_OK;
    }
    case VT_DECIMAL: {
      exact x;
      if (FAILED(hr = numeric_exact(n, x))) return hr;
      DECIMAL d;
      if (FAILED(hr = exact_to_decimal(x, d))) return hr;
      out.vt = VT_DECIMAL;
      out.decVal = d;
      return S_OK;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
}

HRESULT to_text(const VARIANT& src, VARIANT& out, LCID lcid, unsigned short flags) {
  std::string s;
  switch (src.vt) {
    case VT_EMPTY:
      break;
    case VT_BOOL:
      s = src.boolVal != 0 ? "True" : "False";
      break;
    case VT_R4:
      s = real_text(src.fltVal);
      break;
    case VT_R8:
      s = real_text(src.dblVal);
      break;
    case VT_CY:
      s = currency_text(src.cyVal.int64);
      break;
    case VT_DATE:
      if (HRESULT hr = date_text(src.date, s); FAILED(hr)) return hr;
      break;
    case VT_DECIMAL:
      if (src.decVal.scale > kMaxDecimalScale) return E_INVALIDARG;
      s = kn::decimal_text(src.decVal);
      break;
    case VT_DISPATCH:
      return coerce_object(src, out, lcid, flags, VT_BSTR);
    default:
      if (!is_integer(src.vt)) return DISP_E_TYPEMISMATCH;
      s = integer_text(read_integer(src));
      break;
  }
  // Every text made here is ASCII.
  BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(s.size()));
  if (!b) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < s.size(); ++i) b[i] = static_cast<OLECHAR>(s[i]);
  out.vt = VT_BSTR;
  out.bstrVal = b;
  return S_OK;
}

HRESULT to_interface(const VARIANT& src, VARIANT& out, VARTYPE vt) {
  IUnknown* p = nullptr;
  if (src.vt == VT_EMPTY) {
    // An empty value is a null object.
  } else if (src.vt == VT_UNKNOWN || src.vt == VT_DISPATCH) {
    IUnknown* from = src.vt == VT_UNKNOWN ? src.punkVal : src.pdispVal;
    if (from) {
      void* q = nullptr;
      HRESULT hr = from->QueryInterface(vt == VT_DISPATCH ? IDispatch::iid : IUnknown::iid, &q);
      if (FAILED(hr)) return hr;
      if (!q) return E_NOINTERFACE;
      p = vt == VT_DISPATCH ? static_cast<IUnknown*>(static_cast<IDispatch*>(q))
                            : static_cast<IUnknown*>(q);
    }
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  out.vt = vt;
  if (vt == VT_DISPATCH) {
    out.pdispVal = static_cast<IDispatch*>(p);
  } else {
    out.punkVal = p;
  }
  return S_OK;
}

// Converts the (dereferenced) src into out, which starts empty and owns the result.
HRESULT coerce(const VARIANT& src, VARIANT& out, LCID lcid, unsigned short flags, VARTYPE vt) {
  if (!valid_variant_type(vt) || (vt & VT_BYREF)) return DISP_E_BADVARTYPE;
  if (!valid_variant_type(src.vt)) return DISP_E_BADVARTYPE;
  if (src.vt == vt) return VariantCopy(&out, &src);
  if ((vt & VT_ARRAY) || (src.vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
  switch (vt) {
    case VT_EMPTY:
      return S_OK;
    case VT_NULL:
      if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
      out.vt = VT_NULL;
      return S_OK;
    case VT_ERROR:
      return DISP_E_TYPEMISMATCH;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return to_interface(src, out, vt);
    case VT_BSTR:
      return to_text(src, out, lcid, flags);
    default:
      break;
  }
  if (src.vt == VT_DISPATCH) return coerce_object(src, out, lcid, flags, vt);
  numeric n;
  HRESULT hr = read_numeric(src, vt, n);
  if (FAILED(hr)) return hr;
  return store_numeric(n, vt, out);
}
}  // namespace

// ---- the platform's functions
// --------------------------------------------------------------------

void VariantInit(VARIANT* v) {
  if (v) std::memset(static_cast<void*>(v), 0, sizeof *v);
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (!valid_variant_type(v->vt)) return DISP_E_BADVARTYPE;
  if ((v->vt & VT_ARRAY) && !(v->vt & VT_BYREF) && v->parray) {
    HRESULT hr = SafeArrayDestroy(v->parray);
    if (FAILED(hr)) return hr;  // locked: the variant keeps its array
  }
  // Empty the variant before releasing, so that a release that reaches back here sees nothing.
  const VARIANT old = *v;
  VariantInit(v);
  if (old.vt == VT_BSTR) {
    SysFreeString(old.bstrVal);
  } else if (old.vt == VT_DISPATCH) {
    if (old.pdispVal) old.pdispVal->Release();
  } else if (old.vt == VT_UNKNOWN) {
    if (old.punkVal) old.punkVal->Release();
  }
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
  if (!dst || !src) return E_INVALIDARG;
  if (!valid_variant_type(src->vt)) return DISP_E_BADVARTYPE;
  if (dst == src) return S_OK;
  VARIANT copy = *src;
  if (!(copy.vt & VT_BYREF)) {
    if (copy.vt & VT_ARRAY) {
      if (src->parray) {
        copy.parray = nullptr;
        if (HRESULT hr = SafeArrayCopy(src->parray, &copy.parray); FAILED(hr)) return hr;
      }
    } else if (copy.vt == VT_BSTR) {
      if (src->bstrVal) {
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                             SysStringByteLen(src->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
      }
    } else if (copy.vt == VT_DISPATCH) {
      if (copy.pdispVal) copy.pdispVal->AddRef();
    } else if (copy.vt == VT_UNKNOWN) {
      if (copy.punkVal) copy.punkVal->AddRef();
    }
  }
  // dst is replaced only once the copy exists, so a failure leaves it as it was.
  if (HRESULT hr = VariantClear(dst); FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *dst = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dst, const VARIANT* src) {
  if (!dst || !src) return E_INVALIDARG;
  VARIANT view;
  if (HRESULT hr = dereference(*src, view); FAILED(hr)) return hr;
  if (dst == src) {
    if (!(src->vt & VT_BYREF)) return S_OK;
    // Copy out of the referenced storage before dst (== src) is overwritten.
    VARIANT copy;
    VariantInit(&copy);
    if (HRESULT hr = VariantCopy(&copy, &view); FAILED(hr)) return hr;
    *dst = copy;  // a VT_BYREF variant owns nothing, so nothing is lost
    return S_OK;
  }
  return VariantCopy(dst, &view);
}

HRESULT VariantChangeTypeEx(VARIANT* dst, const VARIANT* src, LCID lcid, unsigned short flags,
                            VARTYPE vt) {
  if (!dst || !src) return E_INVALIDARG;
  VARIANT view;
  if (HRESULT hr = dereference(*src, view); FAILED(hr)) return hr;
  VARIANT result;
  VariantInit(&result);
  if (HRESULT hr = coerce(view, result, lcid, flags, vt); FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  if (HRESULT hr = VariantClear(dst); FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dst = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, unsigned short flags, VARTYPE vt) {
  return VariantChangeTypeEx(dst, src, LOCALE_USER_DEFAULT, flags, vt);
}

HRESULT VarDecFromI8(LONGLONG v, DECIMAL* out) {
  if (!out) return E_INVALIDARG;
  *out = DECIMAL{};
  out->sign = v < 0 ? DECIMAL_NEG : 0;
  out->Lo64 = v < 0 ? 0 - static_cast<ULONGLONG>(v) : static_cast<ULONGLONG>(v);
  return S_OK;
}

HRESULT VarDecFromUI8(ULONGLONG v, DECIMAL* out) {
  if (!out) return E_INVALIDARG;
  *out = DECIMAL{};
  out->Lo64 = v;
  return S_OK;
}

HRESULT VarBstrFromDec(const DECIMAL* d, LCID, ULONG, BSTR* out) {
  if (!d || !out) return E_INVALIDARG;
  *out = nullptr;
  if (d->scale > kMaxDecimalScale) return E_INVALIDARG;
  const std::string s = kn::decimal_text(*d);
  BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(s.size()));
  if (!b) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < s.size(); ++i) b[i] = static_cast<OLECHAR>(s[i]);
  *out = b;
  return S_OK;
}

namespace kn {
std::string decimal_text(const DECIMAL& d) {
  const u128 m = decimal_mantissa(d);
  std::string digits = u128_text(m);
  const std::size_t scale = d.scale;
  if (scale > 0) {
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    digits.insert(digits.size() - scale, 1, '.');
  }
  if ((d.sign & DECIMAL_NEG) && m != 0) digits.insert(0, 1, '-');
  return digits;
}

namespace {
void check_copy(HRESULT hr) {
  if (FAILED(hr)) throw hresult_error(hr);
}
}  // namespace

variant::variant(const variant& o) {
  VariantInit(this);
  check_copy(VariantCopy(this, &o));
}

variant::variant(variant&& o) noexcept {
  std::memcpy(static_cast<VARIANT*>(this), static_cast<const VARIANT*>(&o), sizeof(VARIANT));
  VariantInit(&o);
}

variant::variant(const VARIANT& o) {
  VariantInit(this);
  check_copy(VariantCopy(this, &o));
}

variant& variant::operator=(const variant& o) {
  if (this != &o) check_copy(VariantCopy(this, &o));
  return *this;
}

variant& variant::operator=(variant&& o) noexcept {
  if (this != &o) {
    VariantClear(this);
    std::memcpy(static_cast<VARIANT*>(this), static_cast<const VARIANT*>(&o), sizeof(VARIANT));
    VariantInit(&o);
  }
  return *this;
}

variant::variant(LONG v) noexcept {
  VariantInit(this);
  vt = VT_I4;
  lVal = v;
}

variant::variant(SHORT v) noexcept {
  VariantInit(this);
  vt = VT_I2;
  iVal = v;
}

variant::variant(double v) noexcept {
  VariantInit(this);
  vt = VT_R8;
  dblVal = v;
}

variant::variant(VARIANT_BOOL v) noexcept {
  VariantInit(this);
  vt = VT_BOOL;
  boolVal = v != VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
}

variant::variant(BYTE v) noexcept {
  VariantInit(this);
  vt = VT_UI1;
  bVal = v;
}

variant::variant(LONGLONG v) noexcept {
  VariantInit(this);
  vt = VT_I8;
  llVal = v;
}

variant::variant(ULONGLONG v) noexcept {
  VariantInit(this);
  vt = VT_UI8;
  ullVal = v;
}

variant::variant(const char* utf8) {
  VariantInit(this);
  vt = VT_BSTR;
  bstrVal = utf8 ? bstr(std::string_view(utf8)).detach() : nullptr;
}

variant::variant(const std::string& utf8) {
  VariantInit(this);
  vt = VT_BSTR;
  bstrVal = bstr(std::string_view(utf8)).detach();
}

variant::variant(std::u16string_view s) {
  VariantInit(this);
  vt = VT_BSTR;
  bstrVal = bstr(s).detach();
}

variant::variant(const OLECHAR* s) {
  VariantInit(this);
  vt = VT_BSTR;
  bstrVal = s ? bstr(std::u16string_view(s)).detach() : nullptr;
}

variant::variant(bstr&& s) noexcept {
  VariantInit(this);
  vt = VT_BSTR;
  bstrVal = s.detach();
}

variant::variant(IDispatch* p) noexcept {
  VariantInit(this);
  vt = VT_DISPATCH;
  pdispVal = p;
  if (p) p->AddRef();
}

variant::variant(IUnknown* p) noexcept {
  VariantInit(this);
  vt = VT_UNKNOWN;
  punkVal = p;
  if (p) p->AddRef();
}

variant variant::error(SCODE sc) noexcept {
  variant v;
  v.vt = VT_ERROR;
  v.scode = sc;
  return v;
}

variant variant::attach(VARIANT& v) noexcept {
  variant r;
  std::memcpy(static_cast<VARIANT*>(&r), &v, sizeof(VARIANT));
  VariantInit(&v);
  return r;
}

void variant::detach(VARIANT* dst) noexcept {
  std::memcpy(dst, static_cast<VARIANT*>(this), sizeof(VARIANT));
  VariantInit(this);
}

void variant::change_type(VARTYPE to) {
  if (HRESULT hr = VariantChangeType(this, this, 0, to); FAILED(hr)) throw hresult_error(hr);
}
}  // namespace kn
