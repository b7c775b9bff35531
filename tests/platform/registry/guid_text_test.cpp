/*
 * Checks that canonical_guid_text accepts only a brace-wrapped, hyphenated GUID of hex digits and
 * returns it with upper-case hex. It refuses every other shape by returning an empty result.
 */
#include "platform/registry/guid_text.h"

#include <gtest/gtest.h>

#include "tests/support/case_table.h"

namespace {

TEST(CanonicalGuidText, AcceptsOnlyTheRegistryForm) {
  // expected: null: refused
  const kn::test::table<const char*, const char*> rows = {
      {__LINE__, "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}",
       "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"},
      {__LINE__, "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}",
       "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"},
      {__LINE__, "{00000000-0000-0000-0000-000000000000}",
       "{00000000-0000-0000-0000-000000000000}"},
      {__LINE__, "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", nullptr},
      {__LINE__, "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", nullptr},
      {__LINE__, "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}x", nullptr},
      {__LINE__, "{0A1B2C3D-4E5F-6071-8293A-4B5C6D7E8F9}", nullptr},
      {__LINE__, "{0A1B2C3G-4E5F-6071-8293-A4B5C6D7E8F9}", nullptr},
      {__LINE__, "{ 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}", nullptr},
      {__LINE__, "(0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9)", nullptr},
      {__LINE__, "", nullptr},
      {__LINE__, "{}", nullptr},
  };
  kn::test::for_each_row(rows, [&](const char* text, const char* expected) {
    auto got = kn::canonical_guid_text(text);
    if (expected) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, expected);
    } else {
      // The streamed message is built only when the expectation fails, that is when got does hold
      // a value, so *got is never read from an empty result.
      EXPECT_FALSE(got) << *got;
    }
  });
}

}  // namespace
