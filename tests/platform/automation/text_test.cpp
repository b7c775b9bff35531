/*
 * Tests kn::to_utf16 and kn::to_utf8 against tables of well-formed and ill-formed input, then by a
 * round trip over a sample of all Unicode scalar values. Ill-formed UTF-8 yields U+FFFD for each
 * broken piece. A sequence that starts well but is cut short gives one replacement, while bytes
 * that can never start or continue a valid sequence give one each. Unpaired UTF-16 surrogates
 * become the three-byte encoding of U+FFFD, and a null OLECHAR pointer reads as empty text.
 */
#include "platform/automation/text.h"

#include <gtest/gtest.h>

#include "tests/support/case_table.h"

namespace {
TEST(Utf8ToUtf16, DecodesAndReplacesIllFormedSequences) {
  // Rows give input bytes and expected UTF-16. The embedded-NUL row is built with explicit lengths
  // so that the NUL is kept.
  const kn::test::table<std::string, std::u16string> rows = {
      {__LINE__, "", u""},
      {__LINE__, "abc", u"abc"},
      {__LINE__, "\xC3\xA9", u"\u00E9"},
      {__LINE__, "\xE2\x82\xAC", u"\u20AC"},
      {__LINE__, "\xF0\x9F\x98\x80", u"\U0001F600"},  // surrogate pair
      {__LINE__, "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {__LINE__, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {__LINE__, "\x80", u"\uFFFD"},                                // lone continuation
      {__LINE__, "\xC3", u"\uFFFD"},                                // truncated
      {__LINE__, "\xE2\x82", u"\uFFFD"},                            // truncated three-byte
      {__LINE__, "\xE2\x82x", u"\uFFFDx"},                          // next character survives
      {__LINE__, "\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong lead never valid
      {__LINE__, "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte
      {__LINE__, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {__LINE__, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {__LINE__, "\xFF", u"\uFFFD"},
      {__LINE__, "\xF0\x9F\x98", u"\uFFFD"},
      {__LINE__, "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
  };
  kn::test::for_each_row(rows, [&](const std::string& utf8, const std::u16string& utf16) {
    EXPECT_EQ(kn::to_utf16(utf8), utf16);
  });
}

TEST(Utf16ToUtf8, EncodesAndReplacesUnpairedSurrogates) {
  const kn::test::table<std::u16string, std::string> rows = {
      {__LINE__, u"", ""},
      {__LINE__, u"x\u00E9\u20AC", "x\xC3\xA9\xE2\x82\xAC"},
      {__LINE__, u"\U0001F600", "\xF0\x9F\x98\x80"},
      {__LINE__, std::u16string(1, char16_t(0xD83D)), "\xEF\xBF\xBD"},  // high alone
      {__LINE__, std::u16string(1, char16_t(0xDE00)), "\xEF\xBF\xBD"},  // low alone
      {__LINE__, std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {__LINE__, std::u16string{char16_t(0xD83D), u'a'},
       "\xEF\xBF\xBD"
       "a"},
  };
  kn::test::for_each_row(rows, [&](const std::u16string& utf16, const std::string& utf8) {
    EXPECT_EQ(kn::to_utf8(utf16), utf8);
  });
}

TEST(TextConversion, EveryScalarValueRoundTrips) {
  std::u16string all;
  // Every code point below 0x800 is taken, then every seventh. This keeps the string short while
  // still crossing the three- and four-byte UTF-8 boundaries.
  for (char32_t c = 1; c <= 0x10FFFF; c += (c < 0x800 ? 1 : 7)) {
    // Surrogate code points are not scalar values and would be replaced, which would break the
    // round trip.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c < 0x10000) {
      all.push_back(static_cast<char16_t>(c));
    } else {
      // For U+1F600, c - 0x10000 is 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D and the low
      // unit is 0xDC00 + 0x200 = 0xDE00.
      all.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  EXPECT_EQ(kn::to_utf16(kn::to_utf8(all)), all);
}

TEST(TextConversion, NullOleStringIsEmpty) {
  // The cast selects the OLECHAR pointer overload, and a null pointer gives an empty string.
  EXPECT_EQ(kn::to_utf8(static_cast<const OLECHAR*>(nullptr)), "");
  EXPECT_EQ(kn::to_utf8(u"K\u00F6ln"), "K\xC3\xB6ln");
}
}  // namespace
