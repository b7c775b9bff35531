/*
 * Table-driven checks of the text rules that cells and sheet names rely on. They cover counting a
 * UTF-8 string's length in UTF-16 units while refusing malformed input, recognising text that
 * converts to a number without losing digits, judging sheet names, and comparing sheet names
 * without regard to the case of letters. Each test builds a kn::test::table whose rows carry their
 * own __LINE__ and runs one checking lambda over every row with for_each_row.
 */
#include "spreadsheet/text_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/case_table.h"

namespace kn::spreadsheet {
namespace {

// The expected counts show that a valid sequence of up to three bytes counts as one unit and a
// four-byte sequence as two, so the result can differ from both the byte count and the code point
// count. A single bad sequence anywhere makes the whole result nullopt; even a valid lead byte
// followed by plain ASCII gets no partial count.
TEST(Utf16Length, CountsUnitsAndRefusesMalformedText) {
  const kn::test::table<std::string, std::optional<std::size_t>> rows = {
      {__LINE__, "", 0},
      {__LINE__, "abc", 3},
      {__LINE__, "\xC3\xA4", 1},              // U+00E4
      {__LINE__, "\xE2\x82\xAC", 1},          // U+20AC
      {__LINE__, "\xF0\x9F\x98\x80", 2},      // U+1F600 needs a surrogate pair
      {__LINE__, "\xF4\x8F\xBF\xBF", 2},      // U+10FFFF, the last code point
      {__LINE__, std::string("a\0b", 3), 3},  // NUL is text; cells refuse it themselves
      {__LINE__, "\x80", std::nullopt},       // a continuation byte alone
      {__LINE__, "\xC3", std::nullopt},       // truncated
      {__LINE__, "\xE2\x82", std::nullopt},
      {__LINE__, "\xF0\x9F\x98", std::nullopt},
      {__LINE__, "\xC0\xAF", std::nullopt},          // overlong '/'
      {__LINE__, "\xE0\x80\xAF", std::nullopt},      // overlong
      {__LINE__, "\xF0\x80\x80\xAF", std::nullopt},  // overlong
      {__LINE__, "\xED\xA0\x80", std::nullopt},      // a surrogate
      {__LINE__, "\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
      {__LINE__, "\xFF", std::nullopt},
      {__LINE__, "\xC3\x41", std::nullopt},  // a lead byte followed by ASCII
  };
  // The whole optional is compared, so returning any count for malformed text fails just as a
  // wrong count does.
  auto check_row = [&](const std::string& text, const std::optional<std::size_t>& expected) {
    EXPECT_EQ(utf16_length(text), expected);
  };
  kn::test::for_each_row(rows, check_row);
}

// The rows pin down a plain form: an optional leading minus, no plus, no leading zeros, no "-0",
// no spaces, separators, exponents or words, and digits on both sides of a single dot. Integers
// may have up to 16 digits and at most 2^53 in magnitude, and fractions up to 15 significant
// digits, not counting leading zeros. "1.50" is accepted even though its trailing zero is lost.
TEST(NumberInText, PlainDecimalsThatKeepEveryDigitBecomeNumbers) {
  // The number, or nullopt where the text stays text.
  const kn::test::table<std::string, std::optional<double>> rows = {
      {__LINE__, "0", 0.0},
      {__LINE__, "7", 7.0},
      {__LINE__, "-42", -42.0},
      {__LINE__, "2792033592", 2792033592.0},  // a 32-bit unsigned value
      {__LINE__, "4294967295", 4294967295.0},
      {__LINE__, "9007199254740992", 9007199254740992.0},  // 2^53
      {__LINE__, "-9007199254740992", -9007199254740992.0},
      {__LINE__, "9007199254740993", std::nullopt},   // 2^53 + 1: a double would round it
      {__LINE__, "10000000000000000", std::nullopt},  // exact as a double, but 17 digits
      {__LINE__, "18446744073709551615", std::nullopt},
      {__LINE__, "-9223372036854775808", std::nullopt},
      {__LINE__, "1.5", 1.5},
      {__LINE__, "-0.25", -0.25},
      {__LINE__, "0.1", 0.1},
      {__LINE__, "1.50", 1.5},
      {__LINE__, "0.000123456789012345", 0.000123456789012345},  // 15 significant digits
      {__LINE__, "0.0001234567890123456", std::nullopt},         // 16
      {__LINE__, "12345678901234.5", 12345678901234.5},
      {__LINE__, "123456789012345.6", std::nullopt},
      {__LINE__, "", std::nullopt},
      {__LINE__, "-", std::nullopt},
      {__LINE__, "+1", std::nullopt},
      {__LINE__, "-0", std::nullopt},
      {__LINE__, "007", std::nullopt},
      {__LINE__, "00.5", std::nullopt},
      {__LINE__, " 1", std::nullopt},
      {__LINE__, "1 ", std::nullopt},
      {__LINE__, "1 000", std::nullopt},
      {__LINE__, "1,000", std::nullopt},
      {__LINE__, ".5", std::nullopt},
      {__LINE__, "5.", std::nullopt},
      {__LINE__, "1.2.3", std::nullopt},
      {__LINE__, "1e5", std::nullopt},
      {__LINE__, "0x1F", std::nullopt},
      {__LINE__, "inf", std::nullopt},
      {__LINE__, "nan", std::nullopt},
      {__LINE__, "--1", std::nullopt},
      {__LINE__, std::string("1\0", 2), std::nullopt},
  };
  // EXPECT_EQ on optional<double> compares exactly, so "0.1" must produce the same double as the
  // literal 0.1, not merely a close one.
  kn::test::for_each_row(rows, [](const std::string& text, const std::optional<double>& expected) {
    EXPECT_EQ(number_in_text(text), expected);
  });
}

// The length limit is 31 UTF-16 units, not bytes: 31 umlauts (62 bytes) pass, 15 surrogate pairs
// plus "x" make 31 units and pass, and 16 pairs make 32 and fail. The listed punctuation, square
// brackets, an apostrophe at either end, malformed UTF-8 and controls up to 0x1F are refused,
// while an inner apostrophe and 0x7F pass.
TEST(SheetNameProblem, AllowsWhatTheSpreadsheetAllows) {
  std::string emoji = "\xF0\x9F\x98\x80";
  std::string umlaut = "\xC3\xA4";
  const kn::test::table<std::string, bool> rows = {
      {__LINE__, "Sheet1", true},
      {__LINE__, "a", true},
      {__LINE__, "Data 2024 (raw)", true},
      {__LINE__, "it's", true},
      {__LINE__, std::string(31, 'x'), true},
      {__LINE__, std::string(32, 'x'), false},
      {__LINE__,
       [&] {
         std::string s;
         for (int i = 0; i < 31; ++i) s += umlaut;
         return s;
       }(),
       true},
      {__LINE__,
       [&] {
         std::string s;
         for (int i = 0; i < 15; ++i) s += emoji;
         return s + "x";
       }(),
       true},
      {__LINE__,
       [&] {
         std::string s;
         for (int i = 0; i < 16; ++i) s += emoji;
         return s;
       }(),
       false},
      {__LINE__, "", false},
      {__LINE__, "a:b", false},
      {__LINE__, "a\\b", false},
      {__LINE__, "a/b", false},
      {__LINE__, "a?b", false},
      {__LINE__, "a*b", false},
      {__LINE__, "[a", false},
      {__LINE__, "a]", false},
      {__LINE__, "'a", false},
      {__LINE__, "a'", false},
      {__LINE__, "\xC3", false},
      // Control characters cannot be carried by the saved file's XML.
      {__LINE__, std::string("a\0b", 3), false},
      {__LINE__, "a\tb", false},
      {__LINE__, "a\x1F", false},
      {__LINE__, "a\x7F", true},
  };
  kn::test::for_each_row(rows, [&](const std::string& name, bool allowed) {
    auto problem = sheet_name_problem(name);
    // The streamed problem text explains a refusal of a row expected to pass; value_or supplies an
    // empty string when there is no problem.
    EXPECT_EQ(!problem.has_value(), allowed) << problem.value_or("");
  });
}

// Case is ignored only for letters, and a name that is a prefix of another does not match it.
TEST(SameSheetName, IgnoresTheCaseOfLetters) {
  EXPECT_TRUE(same_sheet_name("Sheet1", "sHEET1"));
  EXPECT_FALSE(same_sheet_name("Sheet1", "Sheet2"));
  EXPECT_FALSE(same_sheet_name("Sheet1", "Sheet10"));
  EXPECT_FALSE(same_sheet_name("@", "`"));  // differ by the case bit, but are not letters
}

}  // namespace
}  // namespace kn::spreadsheet
