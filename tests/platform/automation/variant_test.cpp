/*
 * Tests the platform's VARIANT functions (VariantChangeType, VariantCopy, VariantCopyInd,
 * VariantClear and the decimal helpers) and the kn::variant wrapper. Small builders make a variant
 * of each type, some by writing the union member and vt directly. describe turns any result into
 * text, so one table column can hold results of every target type. run converts each row into a
 * fresh empty variant and checks the HRESULT, then on success the type and text, and on failure
 * that the target is still VT_EMPTY. fake_object is a stack IDispatch whose refs field shows the
 * references taken by copies and conversions, and whose DISPID_VALUE property stands for the
 * object in conversions.
 */
#include "platform/automation/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>

#include "platform/automation/safearray.h"
#include "platform/automation/text.h"
#include "platform/com/dispatch.h"
#include "platform/com/error.h"
#include "tests/support/case_table.h"

namespace {
// A counted object that answers IUnknown, and IDispatch when asked to, with a default value.
class fake_object : public IDispatch {
 public:
  // dispatch decides whether QueryInterface answers IDispatch. value is the default property,
  // where VT_EMPTY means there is none.
  explicit fake_object(bool dispatch, kn::variant value = {})
      : dispatch_(dispatch), value_(std::move(value)) {}
  // The out-pointer is cleared first so that a refused interface leaves null behind. Both
  // interfaces give the same this pointer.
  HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
    *ppv = nullptr;
    if (riid == IUnknown::iid || (dispatch_ && riid == IDispatch::iid)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() noexcept override { return ++refs; }
  // Release never deletes, because the object lives on the stack and the tests read refs.
  ULONG Release() noexcept override { return --refs; }
  HRESULT GetTypeInfoCount(UINT* count) noexcept override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return DISP_E_UNKNOWNNAME;
  }
  // Only a property get of DISPID_VALUE with no arguments is answered, which is how a conversion
  // asks for an object's default value. The value is copied into result.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO*, UINT*) noexcept override {
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || params->cArgs != 0)
      return DISP_E_MEMBERNOTFOUND;
    // An empty default value is reported as missing, so converting such an object fails.
    if (value_.vt == VT_EMPTY) return DISP_E_MEMBERNOTFOUND;
    return VariantCopy(result, &value_);
  }
  ULONG refs = 1;

 private:
  bool dispatch_;
  kn::variant value_;
};

kn::variant bstr_value(std::u16string_view s) {
  return kn::variant(s);
}

// Writes all 64 bits of llVal before vt is set, so a narrower type reads the part of those bytes
// its member covers. For example, typed(VT_UI4, 0xFFFFFFFF) gives a UI4 its largest value.
kn::variant typed(VARTYPE vt, std::int64_t bits) {
  kn::variant v;
  v.vt = vt;
  v.llVal = bits;
  return v;
}

kn::variant r8(double d) {
  return kn::variant(d);
}

kn::variant r4(float f) {
  kn::variant v;
  v.vt = VT_R4;
  v.fltVal = f;
  return v;
}

// cy takes the raw scaled integer. Currency is stored times 10,000, so cy(15000) is 1.5 and cy(-1)
// is -0.0001.
kn::variant cy(LONGLONG scaled) {
  kn::variant v;
  v.vt = VT_CY;
  v.cyVal.int64 = scaled;
  return v;
}

// date takes the raw OLE date number, days with the time of day as a fraction. The Dates table
// shows 36526.0 as 1/1/2000.
kn::variant date(double d) {
  kn::variant v;
  v.vt = VT_DATE;
  v.date = d;
  return v;
}

kn::variant boolean(bool b) {
  return kn::variant(b);
}

kn::variant null_value() {
  kn::variant v;
  v.vt = VT_NULL;
  return v;
}

// Text of a coerced value, to compare results of any type in one column of a table.
std::string describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_BSTR:
      // The length comes from the BSTR prefix, so embedded NULs and a null BSTR are both handled.
      return "\"" + kn::to_utf8(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal))) + "\"";
    case VT_DECIMAL:
      return "dec:" + kn::decimal_text(v.decVal);
    case VT_R8:
    case VT_DATE: {
      char buf[64];
      // %.17g and %.9g print enough digits to tell any two doubles or floats apart, so a
      // difference of one bit shows in the text.
      std::snprintf(buf, sizeof buf, "%.17g", v.dblVal);
      return buf;
    }
    case VT_R4: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v.fltVal));
      return buf;
    }
    case VT_CY:
      return "cy:" + std::to_string(v.cyVal.int64);
    case VT_BOOL:
      // Any VT_BOOL other than VARIANT_TRUE or VARIANT_FALSE is flagged, so a conversion that
      // stored 1 for true would not pass as TRUE.
      return v.boolVal == VARIANT_TRUE ? "TRUE" : v.boolVal == VARIANT_FALSE ? "FALSE" : "bad bool";
    case VT_EMPTY:
      return "empty";
    case VT_NULL:
      return "null";
    case VT_I1:
      // char may be unsigned, and the cast keeps -5 from printing as 251.
      return std::to_string(static_cast<signed char>(v.cVal));
    case VT_I2:
      return std::to_string(v.iVal);
    case VT_I4:
      return std::to_string(v.lVal);
    case VT_INT:
      return std::to_string(v.intVal);
    case VT_I8:
      return std::to_string(v.llVal);
    case VT_UI1:
      return std::to_string(v.bVal);
    case VT_UI2:
      return std::to_string(v.uiVal);
    case VT_UI4:
      return std::to_string(v.ulVal);
    case VT_UINT:
      return std::to_string(v.uintVal);
    case VT_UI8:
      return std::to_string(v.ullVal);
    default:
      return "vt " + std::to_string(v.vt);
  }
}

// A conversion case: from, target type, expected result, and describe() of the converted value
// when the result is S_OK.
using conversions = kn::test::table<kn::variant, VARTYPE, HRESULT, std::string>;

void run(const conversions& rows) {
  kn::test::for_each_row(rows, [](const kn::variant& from, VARTYPE to, HRESULT expected_hr,
                                  const std::string& result) {
    kn::variant out;
    HRESULT hr = VariantChangeType(&out, &from, 0, to);
    EXPECT_EQ(hr, expected_hr) << std::hex << hr;
    // The result text is compared only when both sides succeed. For failing rows the last column
    // is unused.
    if (SUCCEEDED(hr) && SUCCEEDED(expected_hr)) {
      EXPECT_EQ(out.vt, to);
      EXPECT_EQ(describe(out), result);
    } else {
      EXPECT_EQ(out.vt, VT_EMPTY);  // a failed conversion leaves the target alone
    }
  });
}

TEST(VariantChangeType, NumbersToText) {
  // Integers of every width, including the 64-bit extremes, print exactly. -0.0 prints as "0", and
  // currency prints its four implied decimals only as far as needed. Empty converts to an empty
  // string, while null and error values have no text form.
  run({
      {__LINE__, kn::variant(LONG{5}), VT_BSTR, S_OK, "\"5\""},
      {__LINE__, kn::variant(LONG{-2147483647 - 1}), VT_BSTR, S_OK, "\"-2147483648\""},
      {__LINE__, kn::variant(std::numeric_limits<LONGLONG>::min()), VT_BSTR, S_OK,
       "\"-9223372036854775808\""},
      {__LINE__, kn::variant(std::numeric_limits<ULONGLONG>::max()), VT_BSTR, S_OK,
       "\"18446744073709551615\""},
      {__LINE__, typed(VT_I1, -5), VT_BSTR, S_OK, "\"-5\""},
      {__LINE__, r8(0.1), VT_BSTR, S_OK, "\"0.1\""},
      {__LINE__, r8(1.0 / 3), VT_BSTR, S_OK, "\"0.3333333333333333\""},
      {__LINE__, r8(1e20), VT_BSTR, S_OK, "\"1E+20\""},
      {__LINE__, r8(-2.5e-7), VT_BSTR, S_OK, "\"-2.5E-07\""},
      {__LINE__, r8(123456.0), VT_BSTR, S_OK, "\"123456\""},
      {__LINE__, r8(-0.0), VT_BSTR, S_OK, "\"0\""},
      {__LINE__, r4(0.1f), VT_BSTR, S_OK, "\"0.1\""},
      {__LINE__, cy(15000), VT_BSTR, S_OK, "\"1.5\""},
      {__LINE__, cy(-1), VT_BSTR, S_OK, "\"-0.0001\""},
      {__LINE__, cy(std::numeric_limits<LONGLONG>::min()), VT_BSTR, S_OK,
       "\"-922337203685477.5808\""},
      {__LINE__, boolean(true), VT_BSTR, S_OK, "\"True\""},
      {__LINE__, boolean(false), VT_BSTR, S_OK, "\"False\""},
      {__LINE__, kn::variant(), VT_BSTR, S_OK, "\"\""},
      {__LINE__, null_value(), VT_BSTR, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, kn::variant::error(E_FAIL), VT_BSTR, DISP_E_TYPEMISMATCH, ""},
  });
}

TEST(VariantChangeType, TextToNumbers) {
  // Spaces and tabs are trimmed. A sign, thousands separators, exponents and &H / &O prefixes are
  // accepted, and fractions round half to even, so 2.5 gives 2 and 3.5 gives 4. The long 2.5...1
  // row gives 3: the digits are weighed beyond what a double holds, since as a double it would be
  // exactly 2.5. Leftover characters, NaN or infinity words, an embedded NUL, a fullwidth digit or
  // a bare prefix are all DISP_E_TYPEMISMATCH.
  run({
      {__LINE__, bstr_value(u"42"), VT_I4, S_OK, "42"},
      {__LINE__, bstr_value(u"  -42\t"), VT_I4, S_OK, "-42"},
      {__LINE__, bstr_value(u"+7"), VT_I2, S_OK, "7"},
      {__LINE__, bstr_value(u"1,000,000"), VT_I4, S_OK, "1000000"},
      {__LINE__, bstr_value(u"1e3"), VT_I4, S_OK, "1000"},
      {__LINE__, bstr_value(u"2.5"), VT_I4, S_OK, "2"},
      {__LINE__, bstr_value(u"3.5"), VT_I4, S_OK, "4"},
      {__LINE__, bstr_value(u"2.5000000000000000000000000000000001"), VT_I4, S_OK, "3"},
      {__LINE__, bstr_value(u"-0.5"), VT_I4, S_OK, "0"},
      {__LINE__, bstr_value(u".5"), VT_R8, S_OK, "0.5"},
      {__LINE__, bstr_value(u"5."), VT_R8, S_OK, "5"},
      {__LINE__, bstr_value(u"&HFF"), VT_UI1, S_OK, "255"},
      {__LINE__, bstr_value(u"&o17"), VT_I4, S_OK, "15"},
      {__LINE__, bstr_value(u"&H100"), VT_UI1, DISP_E_OVERFLOW, ""},
      {__LINE__, bstr_value(u"&H1FFFFFFFFFFFFFFFF"), VT_UI8, DISP_E_OVERFLOW, ""},
      {__LINE__, bstr_value(u"32767"), VT_I2, S_OK, "32767"},
      {__LINE__, bstr_value(u"32768"), VT_I2, DISP_E_OVERFLOW, ""},
      {__LINE__, bstr_value(u"-32768"), VT_I2, S_OK, "-32768"},
      {__LINE__, bstr_value(u"-1"), VT_UI4, DISP_E_OVERFLOW, ""},
      {__LINE__, bstr_value(u"9223372036854775807"), VT_I8, S_OK, "9223372036854775807"},
      {__LINE__, bstr_value(u"9223372036854775808"), VT_I8, DISP_E_OVERFLOW, ""},
      {__LINE__, bstr_value(u"-9223372036854775808"), VT_I8, S_OK, "-9223372036854775808"},
      {__LINE__, bstr_value(u"18446744073709551615"), VT_UI8, S_OK, "18446744073709551615"},
      {__LINE__, bstr_value(u"18446744073709551616"), VT_UI8, DISP_E_OVERFLOW, ""},
      {__LINE__, bstr_value(u"1e400"), VT_R8, DISP_E_OVERFLOW, ""},
      {__LINE__, bstr_value(u"1e999999999999"), VT_I4, DISP_E_OVERFLOW, ""},
      {__LINE__, bstr_value(u"1e-400"), VT_R8, S_OK, "0"},
      {__LINE__, bstr_value(u"3.4028236e38"), VT_R4, DISP_E_OVERFLOW, ""},
      {__LINE__, bstr_value(u"0.1"), VT_R8, S_OK, "0.10000000000000001"},
      {__LINE__, bstr_value(u"0.1"), VT_R4, S_OK, "0.100000001"},
      {__LINE__, bstr_value(u"1.23456"), VT_CY, S_OK, "cy:12346"},
      {__LINE__, bstr_value(u"1.50"), VT_DECIMAL, S_OK, "dec:1.50"},
      {__LINE__, bstr_value(u"-79228162514264337593543950335"), VT_DECIMAL, S_OK,
       "dec:-79228162514264337593543950335"},
      {__LINE__, bstr_value(u"79228162514264337593543950336"), VT_DECIMAL, DISP_E_OVERFLOW, ""},
      {__LINE__, bstr_value(u"0.00000000000000000000000000001"), VT_DECIMAL, S_OK,
       "dec:0.0000000000000000000000000000"},
      {__LINE__, bstr_value(u"-0.000"), VT_DECIMAL, S_OK, "dec:0.000"},
      {__LINE__, bstr_value(u"0e-99999"), VT_DECIMAL, S_OK, "dec:0.0000000000000000000000000000"},
      {__LINE__, bstr_value(u"-7.1e-76"), VT_DECIMAL, S_OK, "dec:0.0000000000000000000000000000"},
      {__LINE__, bstr_value(u""), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"   "), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"12a"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"1 2"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"1e"), VT_R8, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"."), VT_R8, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"-"), VT_R8, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u",1"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"&H"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"&HFG"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"&O8"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"nan"), VT_R8, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"inf"), VT_R8, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"True"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(std::u16string_view(u"1\0", 2)), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"\uFF11"), VT_I4, DISP_E_TYPEMISMATCH, ""},  // fullwidth digit
  });
}

TEST(VariantChangeType, NullBstrIsEmptyText) {
  // A null BSTR reads as empty text, which is neither a number nor a boolean, so both conversions
  // fail.
  kn::variant v;
  v.vt = VT_BSTR;
  v.bstrVal = nullptr;
  kn::variant out;
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&out, &v, 0, VT_BOOL), DISP_E_TYPEMISMATCH);
}

TEST(VariantChangeType, Booleans) {
  // Text matches True or False in any case with spaces trimmed, or else any number, where non-zero
  // means true. Empty is false. True is -1 in every numeric target, so unsigned targets get all
  // bits set and currency gets -1 times 10,000.
  run({
      {__LINE__, bstr_value(u"True"), VT_BOOL, S_OK, "TRUE"},
      {__LINE__, bstr_value(u" false "), VT_BOOL, S_OK, "FALSE"},
      {__LINE__, bstr_value(u"TRUE"), VT_BOOL, S_OK, "TRUE"},
      {__LINE__, bstr_value(u"0"), VT_BOOL, S_OK, "FALSE"},
      {__LINE__, bstr_value(u"-2.5"), VT_BOOL, S_OK, "TRUE"},
      {__LINE__, bstr_value(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, kn::variant(LONG{7}), VT_BOOL, S_OK, "TRUE"},
      {__LINE__, r8(0.0), VT_BOOL, S_OK, "FALSE"},
      {__LINE__, r8(0.25), VT_BOOL, S_OK, "TRUE"},
      {__LINE__, kn::variant(), VT_BOOL, S_OK, "FALSE"},
      {__LINE__, boolean(true), VT_I4, S_OK, "-1"},
      {__LINE__, boolean(true), VT_I2, S_OK, "-1"},
      {__LINE__, boolean(true), VT_R8, S_OK, "-1"},
      {__LINE__, boolean(true), VT_UI1, S_OK, "255"},  // all bits set
      {__LINE__, boolean(true), VT_UI2, S_OK, "65535"},
      {__LINE__, boolean(false), VT_UI1, S_OK, "0"},
      {__LINE__, boolean(true), VT_DECIMAL, S_OK, "dec:-1"},
      {__LINE__, boolean(true), VT_CY, S_OK, "cy:-10000"},
  });
}

TEST(VariantChangeType, DoublesToIntegersRoundHalfToEven) {
  // Ties go to the even neighbour before the range check. 2147483647.5 rounds up to 2147483648 and
  // overflows, while -2147483648.5 rounds to -2147483648 and fits. -0.5 rounds to 0 and fits in an
  // unsigned byte, but -0.6 does not. NaN and infinity count as overflow. 18446744073709549568 is
  // the largest double below 2^64, and a date converts as its number.
  run({
      {__LINE__, r8(2.5), VT_I4, S_OK, "2"},
      {__LINE__, r8(3.5), VT_I4, S_OK, "4"},
      {__LINE__, r8(-2.5), VT_I4, S_OK, "-2"},
      {__LINE__, r8(-3.5), VT_I4, S_OK, "-4"},
      {__LINE__, r8(2.4999999999999996), VT_I4, S_OK, "2"},
      {__LINE__, r8(0.5), VT_UI1, S_OK, "0"},
      {__LINE__, r8(1.5), VT_UI1, S_OK, "2"},
      {__LINE__, r8(-0.5), VT_UI1, S_OK, "0"},
      {__LINE__, r8(-0.6), VT_UI1, DISP_E_OVERFLOW, ""},
      {__LINE__, r8(255.5), VT_UI1, DISP_E_OVERFLOW, ""},
      {__LINE__, r8(2147483647.5), VT_I4, DISP_E_OVERFLOW, ""},
      {__LINE__, r8(-2147483648.5), VT_I4, S_OK, "-2147483648"},
      {__LINE__, r8(9223372036854775807.0), VT_I8, DISP_E_OVERFLOW, ""},  // that is 2^63
      {__LINE__, r8(-9223372036854775808.0), VT_I8, S_OK, "-9223372036854775808"},
      {__LINE__, r8(18446744073709549568.0), VT_UI8, S_OK, "18446744073709549568"},
      {__LINE__, r8(1e300), VT_I8, DISP_E_OVERFLOW, ""},
      {__LINE__, r8(std::nan("")), VT_I4, DISP_E_OVERFLOW, ""},
      {__LINE__, r8(INFINITY), VT_I4, DISP_E_OVERFLOW, ""},
      {__LINE__, r4(126.5f), VT_I1, S_OK, "126"},
      {__LINE__, r4(127.5f), VT_I1, DISP_E_OVERFLOW, ""},
      {__LINE__, date(36526.75), VT_I4, S_OK, "36527"},
  });
}

TEST(VariantChangeType, IntegersAmongThemselves) {
  // Widening keeps the value, and narrowing out of range gives DISP_E_OVERFLOW rather than
  // wrapping. Empty is 0, while null and error values fail. LONGLONG max becomes the double 2^63.
  run({
      {__LINE__, kn::variant(SHORT{-1}), VT_I4, S_OK, "-1"},
      {__LINE__, kn::variant(LONG{-1}), VT_I8, S_OK, "-1"},
      {__LINE__, kn::variant(LONG{-1}), VT_UI1, DISP_E_OVERFLOW, ""},
      {__LINE__, kn::variant(LONG{256}), VT_UI1, DISP_E_OVERFLOW, ""},
      {__LINE__, kn::variant(LONG{255}), VT_UI1, S_OK, "255"},
      {__LINE__, kn::variant(LONG{128}), VT_I1, DISP_E_OVERFLOW, ""},
      {__LINE__, kn::variant(LONG{-128}), VT_I1, S_OK, "-128"},
      {__LINE__, kn::variant(LONG{65535}), VT_UI2, S_OK, "65535"},
      {__LINE__, kn::variant(LONG{40000}), VT_I2, DISP_E_OVERFLOW, ""},
      {__LINE__, kn::variant(LONG{7}), VT_INT, S_OK, "7"},
      {__LINE__, kn::variant(LONG{7}), VT_UINT, S_OK, "7"},
      {__LINE__, typed(VT_UI4, 0xFFFFFFFF), VT_I4, DISP_E_OVERFLOW, ""},
      {__LINE__, kn::variant(std::numeric_limits<ULONGLONG>::max()), VT_I8, DISP_E_OVERFLOW, ""},
      {__LINE__, kn::variant(std::numeric_limits<LONGLONG>::min()), VT_UI8, DISP_E_OVERFLOW, ""},
      {__LINE__, kn::variant(std::numeric_limits<LONGLONG>::max()), VT_R8, S_OK,
       "9.2233720368547758e+18"},
      {__LINE__, kn::variant(), VT_I4, S_OK, "0"},
      {__LINE__, null_value(), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, kn::variant::error(E_FAIL), VT_I4, DISP_E_TYPEMISMATCH, ""},
  });
}

TEST(VariantChangeType, CurrencyDecimalAndFloats) {
  // big is 2^96 - 1 at scale 0, the largest DECIMAL. quarter is 25 at scale 2 with the sign set,
  // i.e. -0.25.
  DECIMAL big{};
  big.Hi32 = 0xFFFFFFFF;
  big.Lo64 = 0xFFFFFFFFFFFFFFFF;
  kn::variant dec_max;
  dec_max.vt = VT_DECIMAL;
  dec_max.decVal = big;
  DECIMAL quarter{};
  quarter.Lo64 = 25;
  quarter.scale = 2;
  quarter.sign = DECIMAL_NEG;
  kn::variant dec_q;
  dec_q.vt = VT_DECIMAL;
  dec_q.decVal = quarter;
  // Currency rounds half to even at the fourth decimal place and overflows past about 9.22e14. A
  // decimal made from a double keeps the short form, so 0.1 gives dec:0.1. -0.25 rounds to 0 as an
  // integer. 16777217 becomes 16777216 because a float holds 24 significant bits.
  run({
      {__LINE__, r8(1.23456), VT_CY, S_OK, "cy:12346"},
      {__LINE__, r8(1.00005), VT_CY, S_OK, "cy:10000"},  // half to even at the fourth place
      {__LINE__, r8(1.00015), VT_CY, S_OK, "cy:10002"},
      {__LINE__, r8(1e15), VT_CY, DISP_E_OVERFLOW, ""},
      {__LINE__, kn::variant(LONG{-3}), VT_CY, S_OK, "cy:-30000"},
      {__LINE__, cy(25000), VT_I4, S_OK, "2"},
      {__LINE__, cy(35000), VT_I4, S_OK, "4"},
      {__LINE__, cy(15000), VT_R8, S_OK, "1.5"},
      {__LINE__, cy(12345), VT_DECIMAL, S_OK, "dec:1.2345"},
      {__LINE__, r8(0.1), VT_DECIMAL, S_OK, "dec:0.1"},
      {__LINE__, r4(0.1f), VT_DECIMAL, S_OK, "dec:0.1"},
      {__LINE__, r8(1e29), VT_DECIMAL, DISP_E_OVERFLOW, ""},
      {__LINE__, r8(std::nan("")), VT_DECIMAL, DISP_E_OVERFLOW, ""},
      {__LINE__, kn::variant(std::numeric_limits<LONGLONG>::min()), VT_DECIMAL, S_OK,
       "dec:-9223372036854775808"},
      {__LINE__, dec_max, VT_BSTR, S_OK, "\"79228162514264337593543950335\""},
      {__LINE__, dec_max, VT_I8, DISP_E_OVERFLOW, ""},
      {__LINE__, dec_max, VT_R8, S_OK, "7.9228162514264338e+28"},
      {__LINE__, dec_q, VT_BSTR, S_OK, "\"-0.25\""},
      {__LINE__, dec_q, VT_I4, S_OK, "0"},
      {__LINE__, dec_q, VT_R4, S_OK, "-0.25"},
      {__LINE__, dec_q, VT_CY, S_OK, "cy:-2500"},
      {__LINE__, r8(1e39), VT_R4, DISP_E_OVERFLOW, ""},
      {__LINE__, r8(3.4028235e38), VT_R4, S_OK, "3.40282347e+38"},
      {__LINE__, r8(1e-50), VT_R4, S_OK, "0"},
      {__LINE__, kn::variant(LONG{16777217}), VT_R4, S_OK, "16777216"},
  });
}

TEST(VariantChangeType, Dates) {
  // Date 0 is midnight of the base day and prints as a time only, while a whole number prints as a
  // date only. For negative dates the fraction counts forward within the day, so -1.25 is
  // 12/29/1899 6:00 AM, not 6:00 PM on 12/28. Two-digit years 99 and 29 give 1999 (36526 - 365 =
  // 36161) and 2029 (47119). Impossible days, months or hours fail, and plain numeric text is read
  // as a date number.
  run({
      {__LINE__, date(36526.0), VT_BSTR, S_OK, "\"1/1/2000\""},
      {__LINE__, date(36526.5), VT_BSTR, S_OK, "\"1/1/2000 12:00:00 PM\""},
      {__LINE__, date(36526.0 + 13.0 / 24 + 5.0 / 1440 + 6.0 / 86400), VT_BSTR, S_OK,
       "\"1/1/2000 1:05:06 PM\""},
      {__LINE__, date(0.25), VT_BSTR, S_OK, "\"6:00:00 AM\""},
      {__LINE__, date(0.0), VT_BSTR, S_OK, "\"12:00:00 AM\""},
      {__LINE__, date(-1.25), VT_BSTR, S_OK, "\"12/29/1899 6:00:00 AM\""},
      {__LINE__, date(2958465.0), VT_BSTR, S_OK, "\"12/31/9999\""},
      {__LINE__, date(-657434.0), VT_BSTR, S_OK, "\"1/1/100\""},
      {__LINE__, date(3e6), VT_BSTR, DISP_E_OVERFLOW, ""},
      {__LINE__, bstr_value(u"2000-01-01"), VT_DATE, S_OK, "36526"},
      {__LINE__, bstr_value(u"1/1/2000 12:00 PM"), VT_DATE, S_OK, "36526.5"},
      {__LINE__, bstr_value(u"2000-01-01T18:00:00"), VT_DATE, S_OK, "36526.75"},
      {__LINE__, bstr_value(u"6:00:00 AM"), VT_DATE, S_OK, "0.25"},
      {__LINE__, bstr_value(u"12/29/1899 06:00"), VT_DATE, S_OK, "-1.25"},
      {__LINE__, bstr_value(u"1/1/100"), VT_DATE, S_OK, "-657434"},
      {__LINE__, bstr_value(u"1/1/99"), VT_DATE, S_OK, "36161"},
      {__LINE__, bstr_value(u"1/1/29"), VT_DATE, S_OK, "47119"},
      {__LINE__, bstr_value(u"1/1/99999"), VT_DATE, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"2/29/2001"), VT_DATE, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"13/1/2000"), VT_DATE, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"1/1/2000 25:00"), VT_DATE, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"1/1/2000 13:00 PM"), VT_DATE, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"yesterday"), VT_DATE, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, bstr_value(u"36526.5"), VT_DATE, S_OK, "36526.5"},
      {__LINE__, r8(1e7), VT_DATE, DISP_E_OVERFLOW, ""},
      {__LINE__, kn::variant(LONG{2}), VT_DATE, S_OK, "2"},
  });
}

TEST(VariantChangeType, DoublesRoundTripThroughText) {
  // The fixed seed keeps the sample the same on every run. Random bit patterns reach every
  // exponent.
  std::mt19937_64 gen(12345);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = gen();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // NaN and infinity have no text form. Zero is left out because -0.0 prints as "0".
    if (!std::isfinite(d) || d == 0) continue;
    kn::variant v(d);
    // Source and target are the same variant. The text must carry enough digits for the exact
    // double to come back.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_R8), S_OK) << describe(v);
    ASSERT_EQ(v.dblVal, d);
    // bits >> 40 is a 24-bit integer, which is exact in a float. Scaling it by 1e-3f gives a float
    // with a fractional part.
    float f = static_cast<float>(bits >> 40) * 1e-3f;
    kn::variant w = r4(f);
    ASSERT_EQ(VariantChangeType(&w, &w, 0, VT_BSTR), S_OK);
    ASSERT_EQ(VariantChangeType(&w, &w, 0, VT_R4), S_OK);
    ASSERT_EQ(w.fltVal, f);
  }
}

TEST(VariantChangeType, RefusesBadTypes) {
  // An array target is a type mismatch, but by-reference, VT_VARIANT and unknown targets are bad
  // types. Only empty converts to VT_NULL, while any value converts to VT_EMPTY.
  run({
      {__LINE__, kn::variant(LONG{1}), static_cast<VARTYPE>(VT_ARRAY | VT_I4), DISP_E_TYPEMISMATCH,
       ""},
      {__LINE__, kn::variant(LONG{1}), static_cast<VARTYPE>(VT_BYREF | VT_I4), DISP_E_BADVARTYPE,
       ""},
      {__LINE__, kn::variant(LONG{1}), VT_VARIANT, DISP_E_BADVARTYPE, ""},
      {__LINE__, kn::variant(LONG{1}), 0x0FFF, DISP_E_BADVARTYPE, ""},
      {__LINE__, kn::variant(LONG{1}), VT_ERROR, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, kn::variant(LONG{1}), VT_NULL, DISP_E_TYPEMISMATCH, ""},
      {__LINE__, kn::variant(), VT_NULL, S_OK, "null"},
      {__LINE__, bstr_value(u"x"), VT_EMPTY, S_OK, "empty"},
  });
}

TEST(VariantChangeType, RefusesBadSourceTypes) {
  // Each bad source type must be refused the same way by conversion, copy and clear.
  for (VARTYPE vt : {VARTYPE{VT_HRESULT}, VARTYPE{VT_VARIANT}, VARTYPE{0x0FFF},
                     VARTYPE{VT_BYREF | VT_EMPTY}, VARTYPE{VT_ARRAY | VT_NULL}, VARTYPE{0x8003}}) {
    SCOPED_TRACE(vt);
    VARIANT bad;
    VariantInit(&bad);
    bad.vt = vt;
    kn::variant out;
    EXPECT_EQ(VariantChangeType(&out, &bad, 0, VT_I4), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(&out, &bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  }
}

TEST(VariantChangeType, ReadsThroughReferences) {
  // A VT_BYREF variant is read through its pointer. The referenced LONG is not owned by the
  // variant.
  LONG target = 41;
  kn::variant ref;
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &target;
  kn::variant out;
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(describe(out), "\"41\"");

  kn::variant inner(u"17");
  kn::variant ref_var;
  ref_var.vt = VT_BYREF | VT_VARIANT;
  ref_var.pvarVal = &inner;
  ASSERT_EQ(VariantChangeType(&out, &ref_var, 0, VT_I2), S_OK);
  EXPECT_EQ(describe(out), "17");

  // Converting a reference in place leaves the referenced storage untouched.
  ASSERT_EQ(VariantChangeType(&ref, &ref, 0, VT_R8), S_OK);
  EXPECT_EQ(ref.vt, VT_R8);
  EXPECT_EQ(target, 41);

  kn::variant dangling;
  dangling.vt = VT_BYREF | VT_I4;
  dangling.plVal = nullptr;
  // A null reference pointer is E_INVALIDARG.
  EXPECT_EQ(VariantChangeType(&out, &dangling, 0, VT_I4), E_INVALIDARG);

  kn::variant ref_ref;
  ref_ref.vt = VT_BYREF | VT_VARIANT;
  ref_ref.pvarVal = &ref_var;  // a reference to a reference
  // Only one level of reference is followed.
  EXPECT_EQ(VariantChangeType(&out, &ref_ref, 0, VT_I4), E_INVALIDARG);
}

TEST(VariantChangeType, InPlaceReleasesTheSource) {
  // Source and target are the same, so on success the BSTR is replaced by the number.
  kn::variant v(u"123");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // the sanitizer build sees a leak
  EXPECT_EQ(v.lVal, 123);
  kn::variant keep(u"junk");
  // On failure the source stays as it was, text included.
  EXPECT_EQ(VariantChangeType(&keep, &keep, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(describe(keep), "\"junk\"");
}

TEST(VariantChangeType, ObjectsAndInterfaces) {
  // disp answers IDispatch and has the default value 7. plain answers only IUnknown and has no
  // value.
  fake_object disp(true, kn::variant(LONG{7}));
  fake_object plain(false);
  {
    kn::variant unk(static_cast<IUnknown*>(static_cast<IDispatch*>(&disp)));
    // 2: the test's own reference and the wrapper's.
    EXPECT_EQ(disp.refs, 2u);
    kn::variant out;
    ASSERT_EQ(VariantChangeType(&out, &unk, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(out.pdispVal, static_cast<IDispatch*>(&disp));
    // The conversion queries for IDispatch, which adds one reference, now held by out.
    EXPECT_EQ(disp.refs, 3u);

    // The default value stands for the object.
    kn::variant as_text;
    ASSERT_EQ(VariantChangeType(&as_text, &out, 0, VT_BSTR), S_OK);
    EXPECT_EQ(describe(as_text), "\"7\"");
    kn::variant as_number;
    ASSERT_EQ(VariantChangeType(&as_number, &out, 0, VT_R8), S_OK);
    EXPECT_EQ(describe(as_number), "7");
    // VARIANT_NOVALUEPROP forbids asking for the default value, so the object has no number form.
    EXPECT_EQ(VariantChangeType(&as_number, &out, VARIANT_NOVALUEPROP, VT_R8), DISP_E_TYPEMISMATCH);
  }
  // The block's wrappers are destroyed and give back their references.
  EXPECT_EQ(disp.refs, 1u);
  {
    kn::variant unk(static_cast<IUnknown*>(static_cast<IDispatch*>(&plain)));
    kn::variant out;
    // plain refuses IDispatch, and that refusal is passed through.
    EXPECT_EQ(VariantChangeType(&out, &unk, 0, VT_DISPATCH), E_NOINTERFACE);
    EXPECT_EQ(VariantChangeType(&out, &unk, 0, VT_I4), DISP_E_TYPEMISMATCH);
    // The object is wrapped as IDispatch by a cast, but its Invoke has no value to give, so the
    // conversion fails.
    kn::variant as_disp(static_cast<IDispatch*>(&plain));  // no default value
    EXPECT_EQ(VariantChangeType(&out, &as_disp, 0, VT_I4), DISP_E_TYPEMISMATCH);
  }
  EXPECT_EQ(plain.refs, 1u);
  kn::variant empty, out;
  // Empty converts to a null dispatch pointer, while a null dispatch has no value to convert to a
  // number.
  ASSERT_EQ(VariantChangeType(&out, &empty, 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(out.pdispVal, nullptr);
  kn::variant null_disp(static_cast<IDispatch*>(nullptr));
  EXPECT_EQ(VariantChangeType(&out, &null_disp, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(VariantCopy, CopiesDeeplyAndReleases) {
  fake_object obj(true);
  kn::variant a(u"text");
  kn::variant b;
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_NE(b.bstrVal, a.bstrVal);
  EXPECT_EQ(describe(b), "\"text\"");

  kn::variant odd;
  odd.vt = VT_BSTR;
  // Three bytes make an odd byte length that no whole number of OLECHARs describes. The copy must
  // keep that exact byte length.
  odd.bstrVal = SysAllocStringByteLen("abc", 3);
  ASSERT_EQ(VariantCopy(&b, &odd), S_OK);  // the old text of b is freed
  EXPECT_EQ(SysStringByteLen(b.bstrVal), 3u);

  {
    kn::variant o(static_cast<IDispatch*>(&obj));
    kn::variant c = o;
    // 3: the test's reference, o's and the copy's.
    EXPECT_EQ(obj.refs, 3u);
    // clear releases the reference and resets the type to VT_EMPTY.
    c.clear();
    EXPECT_EQ(obj.refs, 2u);
    EXPECT_EQ(c.vt, VT_EMPTY);
  }
  EXPECT_EQ(obj.refs, 1u);

  kn::variant arr;
  arr.vt = VT_ARRAY | VT_BSTR;
  arr.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG i = 1;
  ASSERT_EQ(SafeArrayPutElement(arr.parray, &i, kn::bstr("x").get()), S_OK);
  // Copying a VT_ARRAY variant copies the array and the BSTRs in it.
  kn::variant arr_copy = arr;
  EXPECT_NE(arr_copy.parray, arr.parray);
  BSTR got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(arr_copy.parray, &i, &got), S_OK);
  EXPECT_EQ(std::u16string_view(got), u"x");
  SysFreeString(got);

  kn::variant bad;
  bad.vt = 0x0FFF;
  EXPECT_EQ(VariantCopy(&b, &bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(b.vt, VT_BSTR);  // untouched by the failed copy
  EXPECT_EQ(SysStringByteLen(b.bstrVal), 3u);
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  // Reset so that the wrapper holds a type that clears without error.
  bad.vt = VT_EMPTY;
}

TEST(VariantCopy, LockedArrayIsNotCleared) {
  kn::variant v;
  v.vt = VT_ARRAY | VT_I4;
  v.parray = SafeArrayCreateVector(VT_I4, 0, 1);
  // A locked array cannot be destroyed, so the clear is refused and the variant keeps its type and
  // array.
  ASSERT_EQ(SafeArrayLock(v.parray), S_OK);
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(v.vt, VT_ARRAY | VT_I4);
  // Once unlocked, the array is freed when v goes out of scope.
  ASSERT_EQ(SafeArrayUnlock(v.parray), S_OK);
}

TEST(VariantCopyInd, CopiesTheReferencedValue) {
  // s belongs to the test, and the reference variants only point at it.
  BSTR s = SysAllocString(u"ref");
  kn::variant ref;
  ref.vt = VT_BYREF | VT_BSTR;
  ref.pbstrVal = &s;
  kn::variant shallow;
  // VariantCopy copies a reference as a reference: the same pointer and no new string.
  ASSERT_EQ(VariantCopy(&shallow, &ref), S_OK);
  EXPECT_EQ(shallow.vt, VT_BYREF | VT_BSTR);
  EXPECT_EQ(shallow.pbstrVal, &s);
  kn::variant deep;
  ASSERT_EQ(VariantCopyInd(&deep, &ref), S_OK);
  EXPECT_EQ(deep.vt, VT_BSTR);
  EXPECT_NE(deep.bstrVal, s);
  // In place, the reference is replaced by a copy of the string, and s is left to the test to
  // free.
  ASSERT_EQ(VariantCopyInd(&ref, &ref), S_OK);
  EXPECT_EQ(ref.vt, VT_BSTR);
  EXPECT_NE(ref.bstrVal, s);
  SysFreeString(s);

  DECIMAL d{};
  d.Lo64 = 5;
  d.scale = 1;
  kn::variant dref;
  dref.vt = VT_BYREF | VT_DECIMAL;
  dref.pdecVal = &d;
  // d is 5 at scale 1, i.e. 0.5.
  ASSERT_EQ(VariantCopyInd(&deep, &dref), S_OK);
  EXPECT_EQ(describe(deep), "dec:0.5");

  kn::variant plain(LONG{3});
  // A value that is not a reference, copied onto itself, is left unchanged.
  ASSERT_EQ(VariantCopyInd(&plain, &plain), S_OK);
  EXPECT_EQ(plain.lVal, 3);
}

TEST(Decimal, ExactText) {
  // Columns are Hi32, Lo64, scale, sign and expected text. The scale fixes how many decimal places
  // are printed, trailing zeros included, and a negative zero prints without a sign.
  const kn::test::table<ULONG, ULONGLONG, BYTE, BYTE, const char*> rows = {
      {__LINE__, 0, 0, 0, 0, "0"},
      {__LINE__, 0, 0, 0, DECIMAL_NEG, "0"},
      {__LINE__, 0, 0, 2, 0, "0.00"},
      {__LINE__, 0, 125, 2, 0, "1.25"},
      {__LINE__, 0, 150, 2, 0, "1.50"},
      {__LINE__, 0, 5, 2, DECIMAL_NEG, "-0.05"},
      {__LINE__, 0, 1, 28, 0, "0.0000000000000000000000000001"},
      {__LINE__, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0, DECIMAL_NEG, "-79228162514264337593543950335"},
      {__LINE__, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 28, 0, "7.9228162514264337593543950335"},
  };
  auto check_row = [&](ULONG hi, ULONGLONG lo, BYTE scale, BYTE sign, const char* text) {
    DECIMAL d{};
    d.Hi32 = hi;
    d.Lo64 = lo;
    d.scale = scale;
    d.sign = sign;
    // kn::decimal_text and VarBstrFromDec must give the same text.
    EXPECT_EQ(kn::decimal_text(d), text);
    BSTR b = nullptr;
    ASSERT_EQ(VarBstrFromDec(&d, 0, 0, &b), S_OK);
    EXPECT_EQ(kn::to_utf8(b), text);
    SysFreeString(b);
  };
  kn::test::for_each_row(rows, check_row);
  DECIMAL bad{};
  // 28 is the largest scale, so 29 is refused and the output is left null.
  bad.scale = 29;
  BSTR b = nullptr;
  EXPECT_EQ(VarBstrFromDec(&bad, 0, 0, &b), E_INVALIDARG);
  EXPECT_EQ(b, nullptr);
}

TEST(Decimal, FromSixtyFourBitIntegersExactly) {
  DECIMAL d;
  // LONGLONG min has a magnitude of 2^63, which no positive LONGLONG holds, yet the decimal stores
  // it exactly.
  ASSERT_EQ(VarDecFromI8(std::numeric_limits<LONGLONG>::min(), &d), S_OK);
  EXPECT_EQ(kn::decimal_text(d), "-9223372036854775808");
  ASSERT_EQ(VarDecFromI8(std::numeric_limits<LONGLONG>::max(), &d), S_OK);
  EXPECT_EQ(kn::decimal_text(d), "9223372036854775807");
  ASSERT_EQ(VarDecFromI8(-1, &d), S_OK);
  EXPECT_EQ(kn::decimal_text(d), "-1");
  ASSERT_EQ(VarDecFromUI8(std::numeric_limits<ULONGLONG>::max(), &d), S_OK);
  EXPECT_EQ(kn::decimal_text(d), "18446744073709551615");
  EXPECT_EQ(d.scale, 0);
  EXPECT_EQ(VarDecFromI8(1, nullptr), E_INVALIDARG);
}

// A pointer must not become VT_BOOL through the pointer-to-bool conversion.
static_assert(!std::is_constructible_v<kn::variant, SAFEARRAY*>);
static_assert(!std::is_constructible_v<kn::variant, int*>);

TEST(VariantChangeType, RefusesDecimalsBeyondTheLargestScale) {
  kn::variant d;
  d.vt = VT_DECIMAL;
  d.decVal.Lo64 = 1;
  // Scale 29 is past the largest scale of 28, so every target refuses it with E_INVALIDARG rather
  // than converting.
  d.decVal.scale = 29;
  kn::variant out;
  for (VARTYPE vt : {VARTYPE{VT_BSTR}, VARTYPE{VT_I4}, VARTYPE{VT_R8}}) {
    SCOPED_TRACE(vt);
    EXPECT_EQ(VariantChangeType(&out, &d, 0, vt), E_INVALIDARG);
  }
}

TEST(VariantWrapper, OwnsCopiesAndConverts) {
  EXPECT_EQ(kn::variant(u"text").vt, VT_BSTR);
  EXPECT_EQ(kn::variant(static_cast<const OLECHAR*>(nullptr)).bstrVal, nullptr);
  EXPECT_EQ(kn::variant(VARIANT_TRUE).vt, VT_BOOL);
  // The narrow string is read as UTF-8 and stored as UTF-16.
  kn::variant s("K\xC3\xB6ln");
  EXPECT_EQ(s.vt, VT_BSTR);
  EXPECT_EQ(describe(s), "\"K\xC3\xB6ln\"");
  // Copy construction gives a separate BSTR, and the move below leaves its source VT_EMPTY.
  kn::variant t = s;
  EXPECT_NE(t.bstrVal, s.bstrVal);
  kn::variant m = std::move(t);
  EXPECT_EQ(t.vt, VT_EMPTY);
  EXPECT_EQ(describe(m), describe(s));
  m = kn::variant(LONG{3});
  EXPECT_EQ(m.vt, VT_I4);
  m = s;
  EXPECT_EQ(describe(m), describe(s));

  EXPECT_EQ(kn::variant(SHORT{1}).vt, VT_I2);
  EXPECT_EQ(kn::variant(BYTE{1}).vt, VT_UI1);
  EXPECT_EQ(kn::variant(true).boolVal, VARIANT_TRUE);
  // missing() is an error value holding DISP_E_PARAMNOTFOUND.
  EXPECT_EQ(kn::variant::missing().scode, DISP_E_PARAMNOTFOUND);

  kn::variant n(u"12");
  // change_type converts in place and, on failure, throws kn::hresult_error carrying the HRESULT.
  n.change_type(VT_I2);
  EXPECT_EQ(n.vt, VT_I2);
  EXPECT_EQ(n.iVal, 12);
  kn::variant junk(u"x");
  try {
    junk.change_type(VT_I4);
    FAIL() << "no exception";
  } catch (const kn::hresult_error& e) {
    EXPECT_EQ(e.code(), DISP_E_TYPEMISMATCH);
  }

  VARIANT raw;
  VariantInit(&raw);
  raw.vt = VT_BSTR;
  raw.bstrVal = SysAllocString(u"owned");
  // attach takes ownership and empties raw, so the string is freed only once.
  kn::variant owner = kn::variant::attach(raw);
  EXPECT_EQ(raw.vt, VT_EMPTY);
  VARIANT back;
  // detach moves the value out and empties owner. back now owns it and must be cleared.
  owner.detach(&back);
  EXPECT_EQ(owner.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&back), S_OK);
}
}  // namespace
