/*
 * Checks the text and number helpers against fixed tables: format_le's exponent form,
 * c_decimal_prefix's read of a leading integer, scan's pattern matching for %ld, %d, %le and %s
 * targets, and the blank-skipping helpers. Each table row starts with __LINE__, which identifies
 * the row. The scan tests preset their targets. A target the scan never reached keeps its starting
 * value, which is how a partial match is told apart from a full one.
 */
#include "instrument/core/number_text.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/case_table.h"

namespace kn::inst {
namespace {

// Numbers get six fraction digits and a signed exponent padded to three digits. So 1.5e-6 gives
// 1.500000e-006, 1e100 needs no padding, and 123456789 rounds to 1.234568. Negative zero keeps its
// sign, while infinities and NaN come out as bare words.
TEST(FormatLe, WritesThreeExponentDigitsAtLeast) {
  const kn::test::table<double, const char*> rows = {
      {__LINE__, 1.5e-6, "1.500000e-006"},
      {__LINE__, 0.0, "0.000000e+000"},
      {__LINE__, -0.0, "-0.000000e+000"},
      {__LINE__, 4.0, "4.000000e+000"},
      {__LINE__, 2.5e-7, "2.500000e-007"},
      {__LINE__, -2.048e-6, "-2.048000e-006"},
      {__LINE__, 123456789.0, "1.234568e+008"},
      {__LINE__, 1e100, "1.000000e+100"},
      {__LINE__, 1e-300, "1.000000e-300"},
      {__LINE__, std::numeric_limits<double>::infinity(), "inf"},
      {__LINE__, -std::numeric_limits<double>::infinity(), "-inf"},
      {__LINE__, std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  kn::test::for_each_row(
      rows, [&](double value, const char* text) { EXPECT_EQ(format_le(value), text); });
}

// This follows the C library's leading-integer read. It takes an optional sign, then digits up to
// the first non-digit. It gives 0 when no digit starts the text, and it clamps to the int32 limits
// when the digits overflow, as the two twenty-digit rows show.
TEST(CDecimalPrefix, ReadsLeadingDigitsLikeTheCLibrary) {
  const kn::test::table<const char*, std::int32_t> rows = {
      {__LINE__, "1", 1},
      {__LINE__, "0", 0},
      {__LINE__, "x", 0},
      {__LINE__, "", 0},
      {__LINE__, "12abc", 12},
      {__LINE__, "-3", -3},
      {__LINE__, "+4", 4},
      {__LINE__, "-", 0},
      {__LINE__, "99999999999999999999", std::numeric_limits<std::int32_t>::max()},
      {__LINE__, "-99999999999999999999", std::numeric_limits<std::int32_t>::min()},
  };
  kn::test::for_each_row(rows, [&](const char* word, std::int32_t value) {
    EXPECT_EQ(c_decimal_prefix(word), value);
  });
}

// The return value counts the stored targets, and a mismatch stops the scan with later targets
// untouched. A blank in the pattern matches any run of blanks, including none ("RunID:12"), while
// literal text must match exactly, so "Id" stores nothing. Overflow depends on position:
// 2147483648 as the first number stores nothing, while an overflowing second number leaves the
// first one stored and the count at 1.
TEST(Scan, ReadsIntegersAsFarAsTheTextMatches) {
  // Targets start at 77 and 88 so that untouched ones show.
  const kn::test::table<const char*, const char*, int, std::int32_t, std::int32_t> rows = {
      {__LINE__, "Run ID: 12", "Run ID: %ld", 1, 12, 88},
      {__LINE__, "RunID:12", "Run ID: %ld", 1, 12, 88},
      {__LINE__, "Run \t ID:   -7 trailing", "Run ID: %ld", 1, -7, 88},
      {__LINE__, "Run ID: x", "Run ID: %ld", 0, 77, 88},
      {__LINE__, "Run Id: 12", "Run ID: %ld", 0, 77, 88},
      {__LINE__, "", "Run ID: %ld", 0, 77, 88},
      {__LINE__, "States: -1024..1023", "States: %ld..%ld", 2, -1024, 1023},
      {__LINE__, "States: +5..  6", "States: %ld..%ld", 2, 5, 6},
      {__LINE__, "States: 5", "States: %ld..%ld", 1, 5, 88},
      {__LINE__, "States: 5.6", "States: %ld..%ld", 1, 5, 88},
      {__LINE__, "States: -..5", "States: %ld..%ld", 0, 77, 88},
      {__LINE__, "States: -2147483648..2147483647", "States: %ld..%ld", 2,
       std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
      {__LINE__, "States: 2147483648..1", "States: %ld..%ld", 0, 77, 88},
      {__LINE__, "States: 1..99999999999999999999999", "States: %ld..%ld", 1, 1, 88},
      {__LINE__, "2 characters between columns", "%d characters between columns", 1, 2, 88},
  };
  kn::test::for_each_row(rows, [&](const char* text, const char* pattern, int stored,
                                   std::int32_t expected_first, std::int32_t expected_second) {
    // No row expects 77 or 88 as a parsed value, so finding them afterwards proves the target was
    // not written.
    std::int32_t first = 77, second = 88;
    // The targets are passed as a list of pointers and filled in the order of the pattern's
    // conversions.
    EXPECT_EQ(scan(text, pattern, {&first, &second}), stored);
    EXPECT_EQ(first, expected_first);
    EXPECT_EQ(second, expected_second);
  });
}

// A number may carry a sign, a leading or trailing point and an exponent in either case. 1e999
// overflows a double and stores nothing. A point that is directly followed by another point is
// left for the pattern's "..", so "0..1" splits into 0 and 1 and a final "1." still reads 1.0.
TEST(Scan, ReadsDoublesInPlainAndExponentForm) {
  const kn::test::table<const char*, int, double, double> rows = {
      {__LINE__, "Times: -2.048000e-006..2.046000e-006", 2, -2.048e-6, 2.046e-6},
      {__LINE__, "Times: 0.000000e+000..1.000000e-006", 2, 0.0, 1e-6},
      // A point right before the range's ".." belongs to the range, not to the number.
      {__LINE__, "Times: 0..1", 2, 0.0, 1.0},
      {__LINE__, "Times: 0.5..1.", 2, 0.5, 1.0},
      {__LINE__, "Times: +1.5E3..-.5", 2, 1500.0, -0.5},
      {__LINE__, "Times: 1e999..0", 0, 7.0, 8.0},
      {__LINE__, "Times: ..1", 0, 7.0, 8.0},
      {__LINE__, "Times: --1..1", 0, 7.0, 8.0},
      {__LINE__, "Times: 3", 1, 3.0, 8.0},
  };
  kn::test::for_each_row(
      rows, [&](const char* text, int stored, double expected_first, double expected_second) {
        double first = 7.0, second = 8.0;
        EXPECT_EQ(scan(text, "Times: %le..%le", {&first, &second}), stored);
        EXPECT_DOUBLE_EQ(first, expected_first);
        EXPECT_DOUBLE_EQ(second, expected_second);
      });
}

// %s skips leading blanks and then takes a run of non-blank characters. Blank-only input fails the
// first conversion and leaves the string unchanged. Text that ends before the second conversion
// gives a count of 1.
TEST(Scan, ReadsWordsUpToTheNextBlank) {
  std::string word = "old";
  double value = 0;
  // The blank between %s and %le in the pattern also matches the tab in the text.
  EXPECT_EQ(scan("  vpp\t1.5e-1 V", "%s %le", {&word, &value}), 2);
  EXPECT_EQ(word, "vpp");
  EXPECT_DOUBLE_EQ(value, 0.15);

  word = "old";
  EXPECT_EQ(scan("   ", "%s %le", {&word, &value}), 0);
  EXPECT_EQ(word, "old");

  std::int32_t bits = 0;
  EXPECT_EQ(scan("32 bits unsigned", "%ld bits %s", {&bits, &word}), 2);
  EXPECT_EQ(bits, 32);
  EXPECT_EQ(word, "unsigned");
  EXPECT_EQ(scan("32 bits", "%ld bits %s", {&bits, &word}), 1);
}

// Only space, tab, newline, vertical tab, form feed and carriage return count as blanks. A control
// character such as \x01 is kept, and all-blank input reduces to an empty string.
TEST(Blanks, AreTheSixCWhiteSpaceCharacters) {
  EXPECT_EQ(skip_blanks(" \t\n\v\f\rx "), "x ");
  EXPECT_EQ(trim_trailing_blanks(" x \t\n\v\f\r"), " x");
  EXPECT_EQ(skip_blanks("\x01x"), "\x01x");
  EXPECT_EQ(skip_blanks("   "), "");
}

}  // namespace
}  // namespace kn::inst
