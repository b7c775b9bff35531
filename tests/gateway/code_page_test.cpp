/*
 * Checks the gateway's text conversion in both directions and the switch that picks it. Bytes from
 * the instrument decode as UTF-8 where they form valid UTF-8, and otherwise one byte at a time as
 * Windows-1252. The five bytes that code page leaves undefined are kept as the same-numbered code
 * points. Outgoing text passes through unchanged unless single-byte text is asked for; then each
 * character with no single-byte form, and each byte that is not UTF-8, becomes one '?'. Only
 * KN_CODEPAGE set to exactly 1252 asks for single-byte text.
 */
#include "gateway/code_page.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_table.h"
#include "tests/support/fake_instrument.h"
#include "tests/support/scoped.h"

namespace kn::gateway {
namespace {

using namespace std::string_literals;

TEST(CodePage, InstrumentTextReadsAsUtf8WithOtherBytesAsWindows1252) {
  // bytes from the instrument, UTF-8 text
  const kn::test::table<std::string, std::string> cases = {
      {__LINE__, "", ""},
      {__LINE__, "plain ASCII\t!", "plain ASCII\t!"},
      {__LINE__, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "café € 😀"},  // valid UTF-8 stays
      {__LINE__,
       "5 \xB5s 20\xB0"
       "C",
       "5 µs 20°C"},
      {__LINE__, "\x80\x85\x8A\x99\x9F\xFF", "€…Š™Ÿÿ"},
      {__LINE__, "\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},  // undefined in 1252
      {__LINE__, "\xC3", "Ã"},                                               // a sequence cut short
      {__LINE__, "\xC3(", "Ã("},                    // a lead byte without its continuation
      {__LINE__, "\xC0\xAF", "À¯"},                 // overlong
      {__LINE__, "\xED\xA0\x80", "í\u00A0\u20AC"},  // a surrogate
      {__LINE__, "\xF4\x90\x80\x80", "ô\u0090\u20AC\u20AC"},  // past U+10FFFF
      {__LINE__, "a\0b"s, "a\0b"s},
  };
  // In the rejected sequences each byte falls back on its own: 0xED 0xA0 0x80 gives í, a no-break
  // space and €. The embedded NUL row uses a std::string literal, so its length includes the NUL.
  kn::test::for_each_row(cases, [](const std::string& bytes, const std::string& utf8) {
    EXPECT_EQ(text_from_instrument(bytes), utf8);
  });
}

TEST(CodePage, OutgoingTextIsUtf8UnlessSingleByteIsAsked) {
  // UTF-8 text, single-byte text
  const kn::test::table<std::string, std::string> cases = {
      {__LINE__, "", ""},
      {__LINE__, "run -slot A", "run -slot A"},
      {__LINE__, "5 µs 20°C ÿ",
       "5 \xB5s 20\xB0"
       "C \xFF"},
      {__LINE__, "€ … Ÿ", "\x80 \x85 \x9F"},
      {__LINE__, "Ω 😀", "? ?"},         // not in the code page
      {__LINE__, "bad \xFF", "bad ?"},  // not UTF-8 to begin with
  };
  kn::test::for_each_row(cases, [](const std::string& utf8, const std::string& single_byte) {
    EXPECT_EQ(text_for_instrument(utf8, false), utf8);
    // The emoji is four bytes yet becomes a single '?': there is one '?' per character, not per
    // byte.
    EXPECT_EQ(text_for_instrument(utf8, true), single_byte);
  });
}

TEST(CodePage, OnlyKnCodePage1252AsksForSingleByteText) {
  // Unset, empty, 65001 and a value with a trailing space all count as no, so the match is exact.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"1252", true}, {"", false}, {"65001", false}, {"1252 ", false}};
  for (const auto& [value, single_byte] : cases) {
    SCOPED_TRACE(value.value_or("(unset)"));
    // nullopt leaves the variable unset for this row.
    kn::test::scoped_env env("KN_CODEPAGE", value);
    EXPECT_EQ(single_byte_from_environment(), single_byte);
  }
}

}  // namespace
}  // namespace kn::gateway
