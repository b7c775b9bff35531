/*
 * Checks the A1 reference parser, the column letter conversions, address printing in both
 * reference styles, and the cell arithmetic of item_cell against tables of inputs and expected
 * results. Results go through show, so a parsed range and a refusal compare as text and print
 * readably when they differ. A range is written as first row, first column, last row, last column,
 * and whole_sheet spans rows 1 to max_rows by columns 1 to max_columns.
 */
#include "spreadsheet/a1_reference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "tests/support/case_table.h"

namespace kn::spreadsheet {
namespace {

// A single cell is a range whose first and last corners are the same row and column.
constexpr range_ref cell(int row, int column) {
  return {row, column, row, column};
}
constexpr range_ref whole_sheet{1, 1, max_rows, max_columns};

// Prints "row,column:row,column" or "refused"; for example, C12:D13 prints as "12,3:13,4".
std::string show(const std::optional<range_ref>& r) {
  if (!r) return "refused";
  return std::to_string(r->first_row) + "," + std::to_string(r->first_column) + ":" +
         std::to_string(r->last_row) + "," + std::to_string(r->last_column);
}

// Column letters count in base 26 with A=1: AA is 1*26+1=27, aB is 1*26+2=28, and XFD is
// 24*676+6*26+4=16384, the last column. Case and $ signs do not change the result, and corners
// given in any order come out sorted per axis, so B2:A1 and A2:B1 both read as 1,1:2,2. A column
// pair such as A:A spans every row, and a row pair such as 1:1 spans every column.
TEST(ParseReference, AcceptsWhatTheSpreadsheetAccepts) {
  const kn::test::table<std::string, range_ref> rows = {
      {__LINE__, "A1", cell(1, 1)},
      {__LINE__, "a1", cell(1, 1)},
      {__LINE__, "c12", cell(12, 3)},
      {__LINE__, "B7", cell(7, 2)},
      {__LINE__, "$A$1", cell(1, 1)},
      {__LINE__, "$A1", cell(1, 1)},
      {__LINE__, "A$1", cell(1, 1)},
      {__LINE__, "Z1", cell(1, 26)},
      {__LINE__, "AA1", cell(1, 27)},
      {__LINE__, "aB10", cell(10, 28)},
      {__LINE__, "XFD1048576", cell(1048576, 16384)},
      {__LINE__, "xfd1048576", cell(1048576, 16384)},
      {__LINE__, "A01", cell(1, 1)},
      // The longest text still read: 255 characters.
      {__LINE__, "A" + std::string(253, '0') + "1", cell(1, 1)},
      {__LINE__, "A1:B2", {1, 1, 2, 2}},
      {__LINE__, "B2:A1", {1, 1, 2, 2}},
      {__LINE__, "A2:B1", {1, 1, 2, 2}},
      {__LINE__, "$A$1:$b$2", {1, 1, 2, 2}},
      {__LINE__, "C12:D13", {12, 3, 13, 4}},
      {__LINE__, "A1:A1", cell(1, 1)},
      {__LINE__, "A1:XFD1048576", whole_sheet},
      {__LINE__, "A:A", {1, 1, max_rows, 1}},
      {__LINE__, "$C:a", {1, 1, max_rows, 3}},
      {__LINE__, "A:XFD", whole_sheet},
      {__LINE__, "1:1", {1, 1, 1, max_columns}},
      {__LINE__, "$5:$3", {3, 1, 5, max_columns}},
      {__LINE__, "1:1048576", whole_sheet},
  };
  kn::test::for_each_row(rows, [&](const std::string& text, const range_ref& expected) {
    EXPECT_EQ(show(parse_reference(text)), show(expected));
  });
}

// Every row here must be refused: rows or columns of zero or past the grid, digits before letters,
// stray or doubled $ signs, spaces, signs, the R1C1 form, half ranges, mixed cell and column
// parts, sheet or defined names, non-ASCII or broken bytes, an embedded NUL, and texts longer than
// 255 characters.
TEST(ParseReference, RefusesEveryOtherText) {
  const kn::test::table<std::string> rows = {
      {__LINE__, ""},
      {__LINE__, "A0"},
      {__LINE__, "A00"},
      {__LINE__, "XFE1"},
      {__LINE__, "AAAA1"},
      {__LINE__, "A1048577"},
      {__LINE__, "XFD1048577"},
      {__LINE__, "A99999999999999999999"},
      {__LINE__, "1A"},
      {__LINE__, "12C"},
      {__LINE__, "A"},
      {__LINE__, "1"},
      {__LINE__, "$1"},
      {__LINE__, "$A"},
      {__LINE__, "$"},
      {__LINE__, "$$A1"},
      {__LINE__, "A$$1"},
      {__LINE__, "A1$"},
      {__LINE__, "A$"},
      {__LINE__, " A1"},
      {__LINE__, "A1 "},
      {__LINE__, "A 1"},
      {__LINE__, "A-1"},
      {__LINE__, "A+1"},
      {__LINE__, "+A1"},
      {__LINE__, "A1.5"},
      {__LINE__, "R1C1"},
      {__LINE__, "A1:"},
      {__LINE__, ":A1"},
      {__LINE__, ":"},
      {__LINE__, "A1:B2:C3"},
      {__LINE__, "A1::B2"},
      {__LINE__, "A1:1"},
      {__LINE__, "A:1"},
      {__LINE__, "A1:B"},
      {__LINE__, "A:XFE"},
      {__LINE__, "0:1"},
      {__LINE__, "A1,B2"},
      {__LINE__, "Sheet1!A1"},
      {__LINE__, "MyName"},
      {__LINE__,
       "\xC3\x84"
       "1"},                        // a letter outside ASCII
      {__LINE__, "A\xEF\xBC\x91"},  // a full-width digit
      {__LINE__, "\xFF\xFE"},       // no UTF-8 at all
      {__LINE__, std::string("A\0"
                             "1",
                             3)},
      {__LINE__, "A" + std::string(254, '0') + "1"},  // 256 characters
      {__LINE__, std::string(100000, 'A')},
  };
  kn::test::for_each_row(
      rows, [&](const std::string& text) { EXPECT_EQ(show(parse_reference(text)), "refused"); });
}

TEST(ColumnLetters, RoundTripsEveryColumnAndRefusesTheRest) {
  EXPECT_EQ(column_letters(1), "A");
  EXPECT_EQ(column_letters(26), "Z");
  EXPECT_EQ(column_letters(27), "AA");
  EXPECT_EQ(column_letters(52), "AZ");
  EXPECT_EQ(column_letters(53), "BA");
  EXPECT_EQ(column_letters(256), "IV");
  EXPECT_EQ(column_letters(16384), "XFD");
  // Walks all max_columns columns to check that column_letters and parse_column_letters undo each
  // other.
  for (int c = 1; c <= max_columns; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(parse_column_letters(column_letters(c)), c);
  }
  EXPECT_EQ(parse_column_letters("iv"), 256);
  EXPECT_EQ(parse_column_letters("xfd"), 16384);
  EXPECT_EQ(parse_column_letters("XFE"), std::nullopt);
  EXPECT_EQ(parse_column_letters(""), std::nullopt);
  EXPECT_EQ(parse_column_letters("A1"), std::nullopt);
  EXPECT_EQ(parse_column_letters("@"), std::nullopt);  // the byte before 'A'
  EXPECT_EQ(parse_column_letters("["), std::nullopt);  // the byte after 'Z'
}

TEST(FormatAddress, PrintsAsTheSpreadsheetDoes) {
  const auto a1 = reference_style::a1;
  const auto r1c1 = reference_style::r1c1;
  // The columns are the range, row_absolute, column_absolute, the style, the cell that R1C1
  // offsets are taken from, and the expected text. A relative R1C1 part prints its offset in
  // brackets: cell(3,2) seen from {1,1} gives R[3-1]C[2-1], that is R[2]C[1], and a zero offset
  // prints a bare R or C. A range spanning all rows prints as columns (A:C, C1:C3), and one
  // spanning all columns prints as rows (3:5, R1); the whole sheet takes the row form.
  const kn::test::table<range_ref, bool, bool, reference_style, cell_ref, std::string> rows = {
      {__LINE__, cell(1, 1), true, true, a1, {}, "$A$1"},
      {__LINE__, cell(1, 1), false, false, a1, {}, "A1"},
      {__LINE__, cell(1, 1), true, false, a1, {}, "A$1"},
      {__LINE__, cell(1, 1), false, true, a1, {}, "$A1"},
      {__LINE__, cell(10, 28), false, false, a1, {}, "AB10"},
      {__LINE__, cell(1048576, 16384), true, true, a1, {}, "$XFD$1048576"},
      {__LINE__, {1, 1, 2, 2}, true, true, a1, {}, "$A$1:$B$2"},
      {__LINE__, {12, 3, 13, 4}, false, false, a1, {}, "C12:D13"},
      {__LINE__, {1, 1, max_rows, 1}, true, true, a1, {}, "$A:$A"},
      {__LINE__, {1, 1, max_rows, 3}, false, false, a1, {}, "A:C"},
      {__LINE__, {1, 1, 1, max_columns}, true, true, a1, {}, "$1:$1"},
      {__LINE__, {3, 1, 5, max_columns}, false, false, a1, {}, "3:5"},
      {__LINE__, whole_sheet, true, true, a1, {}, "$1:$1048576"},
      {__LINE__, cell(1, 1), true, true, r1c1, {}, "R1C1"},
      {__LINE__, cell(3, 2), false, false, r1c1, {1, 1}, "R[2]C[1]"},
      {__LINE__, cell(1, 1), false, false, r1c1, {3, 2}, "R[-2]C[-1]"},
      {__LINE__, cell(3, 2), false, false, r1c1, {3, 2}, "RC"},
      {__LINE__, cell(3, 2), true, false, r1c1, {1, 1}, "R3C[1]"},
      {__LINE__, {1, 1, 2, 2}, true, true, r1c1, {}, "R1C1:R2C2"},
      {__LINE__, {1, 1, max_rows, 1}, true, true, r1c1, {}, "C1"},
      {__LINE__, {1, 1, max_rows, 3}, true, true, r1c1, {}, "C1:C3"},
      {__LINE__, {1, 1, 1, max_columns}, true, true, r1c1, {}, "R1"},
      {__LINE__, {1, 1, 3, max_columns}, false, false, r1c1, {2, 1}, "R[-1]:R[1]"},
  };
  kn::test::for_each_row(rows, [&](const range_ref& range, bool row_absolute, bool column_absolute,
                                   const reference_style& style, const cell_ref& relative_to,
                                   const std::string& expected) {
    EXPECT_EQ(format_address(range, row_absolute, column_absolute, style, relative_to), expected);
  });
}

TEST(FormatAddress, EveryPrintedAddressParsesBack) {
  const range_ref samples[] = {cell(1, 1),     cell(1048576, 16384), {2, 3, 70, 200},
                               {1, 1, 1, 256}, {1, 5, max_rows, 9},  whole_sheet};
  for (const auto& r : samples) {
    // The two low bits of absolute pick row_absolute and column_absolute, so the four passes print
    // every mix of $ signs with the style left at its default, and each text must parse back to
    // the same range.
    for (int absolute = 0; absolute < 4; ++absolute) {
      std::string text = format_address(r, absolute & 1, absolute & 2);
      SCOPED_TRACE(text);
      EXPECT_EQ(show(parse_reference(text)), show(r));
    }
  }
}

TEST(ReferenceStyle, TakesTheSpreadsheetsConstants) {
  // Only these two constants map to a style; the values next to them are refused.
  EXPECT_EQ(reference_style_from_constant(1), reference_style::a1);
  EXPECT_EQ(reference_style_from_constant(-4150), reference_style::r1c1);
  EXPECT_EQ(reference_style_from_constant(0), std::nullopt);
  EXPECT_EQ(reference_style_from_constant(2), std::nullopt);
}

TEST(CellName, NamesCellsInRelativeA1) {
  EXPECT_EQ(cell_name({1, 1}), "A1");
  EXPECT_EQ(cell_name({1, 26}), "Z1");
  EXPECT_EQ(cell_name({1, 27}), "AA1");
  EXPECT_EQ(cell_name({10, 28}), "AB10");
  EXPECT_EQ(cell_name({1048576, 16384}), "XFD1048576");
}

TEST(ItemCell, OffsetsFromTheTopLeftAndStopsAtTheSheetEdge) {
  // Indices are 1-based from the range's top-left cell: the result is first_row+row_index-1 and
  // first_column+column_index-1, so cell(2,2) with 0,0 gives {1,1}, and with 3,2 gives {4,3}.
  // Results may leave the range but not the sheet, and the int64 extremes must be refused as well.
  constexpr auto big = std::numeric_limits<std::int64_t>::max();
  constexpr auto small = std::numeric_limits<std::int64_t>::min();
  const kn::test::table<range_ref, std::int64_t, std::int64_t, std::optional<cell_ref>> rows = {
      {__LINE__, whole_sheet, 1, 1, cell_ref{1, 1}},
      {__LINE__, whole_sheet, 1048576, 16384, cell_ref{1048576, 16384}},
      {__LINE__, whole_sheet, 12, 3, cell_ref{12, 3}},
      {__LINE__, whole_sheet, 1048577, 1, std::nullopt},
      {__LINE__, whole_sheet, 1, 16385, std::nullopt},
      {__LINE__, whole_sheet, 0, 1, std::nullopt},
      {__LINE__, whole_sheet, 1, 0, std::nullopt},
      {__LINE__, whole_sheet, 2000000, 1, std::nullopt},
      {__LINE__, whole_sheet, big, 1, std::nullopt},
      {__LINE__, whole_sheet, small, 1, std::nullopt},
      {__LINE__, whole_sheet, 1, big, std::nullopt},
      {__LINE__, cell(2, 2), 1, 1, cell_ref{2, 2}},
      {__LINE__, cell(2, 2), 0, 0, cell_ref{1, 1}},
      {__LINE__, cell(2, 2), -1, 1, std::nullopt},
      {__LINE__, cell(2, 2), 3, 2, cell_ref{4, 3}},  // outside the range, inside the sheet
      {__LINE__, {1, 1, 2, 2}, 3, 1, cell_ref{3, 1}},
      {__LINE__, cell(1048576, 16384), 2, 1, std::nullopt},
  };
  kn::test::for_each_row(
      rows, [&](const range_ref& range, std::int64_t row_index, std::int64_t column_index,
                const std::optional<cell_ref>& expected) {
        auto got = item_cell(range, row_index, column_index);
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (got) {
          EXPECT_EQ(*got, *expected);
        }
      });
}

// One index walks the range's width row by row. In {1,1,2,2}, index 3 lands (3-1)/2=1 row down and
// (3-1)%2=0 across, at {2,1}. Index 0 steps back from the top-left {2,2} of {2,2,3,3} to the last
// column of the row above, {1,3}. The whole sheet holds 1048576*16384=17179869184 cells, so that
// index is its last cell and one more leaves the sheet.
TEST(ItemCell, SingleIndexCountsAcrossThenDown) {
  const kn::test::table<range_ref, std::int64_t, std::optional<cell_ref>> rows = {
      {__LINE__, {1, 1, 2, 2}, 1, cell_ref{1, 1}},
      {__LINE__, {1, 1, 2, 2}, 2, cell_ref{1, 2}},
      {__LINE__, {1, 1, 2, 2}, 3, cell_ref{2, 1}},
      {__LINE__, {1, 1, 2, 2}, 4, cell_ref{2, 2}},
      {__LINE__, {1, 1, 2, 2}, 5, cell_ref{3, 1}},  // goes on below the range
      {__LINE__, {1, 1, 2, 2}, 0, std::nullopt},    // one step back leaves the sheet
      {__LINE__, {2, 2, 3, 3}, 0, cell_ref{1, 3}},
      {__LINE__, cell(5, 1), 1, cell_ref{5, 1}},
      {__LINE__, cell(5, 1), 3, cell_ref{7, 1}},
      {__LINE__, cell(5, 1), -3, cell_ref{1, 1}},
      {__LINE__, whole_sheet, 17179869184, cell_ref{1048576, 16384}},
      {__LINE__, whole_sheet, 17179869185, std::nullopt},
      {__LINE__, whole_sheet, std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {__LINE__, whole_sheet, std::numeric_limits<std::int64_t>::min(), std::nullopt},
  };
  kn::test::for_each_row(rows, [&](const range_ref& range, std::int64_t index,
                                   const std::optional<cell_ref>& expected) {
    auto got = item_cell(range, index);
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *expected);
    }
  });
}

TEST(RangeRef, CountsCells) {
  EXPECT_EQ(cell(3, 3).count(), 1);
  EXPECT_EQ((range_ref{12, 3, 13, 4}.count()), 4);
  EXPECT_EQ(whole_sheet.count(), 17179869184);
  // bounding_range takes the smaller first and larger last row and column of both ranges: rows 1
  // to 2, columns 2 to 3.
  EXPECT_EQ(bounding_range(cell(2, 2), cell(1, 3)), (range_ref{1, 2, 2, 3}));
}

}  // namespace
}  // namespace kn::spreadsheet
