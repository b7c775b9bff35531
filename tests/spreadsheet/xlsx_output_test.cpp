/*
 * Tests save_xlsx by saving workbooks and reading the files back with openpyxl, mostly through
 * read_with_openpyxl and once through a direct python3 call. read_back keys cells by hex of the
 * sheet name, "!" and the cell, with the value as "<type> <value>"; text values also pass through
 * hex. It also gives the sheet order, the active sheet and each sheet's dimensions as "rows
 * columns". The cases cover value types and number printing, formulas without results, tab order
 * and the active sheet with chart sheets, replacing a file, failing saves that keep the old file,
 * and large or edge-to-edge sheets.
 */
#include "spreadsheet/xlsx_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "openpyxl_reader.h"
#include "output_fixture.h"
#include "spreadsheet/range.h"
#include "spreadsheet/sheet_error.h"
#include "spreadsheet/workbook.h"
#include "tests/support/case_table.h"

namespace kn::spreadsheet {

namespace {

using kn::test::hex;
using kn::test::read_back;
using kn::test::read_with_openpyxl;

class XlsxOutput : public kn::test::OutputFolder {
 protected:
  // Wraps save_xlsx so each test calls save the same way.
  void save(const workbook& book, const std::filesystem::path& path) { save_xlsx(book, path); }
};

TEST_F(XlsxOutput, EveryValueComesBackWithItsType) {
  workbook book;
  auto sheet = book.worksheets_item(1);
  // Text exactly max_text_units long must be saved in full.
  const std::string long_text(max_text_units, 'x');
  // cell, value, "<openpyxl type> <value>"
  const kn::test::table<std::string, cell_value, std::string> rows = {
      {__LINE__, "A1", cell_value::of_number(1.5), "n 1.5"},
      {__LINE__, "A2", cell_value::of_number(-2.25), "n -2.25"},
      {__LINE__, "A3", cell_value::of_number(0), "n 0.0"},
      {__LINE__, "A4", cell_value::of_number(1e-300), "n 1e-300"},
      {__LINE__, "A5", cell_value::of_number(123456789012345.0), "n 123456789012345.0"},
      {__LINE__, "A6", cell_value::of_number(9007199254740992.0), "n 9007199254740992.0"},
      {__LINE__, "A7", cell_value::of_number(-1e300), "n -1e+300"},
      {__LINE__, "A8", cell_value::of_number(0.1), "n 0.1"},
      {__LINE__, "A9", cell_value::of_number(4294967295.0), "n 4294967295.0"},
      {__LINE__, "B1", cell_value::of_text("label"), "s " + hex("label")},
      {__LINE__, "B2", cell_value::of_text("007"), "s " + hex("007")},
      {__LINE__, "B3", cell_value::of_text("-9223372036854775808"),
       "s " + hex("-9223372036854775808")},
      {__LINE__, "B4", cell_value::of_text("1,5;\"q\" <&>"), "s " + hex("1,5;\"q\" <&>")},
      {__LINE__, "B5", cell_value::of_text("\xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80"),
       "s " + hex("\xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80")},
      {__LINE__, "B6", cell_value::of_text("a\tb\nc"), "s " + hex("a\tb\nc")},
      {__LINE__, "B7", cell_value::of_text("  padded  "), "s " + hex("  padded  ")},
      {__LINE__, "B8", cell_value::of_text(long_text), "s " + hex(long_text)},
      {__LINE__, "B9", cell_value::of_text("TRUE"), "s " + hex("TRUE")},
      {__LINE__, "C1", cell_value::of_boolean(true), "b True"},
      {__LINE__, "C2", cell_value::of_boolean(false), "b False"},
      // libxlsxwriter has no error cells; it writes an error formula in their place.
      {__LINE__, "D1", cell_value::of_error(cell_error::na), "f " + hex("=#N/A")},
      {__LINE__, "D2", cell_value::of_number(std::numeric_limits<double>::quiet_NaN()),
       "f " + hex("=#NUM!")},
      // libxlsxwriter prints 16 significant digits.
      {__LINE__, "E1", cell_value::of_number(0.1 + 0.2), "n 0.3"},
      {__LINE__, "E2", cell_value::of_number(1.0 / 3), "n 0.3333333333333333"},
      {__LINE__, "XFD1048576", cell_value::of_number(65536), "n 65536.0"},
  };
  // All rows go into one sheet before a single save; the expected column is unused here.
  kn::test::for_each_row(rows, [&](const std::string& cell, const cell_value& value,
                                   const std::string&) { sheet->range_of(cell).set_value(value); });
  auto file = dir / "values.xlsx";
  save(book, file);
  read_back got = read_with_openpyxl(file);
  kn::test::for_each_row(
      rows, [&](const std::string& cell, const cell_value&, const std::string& expected) {
        EXPECT_EQ(got.cells[hex("Sheet1") + "!" + cell], expected);
      });
  // Checks that no cells are written besides the table's rows.
  EXPECT_EQ(got.cells.size(), std::size(rows));
  // A1 and XFD1048576 are both used, so the extent spans the whole grid.
  EXPECT_EQ(got.dimensions[hex("Sheet1")], "1048576 16384");
}

// A formula saved with its last result shows that result to readers that do not calculate; one
// not calculated yet is saved without a result, never with 0.
TEST_F(XlsxOutput, AFormulaWithoutAResultIsSavedWithoutOne) {
  workbook book;
  auto sheet = book.worksheets_item(1);
  // A1 has the cached result 3 next to its formula; A2 gets a formula and nothing else.
  sheet->set_number({1, 1}, 3);
  sheet->set_formula({1, 1}, "1+2");
  sheet->set_formula({2, 1}, "A1*2");
  const auto file = dir / "formulas.xlsx";
  save(book, file);
  std::string output;
  // data_only=True makes openpyxl report cached results instead of formulas. stderr is merged in
  // so any Python error shows up in the failed comparison.
  const std::string command =
      "/usr/bin/python3 -c \"import openpyxl, sys; ws = "
      "openpyxl.load_workbook(sys.argv[1], data_only=True).active; "
      "print(ws['A1'].value, ws['A2'].value)\" '" +
      file.string() + "' 2>&1";
  // If popen fails, output stays empty and the expectation below fails.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
  }
  EXPECT_EQ(output, "3 None\n");
  read_back got = read_with_openpyxl(file);
  // A2 keeps its formula even though it has no cached result.
  EXPECT_EQ(got.cells[hex("Sheet1") + "!A2"], "f " + hex("=A1*2"));
}

TEST_F(XlsxOutput, SheetsComeInTabOrderWithTheNewSheetWhereTheSpreadsheetPutsIt) {
  workbook book(3);
  book.activate(*book.sheets_item("Sheet2"));
  auto added = book.add_worksheet();  // goes before Sheet2 and becomes active
  // Gives a non-ASCII name that must come back unchanged.
  book.sheets_item("Sheet3")->set_name(
      "Donn\xC3\xA9"
      "es");
  // Inserts a chart sheet after sheets_item(4), the renamed last sheet; worksheet_count below does
  // not count it.
  book.add({.after = book.sheets_item(4).get(), .kind = sheet_kind::chart});
  book.activate(*added);
  // Writes each worksheet's own name into its A1, so order and names can be checked through the
  // cells.
  for (std::size_t i = 0; i < book.worksheet_count(); ++i) {
    auto s = book.worksheets_item(static_cast<std::int64_t>(i + 1));
    s->range_of("A1").set_value(cell_value::of_text(s->name()));
  }
  auto file = dir / "order.xlsx";
  save(book, file);
  read_back got = read_with_openpyxl(file);
  const std::vector<std::string> names = {"Sheet1", "Sheet4", "Sheet2",
                                          "Donn\xC3\xA9"
                                          "es"};
  std::vector<std::string> expected;
  for (const auto& n : names) expected.push_back(hex(n));
  EXPECT_EQ(got.sheets, expected);  // the chart sheet holds nothing and is left out
  // The new sheet, named Sheet4, was activated again after the chart was added.
  EXPECT_EQ(got.active, hex("Sheet4"));
  for (const auto& n : names) {
    EXPECT_EQ(got.cells[hex(n) + "!A1"], "s " + hex(n));
    EXPECT_EQ(got.dimensions[hex(n)], "1 1");
  }
}

TEST_F(XlsxOutput, AnActiveChartSheetOpensTheNextWorksheet) {
  workbook book(2);
  book.activate(*book.sheets_item("Sheet2"));
  // After the chart is added, the file opens Sheet2, the worksheet after Chart1.
  book.add({.kind = sheet_kind::chart});  // Sheet1 Chart1 Sheet2
  auto file = dir / "chart.xlsx";
  save(book, file);
  EXPECT_EQ(read_with_openpyxl(file).active, hex("Sheet2"));
  // With Sheet2 removed, no worksheet follows the active chart, and the file opens Sheet1.
  book.remove(*book.sheets_item("Sheet2"));  // Sheet1 Chart1, the chart active
  book.activate(*book.sheets_item("Chart1"));
  save(book, file);
  EXPECT_EQ(read_with_openpyxl(file).active, hex("Sheet1"));
}

TEST_F(XlsxOutput, ReplacesAnExistingFile) {
  auto file = dir / "again.xlsx";
  write_file(file, "old content");
  workbook book;
  book.worksheets_item(1)->range_of("A1").set_value(cell_value::of_number(2));
  save(book, file);
  EXPECT_EQ(read_with_openpyxl(file).cells[hex("Sheet1") + "!A1"], "n 2.0");
  // Only the target is left in the folder, so no temporary file remains.
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"again.xlsx"});
}

TEST_F(XlsxOutput, AFailedSaveSaysWhyAndLeavesTheOldFile) {
  workbook book;
  write_file(dir / "plain", "x");
  // Failing paths: a missing directory, a path through a regular file, and an empty name; each
  // reason must fill the message exactly.
  const kn::test::table<std::filesystem::path, std::string> rows = {
      {__LINE__, dir / "missing" / "out.xlsx", "No such file or directory"},
      {__LINE__, dir / "plain" / "out.xlsx", "Not a directory"},
      {__LINE__, "", "the file name is empty"},
  };
  kn::test::for_each_row(rows, [&](const std::filesystem::path& path, const std::string& reason) {
    try {
      save(book, path);
      ADD_FAILURE() << "saved";
    } catch (const sheet_error& e) {
      EXPECT_EQ(e.code(), error_code::application);
      EXPECT_EQ(e.description(), "Cannot save '" + path.string() + "': " + reason + ".");
    }
  });
  // A workbook of nothing but a chart sheet fails after the temporary file exists.
  auto file = dir / "kept.xlsx";
  write_file(file, "old content");
  // Once Sheet1 is removed, the book holds only a chart sheet, which cannot be saved.
  book.add({.kind = sheet_kind::chart});
  book.remove(*book.sheets_item("Sheet1"));
  EXPECT_THROW(save(book, file), sheet_error);
  EXPECT_EQ(read_file(file), "old content");
  // The failed save leaves kept.xlsx with its old content and removes its temporary file; plain is
  // from the start of the test.
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"kept.xlsx", "plain"}));
}

TEST_F(XlsxOutput, WritesLargeSheetsWhole) {
  workbook book;
  auto sheet = book.worksheets_item(1);
  // Enough for the parts to be handed over and compressed in many pieces.
  for (int r = 1; r <= 10000; ++r)
    for (int c = 1; c <= 2; ++c) sheet->set_number({r, c}, r * 1000.25 + c);
  auto file = dir / "large.xlsx";
  save(book, file);
  read_back got = read_with_openpyxl(file);
  // The values follow r * 1000.25 + c over 10,000 rows and 2 columns: 20,000 cells, A1 = 1001.25
  // and B10000 = 10002500 + 2 = 10002502.
  EXPECT_EQ(got.cells.size(), 20000u);
  EXPECT_EQ(got.cells[hex("Sheet1") + "!A1"], "n 1001.25");
  EXPECT_EQ(got.cells[hex("Sheet1") + "!B10000"], "n 10002502.0");
  EXPECT_EQ(got.dimensions[hex("Sheet1")], "10000 2");
}

TEST_F(XlsxOutput, RecordsTheSizeOfSheetsUsedFromEdgeToEdge) {
  workbook book(2);
  auto tall = book.worksheets_item(1);  // the used cells span whole columns
  tall->set_number({1, 1}, 1);
  tall->set_number({65536, 1}, 2);
  auto wide = book.worksheets_item(2);  // and whole rows
  wide->set_number({1, 1}, 1);
  wide->set_number({1, 256}, 2);
  auto file = dir / "edges.xlsx";
  save(book, file);
  read_back got = read_with_openpyxl(file);
  // A1 with A65536 gives 65536 rows by 1 column; A1 with column 256 gives 1 row by 256 columns.
  EXPECT_EQ(got.dimensions[hex("Sheet1")], "65536 1");
  EXPECT_EQ(got.dimensions[hex("Sheet2")], "1 256");
}

}  // namespace
}  // namespace kn::spreadsheet
