/*
 * Checks the worksheet's cell store through a fresh one-sheet workbook per test. Values of every
 * kind must round-trip, non-finite numbers become the #NUM! error, and texts must stay apart under
 * overwrites and clears. Refused texts must leave the old value, and coordinates are bounded at
 * 1048576 rows by 16384 columns. The used range, the visiting order and the raw cell views must
 * agree with what was written.
 */
#include "spreadsheet/worksheet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "spreadsheet/sheet_error.h"
#include "spreadsheet/workbook.h"
#include "tests/support/case_table.h"

namespace kn::spreadsheet {
namespace {

// book is declared before sheet, so the workbook exists by the time sheet is bound to its first
// worksheet.
class WorksheetTest : public testing::Test {
 protected:
  workbook book;
  worksheet& sheet = *book.worksheets_item(1);
};

// All rows are written before any is read back, so a later write that disturbed an earlier cell
// would show. The cells include the last one on the sheet and one past row 1024. -0.0 compares
// equal to 0.0, so its sign is checked separately with signbit.
TEST_F(WorksheetTest, KeepsEveryKindOfValue) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double huge = std::numeric_limits<double>::max();
  const kn::test::table<cell_ref, cell_value> rows = {
      {__LINE__, {1, 1}, cell_value::of_number(1.5)},
      {__LINE__, {1, 2}, cell_value::of_number(-0.0)},
      {__LINE__, {1, 3}, cell_value::of_number(tiny)},
      {__LINE__, {1, 4}, cell_value::of_number(huge)},
      {__LINE__, {2, 1}, cell_value::of_text("label")},
      {__LINE__, {2, 3}, cell_value::of_text("\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80")},
      {__LINE__, {3, 1}, cell_value::of_boolean(true)},
      {__LINE__, {3, 2}, cell_value::of_boolean(false)},
      {__LINE__, {4, 1}, cell_value::of_error(cell_error::na)},
      {__LINE__, {4, 2}, cell_value::of_error(cell_error::div0)},
      {__LINE__, {1048576, 16384}, cell_value::of_number(7)},
      {__LINE__, {1025, 1}, cell_value::of_text("second block")},
  };
  kn::test::for_each_row(
      rows, [&](const cell_ref& at, const cell_value& value) { sheet.set_cell(at, value); });
  kn::test::for_each_row(rows, [&](const cell_ref& at, const cell_value& value) {
    cell_value got = sheet.cell(at);
    EXPECT_EQ(got, value) << describe(got);
  });
  EXPECT_TRUE(std::signbit(sheet.cell({1, 2}).number()));
  EXPECT_TRUE(sheet.cell({5, 5}).empty());
  sheet.set_cell({2, 1}, cell_value::of_text(""));  // the empty text clears, as the spreadsheet's
  EXPECT_TRUE(sheet.cell({2, 1}).empty());
}

// Both set_number and a value built by of_number turn infinities and NaN into #NUM!, so neither
// write path stores a non-finite number.
TEST_F(WorksheetTest, NumbersThatAreNotFiniteBecomeNumErrors) {
  const double values[] = {std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  int row = 1;
  for (double v : values) {
    sheet.set_number({row, 1}, v);
    sheet.set_cell({row, 2}, cell_value::of_number(v));
    EXPECT_EQ(sheet.cell({row, 1}), cell_value::of_error(cell_error::num));
    EXPECT_EQ(sheet.cell({row, 2}), cell_value::of_error(cell_error::num));
    ++row;
  }
}

// Each listed error number maps to its display text; 0 and 2043 map to no error.
TEST(CellError, NumbersAndTextsOfEveryErrorValue) {
  const std::pair<std::int64_t, std::string_view> known[] = {
      {2000, "#NULL!"}, {2007, "#DIV/0!"}, {2015, "#VALUE!"}, {2023, "#REF!"},
      {2029, "#NAME?"}, {2036, "#NUM!"},   {2042, "#N/A"}};
  for (auto [number, text] : known) {
    SCOPED_TRACE(number);
    auto e = cell_error_from_number(number);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(error_text(*e), text);
  }
  EXPECT_EQ(cell_error_from_number(0), std::nullopt);
  EXPECT_EQ(cell_error_from_number(2043), std::nullopt);
}

// Text, number and boolean writes are mixed so that texts are added and replaced out of order; the
// 1000 rewrites of one cell check that the latest text is what is read.
TEST_F(WorksheetTest, OverwritesAndClearsCellsOfEveryKind) {
  // Texts are kept outside the cells; replacing them in every order must not mix them up.
  sheet.set_cell({1, 1}, cell_value::of_text("one"));
  sheet.set_cell({2, 1}, cell_value::of_text("two"));
  sheet.set_number({1, 1}, 3);
  sheet.set_cell({3, 1}, cell_value::of_text("three"));
  sheet.set_cell({2, 1}, cell_value::of_boolean(true));
  sheet.set_cell({4, 1}, cell_value::of_text("four"));
  sheet.set_cell({3, 1}, cell_value::of_text("five"));
  EXPECT_EQ(sheet.cell({1, 1}), cell_value::of_number(3));
  EXPECT_EQ(sheet.cell({2, 1}), cell_value::of_boolean(true));
  EXPECT_EQ(sheet.cell({3, 1}), cell_value::of_text("five"));
  EXPECT_EQ(sheet.cell({4, 1}), cell_value::of_text("four"));
  sheet.set_cell({4, 1}, cell_value{});
  EXPECT_TRUE(sheet.cell({4, 1}).empty());
  for (int i = 0; i < 1000; ++i) sheet.set_cell({5, 1}, cell_value::of_text(std::to_string(i)));
  EXPECT_EQ(sheet.cell({5, 1}), cell_value::of_text("999"));
}

TEST_F(WorksheetTest, RefusesTextACellCannotHoldAndKeepsTheOldValue) {
  std::string emoji = "\xF0\x9F\x98\x80";
  std::string emoji_text;
  // With max_text_units / 2 surrogate pairs the text is one unit short of the limit: adding "x"
  // reaches it exactly, and adding another pair passes it by one.
  for (std::size_t i = 0; i < max_text_units / 2; ++i) emoji_text += emoji;  // 32766 units
  const kn::test::table<std::string, bool> rows = {
      {__LINE__, std::string(max_text_units, 'x'), true},
      {__LINE__, std::string(max_text_units + 1, 'x'), false},
      {__LINE__, emoji_text + "x", true},
      {__LINE__, emoji_text + emoji, false},
      {__LINE__, "ab\xC3", false},
      {__LINE__, "\xED\xA0\x80", false},
      {__LINE__, std::string("a\0b", 3), false},
  };
  kn::test::for_each_row(rows, [&](const std::string& text, bool accepted) {
    // Every row starts from the number 42, so a refusal can be shown to leave the cell unchanged;
    // the message must begin with the cell's A1 name.
    sheet.set_number({1, 1}, 42);
    if (accepted) {
      sheet.set_cell({1, 1}, cell_value::of_text(text));
      EXPECT_EQ(sheet.cell({1, 1}).text(), text);
    } else {
      try {
        sheet.set_cell({1, 1}, cell_value::of_text(text));
        ADD_FAILURE() << "accepted";
      } catch (const sheet_error& e) {
        EXPECT_EQ(e.code(), error_code::application);
        EXPECT_EQ(std::string(e.what()).rfind("Cell A1: ", 0), 0u) << e.what();
      }
      EXPECT_EQ(sheet.cell({1, 1}), cell_value::of_number(42));
    }
  });
}

TEST_F(WorksheetTest, CellsOutsideTheSheetFail) {
  // Rows and columns are 1-based with the upper bounds above; reading out of range throws as well
  // as writing.
  const cell_ref outside[] = {{0, 1}, {1, 0}, {1048577, 1}, {1, 16385}, {-1, -1}};
  for (auto at : outside) {
    SCOPED_TRACE(testing::Message() << at.row << "," << at.column);
    EXPECT_THROW(sheet.cell(at), sheet_error);
    EXPECT_THROW(sheet.set_number(at, 1), sheet_error);
    EXPECT_THROW(sheet.set_cell(at, cell_value::of_text("x")), sheet_error);
  }
}

// The used range is the bounding box of the non-empty cells, given as first row, first column,
// last row, last column, and it shrinks as cells are cleared. For example, (3000,2) and (5,40)
// give {5, 2, 3000, 40}.
TEST_F(WorksheetTest, UsedRangeBoundsTheNonEmptyCells) {
  EXPECT_EQ(sheet.used_range(), std::nullopt);
  sheet.set_number({3000, 2}, 1);
  sheet.set_cell({5, 40}, cell_value::of_text("x"));
  EXPECT_EQ(sheet.used_range(), (range_ref{5, 2, 3000, 40}));
  sheet.set_cell({3000, 2}, cell_value{});
  EXPECT_EQ(sheet.used_range(), (range_ref{5, 40, 5, 40}));
  sheet.set_cell({5, 40}, cell_value{});
  EXPECT_EQ(sheet.used_range(), std::nullopt);
  sheet.set_cell({9, 9}, cell_value{});  // clearing an untouched cell stores nothing
  EXPECT_EQ(sheet.used_range(), std::nullopt);
}

TEST_F(WorksheetTest, VisitsCellsByRowThenColumn) {
  // The written order crosses rows 1024/1025 and column 256, so the expected order cannot come
  // from insertion order. Each value is its write sequence number, so A1=7 was written last.
  const cell_ref written[] = {{1025, 1}, {2, 256}, {1, 3}, {2, 1}, {65536, 2}, {1024, 7}, {1, 1}};
  int n = 0;
  for (auto at : written) sheet.set_number(at, ++n);
  std::vector<std::string> seen;
  sheet.for_each_cell([&](cell_ref at, const cell_view& v) {
    seen.push_back(cell_name(at) + "=" + format_number(v.number));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"A1=7", "C1=3", "A2=4", "IV2=2", "G1024=6", "A1025=1",
                                            "B65536=5"}));
}

// The view's text works as a C string: strlen stops at the NUL right after the three characters.
TEST_F(WorksheetTest, ViewsTextWithATerminatingNul) {
  sheet.set_cell({1, 1}, cell_value::of_text("abc"));
  cell_view v = sheet.view({1, 1});
  ASSERT_EQ(v.type, cell_type::text);
  EXPECT_EQ(std::strlen(v.text.data()), 3u);
}

}  // namespace
}  // namespace kn::spreadsheet
