/*
 * Tests the platform's BSTR functions and the kn::bstr wrapper over them. A BSTR keeps its length
 * in bytes in the four bytes before its text and ends with a two-byte zero, so lengths come from
 * the prefix and embedded zeros count. Null and empty strings stay apart, sizes beyond the 32-bit
 * prefix are refused, and reallocation accepts text taken from the string being replaced. The
 * wrapper converts between UTF-8 and UTF-16 and owns its string through copy, move, detach, attach
 * and put.
 */
#include "platform/automation/bstr.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
// Reads the 32-bit length stored in the four bytes before the text; memcpy avoids an unaligned or
// aliased read.
std::uint32_t prefix_of(BSTR s) {
  std::uint32_t n;
  std::memcpy(&n, reinterpret_cast<const char*>(s) - 4, 4);
  return n;
}

TEST(Bstr, HasByteLengthPrefixAndTerminator) {
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  // Three UTF-16 units at 2 bytes each give a prefix of 6.
  EXPECT_EQ(prefix_of(s), 6u);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(s[3], 0);
  SysFreeString(s);

  // Embedded zeros count; the length comes from the prefix, not from a terminator search.
  s = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[2], u'b');
  EXPECT_EQ(s[3], 0);
  SysFreeString(s);

  // Three bytes give a byte length of 3 and a unit length of 3 / 2 = 1, rounded down; two zero
  // bytes follow the text.
  s = SysAllocStringByteLen("xyz", 3);
  EXPECT_EQ(SysStringByteLen(s), 3u);
  EXPECT_EQ(SysStringLen(s), 1u);
  EXPECT_EQ(std::memcmp(s, "xyz\0\0", 5), 0);
  SysFreeString(s);
}

TEST(Bstr, NullAndEmptyStayApart) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);

  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], 0);
  SysFreeString(empty);

  BSTR blank = SysAllocStringLen(nullptr, 4);  // content is the caller's to fill
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 4u);
  EXPECT_EQ(blank[4], 0);
  SysFreeString(blank);

  kn::bstr n;
  kn::bstr e(std::u16string_view{});
  EXPECT_TRUE(n.null());
  EXPECT_FALSE(e.null());
  EXPECT_TRUE(n.empty());
  EXPECT_TRUE(e.empty());
  EXPECT_EQ(n, e);  // equal as texts
  kn::bstr copy = e;
  EXPECT_FALSE(copy.null());
  kn::bstr copy_of_null = n;
  EXPECT_TRUE(copy_of_null.null());
}

TEST(Bstr, RefusesLengthsBeyondThePrefix) {
  // 0x80000000 units would need 0x100000000 bytes, one more than the 32-bit prefix can hold; the
  // byte-length call is refused at 0xFFFFFFFF too.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, ReallocationAcceptsItsOwnText) {
  BSTR s = SysAllocString(u"hello world");
  // s + 6 points into s's own buffer, and the result shows "world" was read before the old buffer
  // went.
  ASSERT_EQ(SysReAllocString(&s, s + 6), 1);
  EXPECT_EQ(std::u16string_view(s, SysStringLen(s)), u"world");
  ASSERT_EQ(SysReAllocStringLen(&s, s, 3), 1);
  EXPECT_EQ(std::u16string_view(s, SysStringLen(s)), u"wor");
  // A null source gives an empty string that is not null.
  ASSERT_EQ(SysReAllocString(&s, nullptr), 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 0u);
  SysFreeString(s);
  // A null target address makes the call return 0.
  EXPECT_EQ(SysReAllocString(nullptr, u"x"), 0);
}

TEST(BstrWrapper, OwnsConvertsAndTransfers) {
  // The emoji needs a surrogate pair, so "Köln" plus a blank plus the emoji is 4 + 1 + 2 = 7
  // UTF-16 units.
  kn::bstr a("K\xC3\xB6ln \xF0\x9F\x98\x80");
  EXPECT_EQ(a.view(), u"K\u00F6ln \U0001F600");
  EXPECT_EQ(a.utf8(), "K\xC3\xB6ln \xF0\x9F\x98\x80");
  EXPECT_EQ(a.length(), 7u);

  kn::bstr b = a;
  // A copy allocates its own buffer but compares equal as text.
  EXPECT_NE(b.get(), a.get());
  EXPECT_EQ(b, a);

  kn::bstr c = std::move(a);
  EXPECT_TRUE(a.null());
  EXPECT_EQ(c, b);

  BSTR raw = c.detach();
  EXPECT_TRUE(c.null());
  kn::bstr d = kn::bstr::attach(raw);
  EXPECT_EQ(d.get(), raw);

  // copy returns a fresh BSTR owned by the caller, who must free it.
  BSTR out = d.copy();
  EXPECT_NE(out, raw);
  SysFreeString(out);

  *d.put() = SysAllocString(u"new");
  EXPECT_EQ(d.view(), u"new");
  // A null char pointer gives empty text.
  EXPECT_EQ(kn::bstr(static_cast<const char*>(nullptr)).view(), u"");
}
}  // namespace
