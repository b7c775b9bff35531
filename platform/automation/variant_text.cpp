// Numbers and dates as text, as automation writes and reads them.
#include "platform/automation/variant_internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/automation/hresult.h"
#include "platform/automation/variant.h"

namespace kn::detail {
// Writes the digits least significant first and then reverses them. 40 bytes hold the 39 digits of
// the largest u128, and the do-while makes zero come out as "0".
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

// A zero magnitude leaves the default exact: empty digits, no sign and exponent 0. Zero built here
// therefore carries neither sign nor scale.
exact exact_from(bool neg, u128 mag, long long exp10) {
  exact x;
  if (mag != 0) {
    x.neg = neg;
    x.digits = u128_text(mag);
    x.exp10 = exp10;
  }
  return x;
}

// Joins the 32 high bits and the 64 low bits into the 96-bit unscaled value; scale and sign stay
// in the DECIMAL and are read separately.
u128 decimal_mantissa(const DECIMAL& d) {
  return (u128{d.Hi32} << 64) | d.Lo64;
}

namespace {
bool is_blank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}
}  // namespace

// Strips the six ASCII blanks that is_blank accepts from both ends; text that is all blanks yields
// an empty view.
std::u16string_view trim(std::u16string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

namespace {
bool is_digit(char16_t c) {
  return c >= u'0' && c <= u'9';
}
}  // namespace

// Only s is folded to lower case, so word must be passed in lower case. Lengths must match
// exactly, so "pm " does not equal "pm".
bool equals_ascii_nocase(std::u16string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<char16_t>(word[i])) return false;
  }
  return true;
}

// out is reset first, so every error return leaves zero behind. A sign may come before either the
// radix form or the decimal form.
HRESULT parse_number(std::u16string_view text, exact& out) {
  out = exact{};
  std::u16string_view s = trim(text);
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) neg = s[i++] == u'-';
  // The radix form needs "&" plus at least one more character. A lone "&" falls through to the
  // decimal scan and fails there for lack of digits.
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
      // Before this step v was at most UINT64_MAX, so v * 16 + 15 still fits in u128 and the test
      // catches every overflow.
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
    // The sign applies to the magnitude, so "-&HFF" reads -255; hex text gets no two's-complement
    // reading.
    out = exact_from(neg, v, 0);
    return S_OK;
  }

  std::string digits;
  long long exp10 = 0;
  bool any_digit = false;
  // Every fraction digit lowers exp10 even when it is a dropped leading zero, and trailing zeros
  // are kept. So "0.05" gives digits "5" with exp10 -2, and "1.50" gives "150" with -2.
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
  // The decimal point is optional, and "5." and ".5" both pass because any_digit counts digits on
  // either side. For example, "-1,234.5E2" gives digits "12345", exp10 -1 + 2 = 1, and neg.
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

// Negative values are written as "-" followed by the digits of the magnitude.
std::string integer_text(i128 v) {
  if (v < 0) return "-" + u128_text(static_cast<u128>(-v));
  return u128_text(static_cast<u128>(v));
}

// std::to_chars without a format gives the shortest text that round-trips. Zero returns early, so
// -0 also prints "0". The exponent letter is upper-cased, so "1e+20" becomes "1E+20".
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
// The template is defined only in this file, so these two explicit instantiations are the only
// types callers can use.
template std::string real_text(float v);
template std::string real_text(double v);

// Currency is a count of ten-thousandths: 12345 gives "1.2345", 15000 gives "1.5" and 20000 gives
// "2". The magnitude is negated in i128 so that the most negative LONGLONG still fits.
std::string currency_text(LONGLONG v) {
  const bool neg = v < 0;
  u128 mag = neg ? static_cast<u128>(-static_cast<i128>(v)) : static_cast<u128>(v);
  std::string s = u128_text(mag / 10000);
  unsigned frac = static_cast<unsigned>(mag % 10000);
  if (frac != 0) {
    // Always four zero-padded fraction digits before trailing zeros are dropped; frac 50 gives
    // ".0050", then ".005".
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

namespace {
constexpr long long kEpochShift = -25569;  // days from 1970-01-01 to 1899-12-30

// Counts days from 1970-01-01 in the proleptic Gregorian calendar, starting each year in March so
// the leap day falls last, in 400-year eras of 146097 days. Subtracting kEpochShift turns
// 1899-12-30 into DATE day 0.
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Inverse of days_from_civil: splits a 1970-based day count into year, month 1..12 and day.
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
  // m must be 1..12; parse_date checks the month before calling.
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}
}  // namespace

HRESULT date_text(DATE value, std::string& out) {
  // The negated test also rejects NaN. The bounds are one day wider than kDateMin and kDateMax, so
  // the fraction of the last day on either side passes.
  if (!(value > kDateMin - 1.0 && value < kDateMax + 1.0)) return DISP_E_OVERFLOW;
  // The whole part is the day, and the fraction, taken as an absolute value, is the time counted
  // forward. So -1.25 is 1899-12-29 at 06:00.
  double whole = std::trunc(value);
  long long day = static_cast<long long>(whole);
  long long seconds = std::llround(std::fabs(value - whole) * 86400.0);
  // Rounding can reach 86400 seconds, for example 23:59:59.6; that becomes midnight with the day
  // number one higher.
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
  // Hours 0 and 12 print as 12: hour 0 is "12:00:00 AM" and hour 13 is "1:00:00 PM".
  std::snprintf(time, sizeof time, "%lld:%02lld:%02lld %s", h % 12 == 0 ? 12 : h % 12,
                seconds / 60 % 60, seconds % 60, h < 12 ? "AM" : "PM");
  // 1.0 gives "12/31/1899", 0.5 gives "12:00:00 PM", 0.0 gives "12:00:00 AM" because day 0 prints
  // the time, and 1.5 gives both.
  if (seconds == 0 && day != 0) {
    out = date;
  } else if (day == 0) {
    out = time;
  } else {
    out = date + " " + time;
  }
  return S_OK;
}

namespace {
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
    // A digit beyond max_digits makes the field invalid rather than splitting it, so "12345" with
    // max 4 fails. *count is set even on that failure.
    if (i < s.size() && is_digit(s[i])) return -1;  // too many digits
    return n == 0 ? -1 : v;
  }
};
}  // namespace

HRESULT parse_date(std::u16string_view text, DATE& out) {
  cursor c{trim(text)};
  if (c.done()) return DISP_E_TYPEMISMATCH;
  bool have_date = false;
  // The defaults are DATE day 0, so text that holds only a time yields just the fraction of a day.
  long long y = 1899;
  unsigned mo = 12, d = 30;
  const std::size_t start = c.i;
  int n1digits = 0;
  long long n1 = c.number(4, &n1digits);
  if (n1 < 0) return DISP_E_TYPEMISMATCH;
  // The dash form is taken only when the first field has exactly four digits. The slash form is
  // taken only when it has one or two digits.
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
    // Two-digit years are windowed: 29 becomes 2029 and 30 becomes 1930. A three-digit "099" stays
    // 99 and fails the year check below.
    if (ydigits <= 2) yy += yy < 30 ? 2000 : 1900;
    y = yy, mo = static_cast<unsigned>(n1), d = static_cast<unsigned>(dd);
    have_date = true;
  } else {
    // Rewinds so that the first number is read again as the hour.
    c.i = start;  // a time alone
  }
  if (have_date) {
    // The check covers both date forms; February 29 passes only in a leap year.
    if (y < 100 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo))
      return DISP_E_TYPEMISMATCH;
  }
  long long seconds = 0;
  bool have_time = false;
  if (have_date && !c.done()) {
    const std::size_t before = c.i;
    c.blanks();
    // After a date, a time must follow at least one blank or a single "T". A separator with
    // nothing after it fails.
    if (c.i == before && !c.eat(u'T')) return DISP_E_TYPEMISMATCH;
    if (c.done()) return DISP_E_TYPEMISMATCH;
  }
  if (!c.done()) {
    long long h = c.number(2);
    if (h < 0 || !c.eat(u':')) return DISP_E_TYPEMISMATCH;
    int mdigits = 0;
    long long mi = c.number(2, &mdigits);
    // The hour has one or two digits; minutes and seconds need exactly two digits and at most 59.
    if (mi < 0 || mdigits != 2 || mi > 59) return DISP_E_TYPEMISMATCH;
    long long se = 0;
    if (c.eat(u':')) {
      int sdigits = 0;
      se = c.number(2, &sdigits);
      if (se < 0 || sdigits != 2 || se > 59) return DISP_E_TYPEMISMATCH;
    }
    c.blanks();
    std::u16string_view rest = c.s.substr(c.i);
    // AM/PM must be all that remains after blanks. "3:05 pm" gives hour 15 and "12:00 AM" gives
    // hour 0; without AM/PM the hour must be at most 23.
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
  // The fraction is subtracted for negative days, matching date_text: the day before day 0 at
  // 06:00 gives -1.25.
  out = day < 0 ? static_cast<double>(day) - frac : static_cast<double>(day) + frac;
  return S_OK;
}
}  // namespace kn::detail

namespace kn {
// Pads with zeros so at least one digit precedes the point: mantissa 5 at scale 3 becomes "0005",
// then "0.005". Trailing zeros are kept, so 150 at scale 2 is "1.50". Zero prints without a sign.
std::string decimal_text(const DECIMAL& d) {
  const detail::u128 m = detail::decimal_mantissa(d);
  std::string digits = detail::u128_text(m);
  const std::size_t scale = d.scale;
  if (scale > 0) {
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    digits.insert(digits.size() - scale, 1, '.');
  }
  if ((d.sign & DECIMAL_NEG) && m != 0) digits.insert(0, 1, '-');
  return digits;
}
}  // namespace kn

// Locale and flags are ignored: the text always uses "." and no grouping. Its ASCII characters are
// widened one by one into a BSTR allocated to the exact length.
HRESULT VarBstrFromDec(const DECIMAL* d, LCID, ULONG, BSTR* out) {
  if (!d || !out) return E_INVALIDARG;
  *out = nullptr;
  if (d->scale > kn::detail::kMaxDecimalScale) return E_INVALIDARG;
  const std::string s = kn::decimal_text(*d);
  BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(s.size()));
  if (!b) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < s.size(); ++i) b[i] = static_cast<OLECHAR>(s[i]);
  *out = b;
  return S_OK;
}
