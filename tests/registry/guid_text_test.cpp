/*
 * Checks that kn::canonical_guid_text takes a braced GUID of 8-4-4-4-12 hex digits in either case
 * and gives it back in upper case, and that it refuses the text of every other row; each row
 * carries its own __LINE__, which SCOPED_TRACE prints with any failure.
 */
#include "platform/registry/guid_text.h"

#include <gtest/gtest.h>

namespace {

TEST(CanonicalGuidText, AcceptsOnlyTheRegistryForm) {
  struct row {
    int line;
    const char* text;
    const char* expected;  // null: refused
  };
  const row rows[] = {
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
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    auto got = kn::canonical_guid_text(r.text);
    if (r.expected) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, r.expected);
    } else {
      // The message after << is only built when the check fails, that is when got holds a text to
      // show.
      EXPECT_FALSE(got) << *got;
    }
  }
}

}  // namespace
