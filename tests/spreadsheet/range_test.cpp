/*
 * Tests the in-process range model directly, with no automation layer between. A workbook hands
 * out worksheets, worksheets hand out ranges through range_of, cells and item, and ranges take one
 * value or a whole value_grid. Failures are sheet_error exceptions carrying an error_code and the
 * text an automation client would see. test_grid feeds elements row by row, and RangeTest keeps
 * one workbook whose Sheet1 it dumps as text for comparison. Sheets and ranges that outlive their
 * workbook, or whose sheet was removed, throw disconnected.
 */
#include "spreadsheet/range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spreadsheet/sheet_error.h"
#include "spreadsheet/workbook.h"
#include "tests/support/case_table.h"

namespace kn::spreadsheet {
namespace {

// An array as the automation layer would hand it over, elements stored row by row.
struct test_grid : value_grid {
  // Reported by dimensions() independently of the stored shape, so a test can present 2-D data as
  // 0 or 3 dimensions.
  int dims;
  std::int64_t rows;
  std::int64_t columns;
  std::vector<cell_value> elements;
  int dimensions() const override { return dims; }
  // Dimension 1 is rows and any other is columns, so a one-dimensional grid's length is its rows.
  std::int64_t extent(int dimension) const override { return dimension == 1 ? rows : columns; }
  void fetch(std::int64_t i, std::int64_t j, cell_value& out) const override {
    // Row-major from 0: (i, j) maps to i*columns + j. In a 3 × 3 grid, (1, 0) is element 3, whose
    // value is 4.
    out = elements[static_cast<std::size_t>(i * columns + j)];
  }
};

// Numbers 1, 2, 3, ... row by row.
test_grid numbers(int dims, std::int64_t rows, std::int64_t columns = 1) {
  test_grid g;
  g.dims = dims;
  g.rows = rows;
  g.columns = columns;
  for (std::int64_t i = 0; i < rows * columns; ++i)
    g.elements.push_back(cell_value::of_number(static_cast<double>(i + 1)));
  return g;
}

// Returns the message so callers can compare the text. When nothing is thrown, it records a
// failure and returns an empty string.
std::string expect_error(const std::function<void()>& call, std::int32_t code) {
  try {
    call();
  } catch (const sheet_error& e) {
    EXPECT_EQ(e.code(), code) << e.what();
    return e.what();
  }
  ADD_FAILURE() << "no error";
  return {};
}

class RangeTest : public testing::Test {
 protected:
  // Cells of a block as text, one row per line: numbers, "#N/A", "." for empty.
  std::string dump(const std::string& block) {
    std::string out;
    range r = sheet->range_of(block);
    // Walks the block's where() corners, which range_of has already put in order, and reads each
    // cell from the sheet.
    for (int row = r.where().first_row; row <= r.where().last_row; ++row) {
      for (int col = r.where().first_column; col <= r.where().last_column; ++col) {
        cell_value v = sheet->cell({row, col});
        if (col > r.where().first_column) out += ' ';
        switch (v.type()) {
          case cell_type::empty:
            out += '.';
            break;
          case cell_type::number:
            out += format_number(v.number());
            break;
          case cell_type::error:
            out += error_text(v.error());
            break;
          case cell_type::text:
            out += v.text();
            break;
          case cell_type::boolean:
            out += v.boolean() ? "TRUE" : "FALSE";
            break;
        }
      }
      out += '\n';
    }
    return out;
  }

  workbook book;
  // The array test swaps this for Sheet1 of a fresh workbook on each row.
  std::shared_ptr<worksheet> sheet = book.worksheets_item(1);
};

TEST_F(RangeTest, ReportsCountRowColumnAndAddress) {
  const kn::test::table<std::string, std::int64_t, int, int, std::string, std::string> rows = {
      {__LINE__, "A1", 1, 1, 1, "$A$1", "A1"},
      {__LINE__, "c12", 1, 12, 3, "$C$12", "C12"},
      {__LINE__, "C12:D13", 4, 12, 3, "$C$12:$D$13", "C12:D13"},
      {__LINE__, "D13:c12", 4, 12, 3, "$C$12:$D$13", "C12:D13"},
      {__LINE__, "$B$7", 1, 7, 2, "$B$7", "B7"},
      {__LINE__, "B:C", 2097152, 1, 2, "$B:$C", "B:C"},
      {__LINE__, "3:3", 16384, 3, 1, "$3:$3", "3:3"},
  };
  // Corners are put in order, so "D13:c12" becomes C12:D13. The whole columns B:C count 2 ×
  // 1048576 = 2097152 cells, and row 3 counts 16384 columns.
  kn::test::for_each_row(
      rows, [&](const std::string& reference, std::int64_t count, int first_row, int first_column,
                const std::string& address, const std::string& relative_address) {
        range got = sheet->range_of(reference);
        EXPECT_EQ(got.count(), count);
        EXPECT_EQ(got.row(), first_row);
        EXPECT_EQ(got.column(), first_column);
        EXPECT_EQ(got.address(), address);
        EXPECT_EQ(got.address(false, false), relative_address);
      });
  // The whole sheet is 1048576 × 16384 cells, and its address is written in whole-row form.
  EXPECT_EQ(sheet->cells().count(), 17179869184);
  EXPECT_EQ(sheet->cells().address(), "$1:$1048576");
}

TEST_F(RangeTest, RefusesReferencesWithTheSpreadsheetsText) {
  // An empty string, a row before its column, row 0, a column past XFD, row 1048577, three parts
  // and a bare letter all fail with Range's method text.
  for (const char* bad : {"", "12C", "A0", "XFE1", "A1048577", "A1:B2:C3", "x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(expect_error([&] { sheet->range_of(bad); }, error_code::application),
              "Method 'Range' of object '_Worksheet' failed");
  }
  expect_error([&] { sheet->range_of("A1", "XFE1"); }, error_code::application);
}

TEST_F(RangeTest, TwoReferencesSpanTheirRectangle) {
  // Two references span the smallest rectangle that holds both, whatever their order.
  EXPECT_EQ(sheet->range_of("B2", "A1").address(), "$A$1:$B$2");
  EXPECT_EQ(sheet->range_of("A1:B2", "d4").address(), "$A$1:$D$4");
  EXPECT_EQ(sheet->range_of("C5", "C5").count(), 1);
  auto other = book.add_worksheet();
  // Ranges from two different sheets cannot be combined.
  expect_error([&] { sheet->range_of(other->range_of("A1"), sheet->range_of("B2")); },
               error_code::application);
}

TEST_F(RangeTest, ItemOfCellsNamesEveryCellOfTheSheetAndNoOther) {
  range all = sheet->cells();
  EXPECT_EQ(all.item(1, 1).address(false, false), "A1");
  EXPECT_EQ(all.item(10, 28).address(false, false), "AB10");
  EXPECT_EQ(all.item(1048576, 16384).address(false, false), "XFD1048576");
  EXPECT_EQ(all.item(1, 256).count(), 1);
  // Rows past 1048576, columns past 16384 and 0 fail with the generic text, which differs from
  // Range's text.
  for (auto [r, c] : {std::pair{1048577, 1}, {1, 16385}, {0, 1}, {2000000, 1}}) {
    SCOPED_TRACE(testing::Message() << r << "," << c);
    EXPECT_EQ(expect_error([&] { all.item(r, c); }, error_code::application),
              "Application-defined or object-defined error");
  }
  // Item leaves a small range as long as it stays on the sheet.
  EXPECT_EQ(sheet->range_of("B2").item(3, 2).address(false, false), "C4");
  EXPECT_EQ(sheet->range_of("A1:B2").item(5).address(false, false), "A3");
}

TEST_F(RangeTest, ItemPutWritesTheCellItNames) {
  // What the adapter does with a scalar: Range(start).Item(1) = value.
  sheet->range_of("A5").item(1).set_value(cell_value::of_text("x"));
  EXPECT_EQ(sheet->cell({5, 1}), cell_value::of_text("x"));
  EXPECT_EQ(sheet->range_of("A5").value(), cell_value::of_text("x"));
}

TEST_F(RangeTest, ScalarValueFillsTheWholeRange) {
  sheet->range_of("A1:B2").set_value(cell_value::of_number(5));
  // Column C and row 3 show that nothing outside A1:B2 is touched.
  EXPECT_EQ(dump("A1:C3"), "5 5 .\n5 5 .\n. . .\n");
}

TEST_F(RangeTest, ArraysAreCutAtTheRangeAndPaddedWithNotAvailable) {
  // target range, values, the block dumped, and what it holds
  const kn::test::table<std::string, test_grid, std::string, std::string> rows = {
      // Dimension 1 runs down the rows.
      {__LINE__, "A1:A3", numbers(2, 5, 1), "A1:A6", "1\n2\n3\n.\n.\n.\n"},
      {__LINE__, "A1:A3", numbers(2, 2, 1), "A1:A4", "1\n2\n#N/A\n.\n"},
      {__LINE__, "A1:A3", numbers(2, 3, 3), "A1:C3", "1 . .\n4 . .\n7 . .\n"},
      {__LINE__, "B2:C3", numbers(2, 3, 3), "A1:D4", ". . . .\n. 1 2 .\n. 4 5 .\n. . . .\n"},
      {__LINE__, "A1:C2", numbers(2, 1, 2), "A1:C2", "1 2 #N/A\n#N/A #N/A #N/A\n"},
      // One dimension is one row, repeated on every row of the range.
      {__LINE__, "A1:C1", numbers(1, 3), "A1:D1", "1 2 3 .\n"},
      {__LINE__, "A1:A3", numbers(1, 3), "A1:B3", "1 .\n1 .\n1 .\n"},
      {__LINE__, "A1:C2", numbers(1, 2), "A1:C2", "1 2 #N/A\n1 2 #N/A\n"},
      {__LINE__, "A1:B1", numbers(1, 0), "A1:B1", "#N/A #N/A\n"},
      // The adapter's write at the last row: only what fits on the sheet lands.
      {__LINE__, "A65536:A65536", numbers(2, 10, 1), "A65535:A65536", ".\n1\n"},
  };
  // Each row uses a fresh workbook so writes do not pile up. Extra rows and columns are cut, and
  // missing ones are padded with #N/A. B2:C3 from a 3 × 3 grid takes the top-left 2 × 2 block: 1 2
  // / 4 5.
  kn::test::for_each_row(rows, [&](const std::string& target, const test_grid& grid,
                                   const std::string& dump_block, const std::string& expected) {
    workbook fresh;
    sheet = fresh.worksheets_item(1);
    sheet->range_of(target).set_values(grid);
    EXPECT_EQ(dump(dump_block), expected);
  });
}

TEST_F(RangeTest, ArraysCarryEveryKindOfValueAndEmptyClears) {
  // A4 holds 9 first, so the empty last element shows that an empty value clears a cell rather
  // than skipping it.
  sheet->range_of("A4").set_value(cell_value::of_number(9));
  test_grid g;
  g.dims = 2;
  g.rows = 4;
  g.columns = 1;
  g.elements = {cell_value::of_text("label"), cell_value::of_boolean(false),
                cell_value::of_error(cell_error::div0), cell_value{}};
  sheet->range_of("A1:A4").set_values(g);
  EXPECT_EQ(dump("A1:A4"), "label\nFALSE\n#DIV/0!\n.\n");
}

TEST_F(RangeTest, RefusesArraysOfOtherDimensionsWithoutWriting) {
  for (int dims : {0, 3}) {
    test_grid g = numbers(2, 2, 1);
    g.dims = dims;
    // The dimension check comes before any write, as the dump after the loop confirms.
    expect_error([&] { sheet->range_of("A1:A2").set_values(g); }, error_code::invalid_argument);
  }
  EXPECT_EQ(dump("A1:A2"), ".\n.\n");
}

TEST_F(RangeTest, ATextTheCellsCannotHoldStopsTheWriteThere) {
  test_grid g = numbers(2, 3, 1);
  g.elements[1] = cell_value::of_text("\xC3");
  // Elements are written in order, so A1 already holds 1 when the refused text throws, and A2 and
  // A3 stay empty.
  expect_error([&] { sheet->range_of("A1:A3").set_values(g); }, error_code::application);
  EXPECT_EQ(dump("A1:A3"), "1\n.\n.\n");
}

TEST_F(RangeTest, RangesOfADeletedSheetAreDisconnected) {
  auto kept = book.add_worksheet();
  range r = kept->range_of("A1:B2");
  // Removing the sheet disconnects it and every range taken from it; each call below throws
  // disconnected.
  book.remove(*kept);
  const char* text = "The object invoked has disconnected from its clients.";
  EXPECT_EQ(expect_error([&] { r.address(); }, error_code::disconnected), text);
  expect_error([&] { r.count(); }, error_code::disconnected);
  expect_error([&] { r.item(1, 1); }, error_code::disconnected);
  expect_error([&] { r.set_value(cell_value::of_number(1)); }, error_code::disconnected);
  expect_error([&] { r.set_values(numbers(1, 1)); }, error_code::disconnected);
  expect_error([&] { kept->range_of("A1"); }, error_code::disconnected);
  expect_error([&] { kept->cells(); }, error_code::disconnected);
  expect_error([&] { kept->set_number({1, 1}, 1); }, error_code::disconnected);
}

TEST(RangeLifetime, ObjectsOutlivingTheirWorkbookAreDisconnected) {
  std::shared_ptr<worksheet> sheet;
  std::optional<range> r;
  {
    workbook book;
    sheet = book.worksheets_item(1);
    r = sheet->range_of("A1");
  }
  // The sheet still gives its last name after the workbook is gone, but writes and renames throw.
  EXPECT_FALSE(sheet->attached());
  EXPECT_EQ(sheet->name(), "Sheet1");
  EXPECT_THROW(r->set_value(cell_value::of_number(1)), sheet_error);
  EXPECT_THROW(sheet->set_name("x"), sheet_error);
}

}  // namespace
}  // namespace kn::spreadsheet
