/*
 * Checks how format_value writes one automation variant as a single plain-text line or a JSON
 * object, and how format_error writes an error. It also covers json_string, shortest_text, vt_name
 * and hresult_text. Variants are built by hand: scalar sets vt and lets a lambda fill the union
 * member, and vector_of and bstr_vector build one-dimensional safe arrays. i4_matrix builds a
 * two-dimensional array and decimal a DECIMAL from its fields. The cases table pairs a maker with
 * the expected plain and JSON text. Later tests feed malformed variants, expecting a described
 * kn::hresult_error, and check that formatting leaves array locks as they were.
 */
#include "client/value_format.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/automation/safearray.h"
#include "platform/com/implements.h"
#include "tests/support/case_table.h"

namespace kn::client {
namespace {

// An interface with an empty dispatch table, so CPlain objects have no members and formatting can
// show only their type.
struct IPlain : IDispatch {
  static constexpr IID iid = kn::make_guid("{0C1D7A62-3E5B-4C4E-9A51-6F0B8F1E2D01}");
  using base = IDispatch;
  static const kn::dispatch_table& dispatch() {
    static const kn::dispatch_table table({});
    return table;
  }
};
class CPlain final : public kn::implements<CPlain, IPlain> {};

// Taking a UTF-16 view lets cases hold embedded zeros and lone surrogates.
kn::variant bstr_value(std::u16string_view s) {
  return kn::variant(s);
}

// Only vt and the member set by the lambda are filled, so a maker can build any type, malformed
// ones included.
kn::variant scalar(VARTYPE vt, std::function<void(VARIANT&)> set) {
  kn::variant v;
  v.vt = vt;
  set(v);
  return v;
}

// A one-dimensional array variant from its elements (copied in).
template <class T>
kn::variant vector_of(VARTYPE elem, LONG lbound, const std::vector<T>& items) {
  // Elements go in one at a time at lbound + i; with lbound 1, i = 1 is stored at index 2.
  SAFEARRAY* psa = SafeArrayCreateVector(elem, lbound, static_cast<ULONG>(items.size()));
  EXPECT_NE(psa, nullptr);
  for (std::size_t i = 0; i < items.size(); ++i) {
    LONG index = lbound + static_cast<LONG>(i);
    const void* p = &items[i];
    // For BSTR and other pointer elements the pointer itself is passed; for other types, the
    // address of the value.
    if constexpr (std::is_same_v<T, BSTR> || std::is_pointer_v<T>) p = items[i];
    EXPECT_EQ(SafeArrayPutElement(psa, &index, p), S_OK);
  }
  kn::variant v;
  // The type is set to an array of elem only after every element is in.
  v.vt = static_cast<VARTYPE>(VT_ARRAY | elem);
  v.parray = psa;
  return v;
}

// owned keeps the strings alive while the array copies them, and raw holds their bare pointers for
// vector_of.
kn::variant bstr_vector(const std::vector<std::u16string>& items, LONG lbound = 0) {
  std::vector<kn::bstr> owned;
  std::vector<BSTR> raw;
  for (const auto& s : items) owned.emplace_back(s);
  for (const auto& b : owned) raw.push_back(b.get());
  return vector_of<BSTR>(VT_BSTR, lbound, raw);
}

// rows x cols of VT_I4 with bounds starting at 1; element (r, c) = 10 r + c.
kn::variant i4_matrix(LONG rows, LONG cols) {
  // Each bound is an element count followed by a lower bound, and the check confirms that
  // dimension 1 is the rows. For i4_matrix(2, 3) the elements are 11, 12, 13 and 21, 22, 23.
  SAFEARRAYBOUND b[2] = {{static_cast<ULONG>(rows), 1}, {static_cast<ULONG>(cols), 1}};
  SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, b);
  EXPECT_NE(psa, nullptr);
  LONG ub = 0;
  SafeArrayGetUBound(psa, 1, &ub);
  EXPECT_EQ(ub, rows) << "dimension 1 is the rows";
  for (LONG r = 1; r <= rows; ++r)
    for (LONG c = 1; c <= cols; ++c) {
      LONG index[2] = {r, c};
      LONG value = 10 * r + c;
      EXPECT_EQ(SafeArrayPutElement(psa, index, &value), S_OK);
    }
  kn::variant v;
  v.vt = VT_ARRAY | VT_I4;
  v.parray = psa;
  return v;
}

// A DECIMAL is the 96-bit integer made of Hi32 and Lo64, divided by 10 to the scale and negative
// when its sign bit is set. So decimal(2, 0, 0, 125) is 125 / 100 = 1.25.
DECIMAL decimal(BYTE scale, BYTE sign, ULONG hi, ULONGLONG lo) {
  DECIMAL d{};
  d.scale = scale;
  d.sign = sign;
  d.Hi32 = hi;
  d.Lo64 = lo;
  return d;
}

// makes the value, plain text, JSON
const kn::test::table<std::function<kn::variant()>, const char*, const char*> cases = {
    {__LINE__, [] { return kn::variant(); }, "VT_EMPTY", R"({"vt":"VT_EMPTY"})"},
    {__LINE__, [] { return scalar(VT_NULL, [](VARIANT&) {}); }, "VT_NULL", R"({"vt":"VT_NULL"})"},
    {__LINE__, [] { return kn::variant(LONG{5}); }, "VT_I4 5", R"({"vt":"VT_I4","value":5})"},
    {__LINE__, [] { return kn::variant(LONG{INT_MIN}); }, "VT_I4 -2147483648",
     R"({"vt":"VT_I4","value":-2147483648})"},
    {__LINE__, [] { return kn::variant(SHORT{-5}); }, "VT_I2 -5", R"({"vt":"VT_I2","value":-5})"},
    {__LINE__, [] { return kn::variant(BYTE{255}); }, "VT_UI1 255",
     R"({"vt":"VT_UI1","value":255})"},
    {__LINE__, [] { return scalar(VT_I1, [](VARIANT& v) { v.cVal = -128; }); }, "VT_I1 -128",
     R"({"vt":"VT_I1","value":-128})"},
    {__LINE__, [] { return scalar(VT_UI2, [](VARIANT& v) { v.uiVal = 65535; }); }, "VT_UI2 65535",
     R"({"vt":"VT_UI2","value":65535})"},
    {__LINE__, [] { return scalar(VT_UI4, [](VARIANT& v) { v.ulVal = 4294967295u; }); },
     "VT_UI4 4294967295", R"({"vt":"VT_UI4","value":4294967295})"},
    {__LINE__, [] { return scalar(VT_INT, [](VARIANT& v) { v.intVal = -7; }); }, "VT_INT -7",
     R"({"vt":"VT_INT","value":-7})"},
    {__LINE__, [] { return scalar(VT_UINT, [](VARIANT& v) { v.uintVal = 7; }); }, "VT_UINT 7",
     R"({"vt":"VT_UINT","value":7})"},
    // 64-bit and decimal values are exact text, in JSON as strings.
    {__LINE__, [] { return kn::variant(LONGLONG{LLONG_MIN}); }, "VT_I8 -9223372036854775808",
     R"({"vt":"VT_I8","value":"-9223372036854775808"})"},
    {__LINE__, [] { return kn::variant(ULONGLONG{ULLONG_MAX}); }, "VT_UI8 18446744073709551615",
     R"({"vt":"VT_UI8","value":"18446744073709551615"})"},
    {__LINE__,
     [] { return scalar(VT_DECIMAL, [](VARIANT& v) { v.decVal = decimal(2, 0, 0, 125); }); },
     "VT_DECIMAL 1.25", R"({"vt":"VT_DECIMAL","value":"1.25"})"},
    {__LINE__,
     [] { return scalar(VT_DECIMAL, [](VARIANT& v) { VarDecFromI8(LLONG_MIN, &v.decVal); }); },
     "VT_DECIMAL -9223372036854775808", R"({"vt":"VT_DECIMAL","value":"-9223372036854775808"})"},
    {__LINE__,
     [] {
       // All 96 bits set with scale 0 is the largest DECIMAL, 2^96 - 1.
       return scalar(VT_DECIMAL,
                     [](VARIANT& v) { v.decVal = decimal(0, 0, 0xFFFFFFFFu, ULLONG_MAX); });
     },
     "VT_DECIMAL 79228162514264337593543950335",
     R"({"vt":"VT_DECIMAL","value":"79228162514264337593543950335"})"},
    // Doubles in the shortest form that reads back the same.
    {__LINE__, [] { return kn::variant(0.1); }, "VT_R8 0.1", R"({"vt":"VT_R8","value":0.1})"},
    {__LINE__, [] { return kn::variant(2.0); }, "VT_R8 2", R"({"vt":"VT_R8","value":2})"},
    {__LINE__, [] { return kn::variant(1e300); }, "VT_R8 1e+300",
     R"({"vt":"VT_R8","value":1e+300})"},
    {__LINE__, [] { return kn::variant(-0.0); }, "VT_R8 -0", R"({"vt":"VT_R8","value":-0})"},
    {__LINE__, [] { return kn::variant(std::nan("")); }, "VT_R8 NaN",
     R"({"vt":"VT_R8","value":"NaN"})"},
    {__LINE__, [] { return kn::variant(-HUGE_VAL); }, "VT_R8 -Infinity",
     R"({"vt":"VT_R8","value":"-Infinity"})"},
    {__LINE__, [] { return scalar(VT_R4, [](VARIANT& v) { v.fltVal = 0.1f; }); }, "VT_R4 0.1",
     R"({"vt":"VT_R4","value":0.1})"},
    {__LINE__, [] { return scalar(VT_CY, [](VARIANT& v) { v.cyVal.int64 = 12345; }); },
     "VT_CY 1.2345", R"({"vt":"VT_CY","value":1.2345})"},
    {__LINE__, [] { return scalar(VT_CY, [](VARIANT& v) { v.cyVal.int64 = -15000; }); },
     "VT_CY -1.5", R"({"vt":"VT_CY","value":-1.5})"},
    {__LINE__, [] { return scalar(VT_CY, [](VARIANT& v) { v.cyVal.int64 = LLONG_MIN; }); },
     "VT_CY -922337203685477.5808", R"({"vt":"VT_CY","value":-922337203685477.5808})"},
    {__LINE__, [] { return scalar(VT_DATE, [](VARIANT& v) { v.date = 0; }); },
     "VT_DATE 1899-12-30T00:00:00", R"({"vt":"VT_DATE","value":"1899-12-30T00:00:00"})"},
    {__LINE__, [] { return scalar(VT_DATE, [](VARIANT& v) { v.date = 45292.75; }); },
     "VT_DATE 2024-01-01T18:00:00", R"({"vt":"VT_DATE","value":"2024-01-01T18:00:00"})"},
    {__LINE__, [] { return scalar(VT_DATE, [](VARIANT& v) { v.date = -1.25; }); },
     "VT_DATE 1899-12-29T06:00:00", R"({"vt":"VT_DATE","value":"1899-12-29T06:00:00"})"},
    {__LINE__, [] { return scalar(VT_DATE, [](VARIANT& v) { v.date = 1.9999999999; }); },
     "VT_DATE 1900-01-01T00:00:00", R"({"vt":"VT_DATE","value":"1900-01-01T00:00:00"})"},
    {__LINE__, [] { return kn::variant(true); }, "VT_BOOL True",
     R"({"vt":"VT_BOOL","value":true})"},
    {__LINE__, [] { return kn::variant(false); }, "VT_BOOL False",
     R"({"vt":"VT_BOOL","value":false})"},
    {__LINE__, [] { return kn::variant::missing(); }, "VT_ERROR 0x80020004",
     R"({"vt":"VT_ERROR","value":"0x80020004"})"},
    // Text.
    {__LINE__, [] { return kn::variant("text"); }, R"(VT_BSTR "text")",
     R"({"vt":"VT_BSTR","value":"text"})"},
    {__LINE__, [] { return scalar(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }); },
     R"(VT_BSTR "")", R"({"vt":"VT_BSTR","value":""})"},
    {__LINE__, [] { return bstr_value(u"a\"b\\c\r\nd\x01\u00e9\u20ac\U0001F600"); },
     "VT_BSTR \"a\\\"b\\\\c\\r\\nd\\x01\u00e9\u20ac\U0001F600\"",
     "{\"vt\":\"VT_BSTR\",\"value\":\"a\\\"b\\\\c\\r\\nd\\u0001\u00e9\u20ac\U0001F600\"}"},
    {__LINE__, [] { return bstr_value(std::u16string(1, u'\xD800')); }, "VT_BSTR \"\uFFFD\"",
     "{\"vt\":\"VT_BSTR\",\"value\":\"\uFFFD\"}"},
    {__LINE__, [] { return bstr_value(std::u16string(u"a\0b", 3)); }, R"(VT_BSTR "a\x00b")",
     R"({"vt":"VT_BSTR","value":"a\u0000b"})"},
    // Objects.
    {__LINE__, [] { return kn::variant(static_cast<IDispatch*>(kn::make<CPlain>().get())); },
     "VT_DISPATCH", R"({"vt":"VT_DISPATCH"})"},
    {__LINE__, [] { return kn::variant(static_cast<IDispatch*>(nullptr)); }, "VT_DISPATCH Nothing",
     R"({"vt":"VT_DISPATCH","value":null})"},
    {__LINE__, [] { return kn::variant(kn::make<CPlain>().as<IUnknown>().get()); }, "VT_UNKNOWN",
     R"({"vt":"VT_UNKNOWN"})"},
    // References show what they refer to.
    {__LINE__,
     [] {
       // Static, so the pointer still refers to live storage after the lambda returns. A reference
       // is shown with its target's type, without VT_BYREF.
       static LONG target = 7;
       return scalar(VT_BYREF | VT_I4, [](VARIANT& v) { v.plVal = &target; });
     },
     "VT_I4 7", R"({"vt":"VT_I4","value":7})"},
    {__LINE__,
     [] {
       // The same holds for a referenced variant: the line is that of the inner value.
       static kn::variant target("in");
       return scalar(VT_BYREF | VT_VARIANT, [](VARIANT& v) { v.pvarVal = &target; });
     },
     R"(VT_BSTR "in")", R"({"vt":"VT_BSTR","value":"in"})"},
    // Arrays.
    {__LINE__,
     [] {
       // Arrays show their bounds as "(lower to upper)" in plain text and only the lower bound in
       // JSON. With no elements the upper bound is one below the lower, "0 to -1".
       return bstr_vector({u"a", u"b"});
     },
     R"(VT_ARRAY|VT_BSTR (0 to 1) ["a", "b"])",
     R"({"vt":"VT_ARRAY|VT_BSTR","lbound":0,"value":["a","b"]})"},
    {__LINE__, [] { return bstr_vector({}); }, "VT_ARRAY|VT_BSTR (0 to -1) []",
     R"({"vt":"VT_ARRAY|VT_BSTR","lbound":0,"value":[]})"},
    {__LINE__,
     [] {
       // A lower bound of 1 carries into the shown bounds.
       return vector_of<LONG>(VT_I4, 1, {10, -20});
     },
     "VT_ARRAY|VT_I4 (1 to 2) [10, -20]", R"({"vt":"VT_ARRAY|VT_I4","lbound":1,"value":[10,-20]})"},
    {__LINE__,
     [] {
       return vector_of<BYTE>(VT_UI1, 0, {0, 255});
     },
     "VT_ARRAY|VT_UI1 (0 to 1) [0, 255]", R"({"vt":"VT_ARRAY|VT_UI1","lbound":0,"value":[0,255]})"},
    {__LINE__,
     [] {
       // VARIANT_BOOL elements print as True and False, as the scalar does.
       return vector_of<VARIANT_BOOL>(VT_BOOL, 0, {VARIANT_TRUE, VARIANT_FALSE});
     },
     "VT_ARRAY|VT_BOOL (0 to 1) [True, False]",
     R"({"vt":"VT_ARRAY|VT_BOOL","lbound":0,"value":[true,false]})"},
    {__LINE__, [] { return vector_of<LONGLONG>(VT_I8, 0, {LLONG_MAX}); },
     "VT_ARRAY|VT_I8 (0 to 0) [9223372036854775807]",
     R"({"vt":"VT_ARRAY|VT_I8","lbound":0,"value":["9223372036854775807"]})"},
    {__LINE__,
     [] {
       // Elements use the same shortest text as scalars.
       return vector_of<double>(VT_R8, 0, {0.5, 1.0 / 3});
     },
     "VT_ARRAY|VT_R8 (0 to 1) [0.5, 0.3333333333333333]",
     R"({"vt":"VT_ARRAY|VT_R8","lbound":0,"value":[0.5,0.3333333333333333]})"},
    {__LINE__,
     [] {
       // Each element of a variant array is written as a whole value with its own type.
       std::vector<kn::variant> items{kn::variant(LONG{1}), kn::variant("a"), kn::variant()};
       return vector_of<kn::variant>(VT_VARIANT, 0, items);
     },
     R"(VT_ARRAY|VT_VARIANT (0 to 2) [VT_I4 1, VT_BSTR "a", VT_EMPTY])",
     R"({"vt":"VT_ARRAY|VT_VARIANT","lbound":0,"value":[{"vt":"VT_I4","value":1},)"
     R"({"vt":"VT_BSTR","value":"a"},{"vt":"VT_EMPTY"}]})"},
    {__LINE__,
     [] {
       // An array inside a variant array is written in full where it stands.
       std::vector<kn::variant> items{bstr_vector({u"x"})};
       return vector_of<kn::variant>(VT_VARIANT, 0, items);
     },
     R"(VT_ARRAY|VT_VARIANT (0 to 0) [VT_ARRAY|VT_BSTR (0 to 0) ["x"]])",
     R"({"vt":"VT_ARRAY|VT_VARIANT","lbound":0,"value":[)"
     R"({"vt":"VT_ARRAY|VT_BSTR","lbound":0,"value":["x"]}]})"},
    {__LINE__, [] { return i4_matrix(2, 3); },
     "VT_ARRAY|VT_I4 (1 to 2, 1 to 3) [[11, 12, 13], [21, 22, 23]]",
     R"({"vt":"VT_ARRAY|VT_I4","lbound":[1,1],"value":[[11,12,13],[21,22,23]]})"},
    {__LINE__, [] { return i4_matrix(3, 1); }, "VT_ARRAY|VT_I4 (1 to 3, 1 to 1) [[11], [21], [31]]",
     R"({"vt":"VT_ARRAY|VT_I4","lbound":[1,1],"value":[[11],[21],[31]]})"},
    {__LINE__,
     [] {
       // An array type with a null array pointer prints null instead of bounds.
       kn::variant v;
       v.vt = VT_ARRAY | VT_BSTR;
       v.parray = nullptr;
       return v;
     },
     "VT_ARRAY|VT_BSTR null", R"({"vt":"VT_ARRAY|VT_BSTR","value":null})"},
};

// In the case table, currency is an integer in ten-thousandths, so 12345 is 1.2345. A date counts
// days from 1899-12-30, with the fraction as the time of day: 45292.75 is 18:00, and -1.25 is
// 06:00 on the day before. 1.9999999999 rounds to the next midnight. NaN and infinities, which
// JSON numbers cannot hold, are strings, and a null BSTR shows as "".
TEST(ValueFormat, FormatsEveryTypePlainAndJson) {
  kn::test::for_each_row(
      cases, [](const std::function<kn::variant()>& make, const char* plain, const char* json) {
        kn::variant v = make();
        EXPECT_EQ(format_value(v, output_style::plain), plain);
        EXPECT_EQ(format_value(v, output_style::json), json);
      });
}

// v borrows target's array through pparray and is emptied before it is destroyed, so target alone
// frees the array.
TEST(ValueFormat, ByReferenceArrayShowsTheArray) {
  kn::variant target = bstr_vector({u"r"});
  kn::variant v;
  v.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
  v.pparray = &target.parray;
  EXPECT_EQ(format_value(v, output_style::plain), R"(VT_ARRAY|VT_BSTR (0 to 0) ["r"])");
  v.vt = VT_EMPTY;  // it owns nothing
}

// Formatting may lock the array while it reads. cLocks back at 0 shows every lock was undone, so
// the array can still be destroyed afterwards.
TEST(ValueFormat, FormattingLeavesTheArrayUnlocked) {
  kn::variant v = bstr_vector({u"a"});
  format_value(v, output_style::json);
  EXPECT_EQ(v.parray->cLocks, 0u);
}

// Values that cannot be read safely are refused with a described error, never read.
TEST(ValueFormat, RefusesValuesItCannotReadSafely) {
  // makes the value, part of the error message
  const kn::test::table<std::function<kn::variant()>, const char*> rows = {
      {__LINE__, [] { return scalar(0x42, [](VARIANT&) {}); }, "bad variant type VT_0x0042"},
      {__LINE__, [] { return scalar(VT_VARIANT, [](VARIANT&) {}); }, "bad variant type VT_VARIANT"},
      {__LINE__, [] { return scalar(VT_BYREF | VT_I4, [](VARIANT& v) { v.plVal = nullptr; }); },
       "refers to nothing"},
      {__LINE__,
       [] { return scalar(VT_BYREF | VT_VARIANT, [](VARIANT& v) { v.pvarVal = nullptr; }); },
       "refers to nothing"},
      {__LINE__, [] { return scalar(VT_ARRAY | VT_EMPTY, [](VARIANT& v) { v.parray = nullptr; }); },
       "bad array type"},
  };
  // Each row must be refused with a kn::hresult_error whose description names the cause. In a
  // variant, VT_VARIANT is valid only with VT_BYREF or VT_ARRAY.
  kn::test::for_each_row(rows, [](const std::function<kn::variant()>& make, const char* message) {
    kn::variant v = make();
    try {
      format_value(v, output_style::plain);
      ADD_FAILURE() << "no error";
    } catch (const kn::hresult_error& e) {
      EXPECT_TRUE(e.described());
      EXPECT_NE(e.description().find(message), std::string::npos) << e.description();
    }
    VariantInit(&v);  // the rows own nothing
  });
}

// The array holds BSTRs while vt claims VT_I4, and the mismatch is refused. v is reset afterwards
// so that only strings frees the array.
TEST(ValueFormat, RefusesAnArrayOfAnotherType) {
  kn::variant strings = bstr_vector({u"a"});
  kn::variant v;
  v.vt = VT_ARRAY | VT_I4;
  v.parray = strings.parray;
  EXPECT_THROW(format_value(v, output_style::plain), kn::hresult_error);
  VariantInit(&v);
}

// Each pass wraps v in a one-element variant array, giving 100 levels. Formatting throws instead
// of recursing that deep.
TEST(ValueFormat, DeeplyNestedVariantArraysAreRefusedNotOverflowed) {
  kn::variant v(LONG{1});
  for (int i = 0; i < 100; ++i) {
    std::vector<kn::variant> items{v};
    v = vector_of<kn::variant>(VT_VARIANT, 0, items);
  }
  EXPECT_THROW(format_value(v, output_style::json), kn::hresult_error);
}

// err fills an error_details from its three parts.
TEST(ValueFormat, ErrorLines) {
  auto err = [](HRESULT hr, std::string source, std::string description) {
    kn::error_details d;
    d.hr = hr;
    d.source = std::move(source);
    d.description = std::move(description);
    return d;
  };
  // error, plain line, JSON line
  const kn::test::table<kn::error_details, const char*, const char*> rows = {
      {__LINE__, err(E_INVALIDARG, "KNTest.Widget.1", "bad thing"),
       "error 0x80070057 (KNTest.Widget.1): bad thing",
       R"({"error":{"hresult":"0x80070057","source":"KNTest.Widget.1","description":"bad thing"}})"},
      {__LINE__, err(E_FAIL, "", "plain"), "error 0x80004005: plain",
       R"({"error":{"hresult":"0x80004005","source":"","description":"plain"}})"},
      {__LINE__, err(E_FAIL, "S", ""), "error 0x80004005 (S)",
       R"({"error":{"hresult":"0x80004005","source":"S","description":""}})"},
      {__LINE__, err(E_FAIL, "", ""), "error 0x80004005",
       R"({"error":{"hresult":"0x80004005","source":"","description":""}})"},
      {__LINE__, err(E_INVALIDARG, "gw", "!ERROR one\r\n!ERROR \"two\"\r\n"),
       R"(error 0x80070057 (gw): !ERROR one\n!ERROR "two")",
       R"({"error":{"hresult":"0x80070057","source":"gw","description":"!ERROR one\r\n!ERROR \"two\"\r\n"}})"},
      {__LINE__, err(E_FAIL, "", "a\tb\x01 in File: C:\\x"),
       R"(error 0x80004005: a\tb\x01 in File: C:\x)",
       R"({"error":{"hresult":"0x80004005","source":"","description":"a\tb\u0001 in File: C:\\x"}})"},
  };
  // A plain line adds " (source)" and ": description" only when they are non-empty. It drops a
  // trailing CRLF, shows an inner CRLF as \n and a control as \t or \x01, and leaves quotes and
  // backslashes as they are. JSON always has all three fields, with every special character
  // escaped.
  kn::test::for_each_row(rows,
                         [](const kn::error_details& error, const char* plain, const char* json) {
                           EXPECT_EQ(format_error(error, output_style::plain), plain);
                           EXPECT_EQ(format_error(error, output_style::json), json);
                         });
}

TEST(ValueFormat, JsonStringEscapesControlsAndRepairsBadUtf8) {
  // text in, JSON string out
  const kn::test::table<std::string, std::string> rows = {
      {__LINE__, "", R"("")"},
      {__LINE__, "\"\\/", R"("\"\\/")"},
      {__LINE__, "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {__LINE__, std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {__LINE__, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {__LINE__, "\xFF", "\"\xEF\xBF\xBD\""},
      {__LINE__, "a\x80z", "\"a\xEF\xBF\xBDz\""},
      {__LINE__, "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {__LINE__, "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {__LINE__, "\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // truncated
      {__LINE__, "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  kn::test::for_each_row(
      rows, [](const std::string& in, const std::string& out) { EXPECT_EQ(json_string(in), out); });
}

// Each text must parse back to the same double in at most 24 characters. The list covers
// subnormals down to 5e-324, the largest magnitudes, and 9007199254740993.0, which as a double is
// already 2^53.
TEST(ValueFormat, ShortestTextReadsBackTheSameDouble) {
  const double values[] = {0.1,     1.0 / 3,  2.0 / 3,       1e-310, DBL_MIN,
                           DBL_MAX, -DBL_MAX, 123456789.125, 5e-324, 9007199254740993.0,
                           0.3};
  for (double d : values) {
    std::string text = shortest_text(d);
    SCOPED_TRACE(text);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), d);
    EXPECT_LE(text.size(), 24u);
  }
  // The float overload finds the shortest text for the float itself, so 0.1f gives "0.1" rather
  // than the digits of its double value.
  EXPECT_EQ(shortest_text(0.1f), "0.1");
  EXPECT_EQ(std::strtof(shortest_text(FLT_MAX).c_str(), nullptr), FLT_MAX);
}

// Flags come first, in the order VT_BYREF then VT_ARRAY, joined by '|' to the base name. Other
// base types show as VT_0x followed by four hex digits.
TEST(ValueFormat, TypeNames) {
  EXPECT_EQ(vt_name(VT_ARRAY | VT_BSTR), "VT_ARRAY|VT_BSTR");
  EXPECT_EQ(vt_name(VT_BYREF | VT_VARIANT), "VT_BYREF|VT_VARIANT");
  EXPECT_EQ(vt_name(VT_BYREF | VT_ARRAY | VT_UI1), "VT_BYREF|VT_ARRAY|VT_UI1");
  EXPECT_EQ(vt_name(0x42), "VT_0x0042");
  // An HRESULT is written as 0x and eight hex digits.
  EXPECT_EQ(hresult_text(DISP_E_EXCEPTION), "0x80020009");
}

}  // namespace
}  // namespace kn::client
