// VariantChangeType: conversions between the value types as automation makes them.
#include "platform/automation/variant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/automation/hresult.h"
#include "platform/automation/interfaces.h"
#include "platform/automation/ownership.h"
#include "platform/automation/variant_internal.h"

namespace {
using namespace kn::detail;

// The integer types that read_integer, store_integer and integer_range handle; VT_BOOL is not
// among them and is read as a number separately.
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

// Inclusive range of each integer type in 128 bits, so that any source value, even UINT64_MAX or a
// rounded double, compares without overflow; the default case is VT_UI8's range.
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

// Widens any integer member to i128 with its sign; VT_I1 goes through signed char because CHAR is
// plain char. Non-integer types read as 0.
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

// Truncates x to the target's width; store_numeric checks the range against integer_range before
// calling this.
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

// The magnitude is negated in i128, so INT64_MIN, or any other 64-bit value, negates without
// overflow.
exact exact_from_integer(i128 v) {
  return v < 0 ? exact_from(true, static_cast<u128>(-v), 0)
               : exact_from(false, static_cast<u128>(v), 0);
}

// |x| x 10^s rounded half to even; nothing when the result has more than kMaxDigits digits.
std::optional<u128> round_scaled(const exact& x, int s) {
  if (x.digits.empty()) return u128{0};
  const auto len = static_cast<long long>(x.digits.size());
  // Digits times 10^exp10 is the value; with digits "125", exp10 -2 (1.25) and s = 1, shift is -1,
  // keep 2, m 12, the next digit '5' with nothing after it and m even, so the result is 12 (1.2).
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
  // keep == 0 still rounds: 0.7 at s = 0 has keep 0, m 0 and first digit '7', so it gives 1.
  const long long keep = len + shift;
  if (keep > kMaxDigits) return std::nullopt;
  if (keep < 0) return u128{0};  // below a tenth of the last kept place
  u128 m = leading(keep);
  const char first = x.digits[keep];
  bool sticky = false;
  for (long long i = keep + 1; i < len && !sticky; ++i) sticky = x.digits[i] != '0';
  // Half to even: above half rounds up, exactly half only when m is odd; 1.35 at s = 1 gives 14.
  if (first > '5' || (first == '5' && (sticky || (m & 1) != 0))) ++m;
  return m;
}

// Correctly rounded binary value of x; DISP_E_OVERFLOW when it exceeds the type's range.
template <class T>
HRESULT exact_to_real(const exact& x, T& out) {
  out = 0;
  if (x.digits.empty()) return S_OK;
  // magnitude is the count of places before the point; beyond 400 either way the value is far
  // outside double's range, so the text handed to from_chars stays short.
  const long long magnitude = static_cast<long long>(x.digits.size()) + x.exp10;
  if (magnitude > 400) return DISP_E_OVERFLOW;
  if (magnitude < -400) return S_OK;
  std::string text = x.digits;
  text += 'e';
  text += std::to_string(x.exp10);
  T v{};
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars reports result_out_of_range for overflow and underflow alike; a positive magnitude
  // means the value is at least 1, so overflow, otherwise it is too small and becomes zero.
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
  // Starts at the scale that keeps every fractional digit, capped at kMaxDecimalScale, and lowers
  // it one place at a time until the rounded mantissa fits in 96 bits; 1.5 fits at scale 1 at
  // once.
  int s = x.exp10 < 0 ? static_cast<int>(std::min<long long>(-x.exp10, kMaxDecimalScale)) : 0;
  const u128 limit = u128{1} << 96;
  for (;; --s) {
    auto m = round_scaled(x, s);
    if (m && *m < limit) {
      out.scale = static_cast<BYTE>(s);
      // A value that rounds to zero is stored without the negative sign.
      out.sign = (x.neg && *m != 0) ? DECIMAL_NEG : 0;
      out.Hi32 = static_cast<ULONG>(*m >> 64);
      out.Lo64 = static_cast<ULONGLONG>(*m);
      return S_OK;
    }
    // At scale 0 even the rounded integer part does not fit in 96 bits.
    if (s == 0) return DISP_E_OVERFLOW;
  }
}

exact exact_from_decimal(const DECIMAL& d) {
  return exact_from((d.sign & DECIMAL_NEG) != 0, decimal_mantissa(d),
                    -static_cast<long long>(d.scale));
}

// A numeric source value in the form that keeps it exact.
struct numeric {
  enum class kind { integer, real, decimal } k = kind::integer;
  i128 i = 0;
  double d = 0;
  // boolean marks a value from VT_BOOL or from "True"/"False" text, so store_numeric can map -1 to
  // all bits set in an unsigned target.
  bool single = false;  // d came from VT_R4: its shortest text is the float's
  bool boolean = false;
  exact x;
};

// The shortest text that reads back as the same value, taken as exact: a decimal or currency
// receives what the user sees, not the binary expansion.
HRESULT exact_from_real(const numeric& n, exact& out) {
  // Scientific form keeps a large double short ("1e+300" rather than 301 digits); with single the
  // float's shortest text is used, so 0.1f becomes exactly 0.1 and not its longer double
  // expansion.
  if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
  char buf[64];
  auto r = n.single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(n.d),
                                    std::chars_format::scientific)
                    : std::to_chars(buf, buf + sizeof buf, n.d, std::chars_format::scientific);
  // to_chars writes ASCII, so widening each char to char16_t gives text parse_number can read.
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

// 2.5 floors to 2 with diff 0.5 and even r, so stays 2; 3.5 becomes 4; -2.5 floors to -3, fmod
// gives -1, so it becomes -2.
double round_half_even(double d) {
  double r = std::floor(d);
  const double diff = d - r;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  return r;
}

// Declared ahead because coerce_object and coerce call each other.
HRESULT coerce(const VARIANT& src, VARIANT& out, LCID lcid, unsigned short flags, VARTYPE vt);

// An object where a value is expected is read through its default member, as automation does.
HRESULT coerce_object(const VARIANT& src, VARIANT& out, LCID lcid, unsigned short flags,
                      VARTYPE vt) {
  // Only a non-null object is read; VARIANT_NOVALUEPROP or any other source type makes it a type
  // mismatch.
  if (src.vt != VT_DISPATCH || !src.pdispVal || (flags & VARIANT_NOVALUEPROP))
    return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  // The default member is read as a property get with no arguments; any failure of that call is
  // reported as a mismatch, not as its own code.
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
  // value owns the result and is cleared whether or not the coercion succeeded; view is only read
  // from.
  VariantClear(&value);
  return hr;
}

HRESULT read_numeric(const VARIANT& src, VARTYPE target, numeric& n) {
  using kind = numeric::kind;
  // target steers how text is read: "True"/"False" are accepted only for VT_BOOL and a date is
  // tried only for VT_DATE, before the text falls back to a number.
  switch (src.vt) {
    // Empty reads as integer zero, the defaults of numeric.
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
      // Currency counts ten-thousandths, so 12345 is exactly 1.2345 with exponent -4; the
      // magnitude is taken in i128 so INT64_MIN negates without overflow.
      n.x = exact_from(v < 0, static_cast<u128>(v < 0 ? -v : v), -4);
      return S_OK;
    }
    case VT_DECIMAL:
      if (src.decVal.scale > kMaxDecimalScale) return E_INVALIDARG;
      n.k = kind::decimal;
      n.x = exact_from_decimal(src.decVal);
      return S_OK;
    case VT_BSTR: {
      // A null BSTR reads as empty text; the view takes SysStringLen's length rather than stopping
      // at a null character.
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
      // Any other text is read as an exact decimal, so "0.1" keeps its digits for a decimal or
      // currency target.
      n.k = kind::decimal;
      return parse_number(s, n.x);
    }
    default:
      // Remaining types such as VT_NULL, VT_ERROR and VT_UNKNOWN are mismatches; integer types are
      // read widened to i128.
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
  // A double above FLT_MAX is outside float's range, so the cast is not relied on; such a value
  // below the limit is stored as FLT_MAX with its sign.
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
        // The rounded double is checked against 1e38, within i128's range, before the cast; NaN
        // and infinities fail the test too. The type's own range is checked below.
        if (!(std::fabs(r) < 1e38)) return DISP_E_OVERFLOW;
        v = static_cast<i128>(r);
        break;
      }
      case kind::decimal: {
        // Rounded at scale 0; a mantissa with too many digits for round_scaled overflows every
        // integer type.
        auto m = round_scaled(n.x, 0);
        if (!m) return DISP_E_OVERFLOW;
        v = n.x.neg ? -static_cast<i128>(*m) : static_cast<i128>(*m);
        break;
      }
    }
    // One range check for all three sources: 300 to VT_UI1, or -1 not from a boolean to VT_UI4, is
    // DISP_E_OVERFLOW.
    if (v < lo || v > hi) return DISP_E_OVERFLOW;
    store_integer(out, vt, v);
    return S_OK;
  }
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_BOOL: {
      // Nonzero is true; an exact decimal with no digits is zero.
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
      // A date up to, but not including, one day outside kDateMin..kDateMax is accepted; NaN fails
      // the test.
      if (vt == VT_DATE && !(d > kDateMin - 1.0 && d < kDateMax + 1.0)) return DISP_E_OVERFLOW;
      out.vt = vt;
      out.dblVal = d;
      return S_OK;
    }
    case VT_CY: {
      i128 scaled;
      if (n.k == kind::integer) {
        // An integer scales by 10000 exactly (5 becomes 50000); i128 holds any 64-bit value times
        // 10000.
        scaled = n.i * 10000;
      } else {
        exact x;
        if (FAILED(hr = numeric_exact(n, x))) return hr;
        // Other sources round to four places: digits 123456 with exp10 -5 give keep 5, m 12345 and
        // next digit '6', so 12346 (1.2346).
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

// Each source type has its own formatter; VT_EMPTY gives an empty BSTR and an object is read
// through its default member as text.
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
      // The query's reference becomes the result's own, so no further AddRef is needed.
      HRESULT hr = from->QueryInterface(vt == VT_DISPATCH ? IDispatch::iid : IUnknown::iid, &q);
      if (FAILED(hr)) return hr;
      // A query that succeeds with a null pointer counts as no interface.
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
  // Both types are checked before anything else, so a bad or by-reference target fails even for a
  // matching source.
  if (!valid_variant_type(vt) || (vt & VT_BYREF)) return DISP_E_BADVARTYPE;
  if (!valid_variant_type(src.vt)) return DISP_E_BADVARTYPE;
  // A matching type is a plain deep copy; none of the conversions below is reached for it.
  if (src.vt == vt) return VariantCopy(&out, &src);
  // Arrays convert only to the identical array type, handled just above.
  if ((vt & VT_ARRAY) || (src.vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
  switch (vt) {
    // Converting to VT_EMPTY leaves out empty.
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
  // An object to any value type other than text is read through its default member; text takes
  // this route inside to_text.
  if (src.vt == VT_DISPATCH) return coerce_object(src, out, lcid, flags, vt);
  numeric n;
  HRESULT hr = read_numeric(src, vt, n);
  if (FAILED(hr)) return hr;
  return store_numeric(n, vt, out);
}
}  // namespace

HRESULT VariantChangeTypeEx(VARIANT* dst, const VARIANT* src, LCID lcid, unsigned short flags,
                            VARTYPE vt) {
  // The conversion is made into a scratch result, and dst is cleared only once it succeeded, so
  // dst may be src and is left untouched on failure.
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
  // Negating in unsigned arithmetic handles INT64_MIN: its magnitude 9223372036854775808 fits in
  // Lo64.
  out->Lo64 = v < 0 ? 0 - static_cast<ULONGLONG>(v) : static_cast<ULONGLONG>(v);
  return S_OK;
}

HRESULT VarDecFromUI8(ULONGLONG v, DECIMAL* out) {
  if (!out) return E_INVALIDARG;
  *out = DECIMAL{};
  // Hi32 and scale stay zero; every 64-bit value fits in Lo64.
  out->Lo64 = v;
  return S_OK;
}
