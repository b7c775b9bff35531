/*
 * Tests the GUID text helpers and the platform functions built on the same form. make_guid parses
 * the braced registry form at compile time, and guid_to_string and guid_to_u16string write it back
 * in upper case. guid_from_string takes narrow or UTF-16 text in either case and returns an empty
 * optional for anything but the exact 38-character braced form. CLSIDFromString and IIDFromString
 * report a bad text with CO_E_CLASSSTRING, and StringFromGUID2 needs room for the terminator.
 */
#include "platform/automation/guid.h"

#include <gtest/gtest.h>

#include "platform/automation/hresult.h"
#include "tests/support/case_table.h"

namespace {
constexpr GUID kSample = kn::make_guid("{0123ABCD-4567-89EF-0A1B-2C3D4E5F6A7B}");

TEST(GuidText, RoundTripsInRegistryForm) {
  EXPECT_EQ(kn::guid_to_string(kSample), "{0123ABCD-4567-89EF-0A1B-2C3D4E5F6A7B}");
  EXPECT_EQ(kn::guid_to_u16string(kSample), u"{0123ABCD-4567-89EF-0A1B-2C3D4E5F6A7B}");
  // Data1 is the first group; Data4 holds the last eight bytes, from "0A1B" and "2C3D4E5F6A7B", so
  // Data4[0] is 0x0A and Data4[7] is 0x7B.
  EXPECT_EQ(kSample.Data1, 0x0123ABCDu);
  EXPECT_EQ(kSample.Data4[0], 0x0A);
  EXPECT_EQ(kSample.Data4[7], 0x7B);
  // Lower-case hex is accepted and yields the same GUID.
  auto lower = kn::guid_from_string("{0123abcd-4567-89ef-0a1b-2c3d4e5f6a7b}");
  ASSERT_TRUE(lower);
  EXPECT_EQ(*lower, kSample);
  auto wide = kn::guid_from_string(std::u16string_view(u"{0123ABCD-4567-89EF-0A1B-2C3D4E5F6A7B}"));
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, kSample);
  EXPECT_EQ(kn::guid_to_string(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

TEST(GuidText, RefusesMalformedText) {
  // Every row must be refused: the form allows no other length, brackets, separators, blanks,
  // signs or prefixes.
  const kn::test::table<const char*> rows = {
      {__LINE__, ""},
      {__LINE__, "{}"},
      {__LINE__, "0123ABCD-4567-89EF-0A1B-2C3D4E5F6A7B"},     // no braces
      {__LINE__, "{0123ABCD-4567-89EF-0A1B-2C3D4E5F6A7B"},    // no closing brace
      {__LINE__, "(0123ABCD-4567-89EF-0A1B-2C3D4E5F6A7B)"},   // wrong brackets
      {__LINE__, "{0123ABCD-4567-89EF-0A1B-2C3D4E5F6A7}"},    // one digit short
      {__LINE__, "{0123ABCD-4567-89EF-0A1B-2C3D4E5F6A7B0}"},  // one digit long
      {__LINE__, "{0123ABCD045670089EF-0A1B-2C3D4E5F6A7B}"},  // dashes replaced
      {__LINE__, "{0123ABCD-456789EF-0A1B-2C3D4E5F6A7B-}"},   // dash moved
      {__LINE__, "{0123ABCG-4567-89EF-0A1B-2C3D4E5F6A7B}"},   // non-hex
      {__LINE__, "{0123ABC -4567-89EF-0A1B-2C3D4E5F6A7B}"},   // blank inside
      {__LINE__, " {0123ABCD-4567-89EF-0A1B-2C3D4E5F6A7B}"},  // leading blank
      {__LINE__, "{0123ABCD-4567-89EF-0A1B-2C3D4E5F6A7B} "},  // trailing blank
      {__LINE__, "{+123ABCD-4567-89EF-0A1B-2C3D4E5F6A7B}"},   // sign
      {__LINE__, "{0x23ABCD-4567-89EF-0A1B-2C3D4E5F6A7B}"},   // prefix
  };
  kn::test::for_each_row(
      rows, [&](const char* text) { EXPECT_FALSE(kn::guid_from_string(std::string_view(text))); });
  // A non-ASCII character that would truncate to a hex digit is still refused.
  std::u16string wide(u"{0123ABCD-4567-89EF-0A1B-2C3D4E5F6A7B}");
  wide[1] = static_cast<char16_t>(0x0130);  // low byte '0'
  EXPECT_FALSE(kn::guid_from_string(std::u16string_view(wide)));
}

TEST(GuidPlatformFunctions, ReportTheirResults) {
  CLSID c{};
  // A good text fills c; a bad one returns CO_E_CLASSSTRING and leaves GUID_NULL in the output.
  EXPECT_EQ(CLSIDFromString(u"{0123ABCD-4567-89EF-0A1B-2C3D4E5F6A7B}", &c), S_OK);
  EXPECT_EQ(c, kSample);
  EXPECT_EQ(CLSIDFromString(u"{0123ABCD-4567-89EF-0A1B-2C3D4E5F6A7}", &c), CO_E_CLASSSTRING);
  EXPECT_EQ(c, GUID_NULL);
  IID i = kSample;
  // A name that is not in braces form is a class-string error too, and the output is reset from
  // kSample to GUID_NULL.
  EXPECT_EQ(IIDFromString(u"KNLumen.Instrument", &i), CO_E_CLASSSTRING);
  EXPECT_EQ(i, GUID_NULL);
  // A null input or a null output gives E_INVALIDARG.
  EXPECT_EQ(IIDFromString(nullptr, &i), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromString(u"{}", nullptr), E_INVALIDARG);

  OLECHAR buf[40];
  // The text is 38 characters plus the terminator, 39 in all: a 38-unit buffer yields 0, and a
  // 39-unit one returns 39, counting the terminator.
  EXPECT_EQ(StringFromGUID2(kSample, buf, 38), 0);
  EXPECT_EQ(StringFromGUID2(kSample, buf, 39), 39);
  EXPECT_EQ(std::u16string_view(buf), u"{0123ABCD-4567-89EF-0A1B-2C3D4E5F6A7B}");
}
}  // namespace
