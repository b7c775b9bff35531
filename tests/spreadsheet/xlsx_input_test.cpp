/*
 * Tests the .xlsx reader. Each case writes a package, reads it back with read_xlsx or
 * read_xlsx_bytes, and checks the result: cells, formulas, number formats, sheet names and active
 * sheet, the kinds listed in unsupported, or the sheet_error message. A package is either a file
 * saved by save_xlsx or parts built by minimal_xlsx and zipped by write_zip. Part-built packages
 * all pass through one path in the fixture's folder, so each read replaces the file the previous
 * case wrote. Table cases run under a trace of the row's line, through for_each_row or a
 * SCOPED_TRACE loop.
 */
#include "spreadsheet/xlsx_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "output_fixture.h"
#include "spreadsheet/sheet_error.h"
#include "spreadsheet/xlsx_output.h"
#include "tests/support/case_table.h"
#include "zip_fixture.h"

namespace kn::spreadsheet {
namespace {

using kn::test::minimal_xlsx;
using kn::test::zip_parts;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Fixture that turns a list of parts into a file on disk and reads it, so each case only has to
// state the XML it needs.
class XlsxInput : public kn::test::OutputFolder {
 protected:
  // Always writes to in.xlsx, overwriting the last package; the options default to a
  // value-initialized xlsx_read_options.
  xlsx_contents read_parts(const zip_parts& parts, const xlsx_read_options& options = {}) {
    const auto path = (dir / "in.xlsx");
    kn::test::write_zip(path, parts);
    return read_xlsx(path, options);
  }
  // The message of the failure reading these parts, or "" when they read.
  std::string failure(const zip_parts& parts, const xlsx_read_options& options = {}) {
    try {
      read_parts(parts, options);
    } catch (const sheet_error& e) {
      EXPECT_EQ(e.code(), error_code::application);
      return e.description();
    }
    return {};
  }
};

// worksheets_item counts from 1: the round trip below renames sheets_item(1) and finds that name
// at sheet_at(0).
const worksheet& sheet_of(const xlsx_contents& c, int index) {
  return *c.book->worksheets_item(index);
}

// What the writer saves, the reader brings back: values, formulas, formats, names, tab order and
// the active sheet, out to the grid's last cell; and a file of this writer loses nothing.
TEST_F(XlsxInput, ReadsBackWhatTheWriterSaved) {
  // workbook(2) starts as Sheet1 and Sheet2; the first gets a name with an ampersand and a space,
  // which must survive escaping in workbook.xml.
  workbook book(2);
  book.sheets_item(1)->set_name("Data & more");
  auto first = book.worksheets_item(1);
  auto second = book.worksheets_item(2);
  // One custom format and one that the reader later maps from numFmtId 14 to mm-dd-yy, so both the
  // numFmts list and the built-in ids are exercised.
  const std::uint32_t date = book.number_format_index("yyyy-mm-dd");
  const std::uint32_t builtin = book.number_format_index("mm-dd-yy");
  first->set_number({1, 1}, 1.5);
  // Non-ASCII UTF-8 together with markup characters checks escaping on write and unescaping on
  // read.
  first->set_cell({1, 2}, cell_value::of_text("\xC3\x84 text <&>"));
  first->set_cell({2, 1}, cell_value::of_boolean(true));
  first->set_cell({2, 2}, cell_value::of_error(cell_error::div0));
  // The number set first stays as the formula's last result, so the file holds both the formula
  // and a cached 3.
  first->set_number({3, 1}, 3);
  first->set_formula({3, 1}, "A1*2");
  first->set_formula({3, 2}, "SUM(A1:A3)");  // not calculated yet: no value
  // A formula with a text result, saved with the cached text ab.
  first->set_cell({3, 3}, cell_value::of_text("ab"));
  first->set_formula({3, 3}, "\"a\"&\"b\"");
  first->set_number({4, 1}, 45000);
  first->set_number_format({4, 1}, date);
  first->set_number({4, 2}, 45001);
  first->set_number_format({4, 2}, builtin);
  // Using the grid's last cell makes the sheet's extent reach both maximum bounds.
  first->set_number({max_rows, max_columns}, -7);
  book.activate(*second);
  // A row number above 65536 on a second sheet, which is also made active.
  second->set_number({200000, 3}, 2);
  save_xlsx(book, (dir / "round.xlsx"));

  xlsx_contents got = read_xlsx((dir / "round.xlsx"));
  EXPECT_THAT(got.unsupported, IsEmpty());
  ASSERT_EQ(got.book->sheet_count(), 2u);
  EXPECT_EQ(got.book->sheet_at(0)->name(), "Data & more");
  EXPECT_EQ(got.book->sheet_at(1)->name(), "Sheet2");
  EXPECT_EQ(got.book->active_sheet()->name(), "Sheet2");
  const worksheet& a = sheet_of(got, 1);
  // {3, 2} is left out because its formula was never calculated; only its formula text is checked
  // below.
  for (cell_ref at : {cell_ref{1, 1},
                      {1, 2},
                      {2, 1},
                      {2, 2},
                      {3, 1},
                      {3, 3},
                      {4, 1},
                      {4, 2},
                      {max_rows, max_columns}}) {
    SCOPED_TRACE(cell_name(at));
    EXPECT_EQ(a.cell(at), first->cell(at)) << describe(a.cell(at));
  }
  ASSERT_NE(a.formula({3, 1}), nullptr);
  EXPECT_EQ(*a.formula({3, 1}), "A1*2");
  ASSERT_NE(a.formula({3, 2}), nullptr);
  EXPECT_EQ(*a.formula({3, 2}), "SUM(A1:A3)");
  ASSERT_NE(a.formula({3, 3}), nullptr);
  EXPECT_EQ(*a.formula({3, 3}), "\"a\"&\"b\"");
  // A cell holding only a value reads back with a null formula, not an empty string.
  EXPECT_EQ(a.formula({1, 1}), nullptr);
  EXPECT_EQ(got.book->number_format(a.number_format({4, 1})), "yyyy-mm-dd");
  EXPECT_EQ(got.book->number_format(a.number_format({4, 2})), "mm-dd-yy");
  // A cell given no format reads back with format index 0.
  EXPECT_EQ(a.number_format({1, 1}), 0u);
  EXPECT_EQ(sheet_of(got, 2).cell({200000, 3}), cell_value::of_number(2));
}

TEST_F(XlsxInput, CellsAsTheFormatSpellsThem) {
  // String 0 is plain text. String 1 is rich text whose runs join as "ri" + "ch " = "rich ";
  // xml:space keeps the trailing space, and the phonetic run's text is dropped.
  const std::string strings =
      "<si><t>plain</t></si>"
      "<si><r><t>ri</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">ch </t></r>"
      "<rPh sb=\"0\" eb=\"1\"><t>PHONETIC</t></rPh></si>";
  // cellXfs index 0 is General, index 1 points at custom format 164, and index 2 at built-in id
  // 14, which the rows expect to read as mm-dd-yy.
  const std::string styles =
      "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd h:mm\"/></numFmts>"
      "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"14\"/>"
      "</cellXfs>";
  // sheetData, cell, value, formula ("" for none), number format
  const kn::test::table<std::string, std::string, cell_value, std::string, std::string> rows = {
      {__LINE__, R"(<row r="1"><c r="A1"><v>2.5</v></c></row>)", "A1", cell_value::of_number(2.5),
       "", "General"},
      {__LINE__, R"(<row r="1"><c r="A1" t="n"><v>-1E-3</v></c></row>)", "A1",
       cell_value::of_number(-0.001), "", "General"},
      {__LINE__, R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)", "A1",
       cell_value::of_text("plain"), "", "General"},
      {__LINE__, R"(<row r="1"><c r="A1" t="s"><v>1</v></c></row>)", "A1",
       cell_value::of_text("rich "), "", "General"},
      {__LINE__, R"(<row r="1"><c r="A1" t="inlineStr"><is><t>in</t></is></c></row>)", "A1",
       cell_value::of_text("in"), "", "General"},
      {__LINE__,
       R"(<row r="1"><c r="A1" t="inlineStr"><is><r><t>x</t></r><r><t>y</t></r></is></c></row>)",
       "A1", cell_value::of_text("xy"), "", "General"},
      {__LINE__, R"(<row r="1"><c r="A1" t="b"><v>1</v></c></row>)", "A1",
       cell_value::of_boolean(true), "", "General"},
      {__LINE__, R"(<row r="1"><c r="A1" t="e"><v>#DIV/0!</v></c></row>)", "A1",
       cell_value::of_error(cell_error::div0), "", "General"},
      {__LINE__, R"(<row r="1"><c r="A1" t="str"><f>"a"&amp;"b"</f><v>ab</v></c></row>)", "A1",
       cell_value::of_text("ab"), "\"a\"&\"b\"", "General"},
      {__LINE__, R"(<row r="1"><c r="A1"><f>1+1</f><v>2</v></c></row>)", "A1",
       cell_value::of_number(2), "1+1", "General"},
      {__LINE__, R"(<row r="1"><c r="A1"><f>NOW()</f><v></v></c></row>)", "A1", cell_value{},
       "NOW()", "General"},
      // Rows and cells without references follow the ones before them.
      {__LINE__,
       R"(<row><c><v>1</v></c><c><v>2</v></c></row><row><c r="C2"/><c><v>3</v></c></row>)", "D2",
       cell_value::of_number(3), "", "General"},
      {__LINE__, R"(<row r="1"><c><v>1</v></c><c><v>2</v></c></row>)", "B1",
       cell_value::of_number(2), "", "General"},
      {__LINE__, R"(<row r="1"><c r="A1" s="1"><v>45000.5</v></c></row>)", "A1",
       cell_value::of_number(45000.5), "", "yyyy-mm-dd h:mm"},
      {__LINE__, R"(<row r="1"><c r="A1" s="2"><v>45000</v></c></row>)", "A1",
       cell_value::of_number(45000), "", "mm-dd-yy"},
      {__LINE__, R"(<row r="1048576"><c r="XFD1048576"><v>9</v></c></row>)", "XFD1048576",
       cell_value::of_number(9), "", "General"},
  };
  // Each row becomes a one-sheet package with the same strings and styles. The cell to look at is
  // given in A1 form and resolved to the top-left of the parsed reference.
  kn::test::for_each_row(
      rows, [&](const std::string& data, const std::string& at, const cell_value& value,
                const std::string& formula, const std::string& format) {
        xlsx_contents got = read_parts(minimal_xlsx({data}, strings, styles));
        const worksheet& sheet = sheet_of(got, 1);
        // In the row with unreferenced cells, the first row is row 1 (A1, B1) and the next is row
        // 2. The cell after the explicit C2 falls in D2, which is why that row looks at D2.
        const cell_ref where = parse_reference(at)->top_left();
        EXPECT_EQ(sheet.cell(where), value) << describe(sheet.cell(where));
        const std::string* f = sheet.formula(where);
        // No formula is compared as "", matching how the table spells its absence.
        EXPECT_EQ(f ? *f : "", formula);
        // Formats are compared by their code through the book's table, so the index numbers
        // themselves are free to differ.
        EXPECT_EQ(got.book->number_format(sheet.number_format(where)), format);
        EXPECT_THAT(got.unsupported, IsEmpty());
      });
}

TEST_F(XlsxInput, BadFilesAreRefusedWithTheirReason) {
  const auto one_sheet = [](const std::string& data) { return minimal_xlsx({data}); };
  std::string many_rows;
  // Two million rows without r attributes, each taken as the one after the last; the 1048577th
  // must be refused.
  for (int i = 0; i < 2'000'000; ++i) many_rows += "<row/>";
  // parts (nullopt: the bytes are written as they are), max part bytes, expected message part
  struct bad_case {
    int line;
    // Null means the raw bytes are written as the file, not zipped.
    std::function<zip_parts()> parts;
    std::string raw;
    std::string expected;
    // Both limits default to 2^30 bytes, so only the rows that set them lower reach them.
    std::uint64_t max_part_bytes = std::uint64_t{1} << 30;
    std::uint64_t max_shared_string_bytes = std::uint64_t{1} << 30;
  };
  const std::vector<bad_case> rows = {
      {__LINE__, nullptr, "not a zip at all", "not a zip archive"},
      {__LINE__, nullptr, "", "not a zip archive"},
      {__LINE__,
       [] {
         return zip_parts{{"readme.txt", "hello"}};
       },
       "", "holds no workbook"},
      {__LINE__, [&] { return one_sheet(R"(<row><c r="A1"><v>1</v></row>)"); }, "",
       "'xl/worksheets/sheet1.xml' is not well-formed XML (line 1: mismatched tag)"},
      {__LINE__, [&] { return one_sheet(R"(<row><c r="A1" t="s"><v>3</v></c></row>)"); }, "",
       "the sheet 'S1': the cell A1 names shared string 3 of 0"},
      {__LINE__, [&] { return one_sheet(R"(<row><c r="A1"><v>x1</v></c></row>)"); }, "",
       "the cell A1 holds 'x1', which is not a number"},
      {__LINE__, [&] { return one_sheet(R"(<row><c r="XFE1"><v>1</v></c></row>)"); }, "",
       "the cell reference 'XFE1' is malformed or past column XFD or row 1048576"},
      {__LINE__, [&] { return one_sheet(R"(<row r="1"><c r="A1048577"><v>1</v></c></row>)"); }, "",
       "the cell reference 'A1048577' is malformed"},
      {__LINE__, [&] { return one_sheet(R"(<row r="2000000"><c><v>1</v></c></row>)"); }, "",
       "row 2000000 is past the last row 1048576"},
      {__LINE__, [&] { return one_sheet(many_rows); }, "",
       "row 1048577 is past the last row 1048576"},
      {__LINE__, [&] { return one_sheet(std::string(300'000, ' ')); }, "",
       "the part 'xl/worksheets/sheet1.xml' inflates to more than 100000 bytes", 100'000},
      {__LINE__,
       [&] {
         std::string empties;
         // 10,000 empty entries make only 50,000 bytes of XML. They must still exceed a
         // 100,000-byte memory budget, so each entry has to be counted at more than 10 bytes.
         for (int i = 0; i < 10'000; ++i) empties += "<si/>";
         return minimal_xlsx({""}, empties);
       },
       "", "the shared strings need more than 100000 bytes of memory", std::uint64_t{1} << 30,
       100'000},
      {__LINE__,
       [&] {
         auto parts = one_sheet("");
         // minimal_xlsx emits the worksheet parts first, so parts[0] is sheet1.xml and gets the
         // document type declaration.
         parts[0].second = "<!DOCTYPE x [<!ENTITY a \"b\">]>" + parts[0].second;
         return parts;
       },
       "", "a document type declaration"},
  };
  for (const bad_case& row : rows) {
    SCOPED_TRACE(testing::Message() << "case at line " << row.line);
    // Each case reuses bad.xlsx. write_zip removes the old file, and the ofstream truncates it, so
    // the empty raw case leaves a zero-byte file.
    const auto path = (dir / "bad.xlsx");
    if (row.parts) {
      kn::test::write_zip(path, row.parts());
    } else {
      std::ofstream(path, std::ios::binary) << row.raw;
    }
    xlsx_read_options options;
    options.max_part_bytes = row.max_part_bytes;
    options.max_shared_string_bytes = row.max_shared_string_bytes;
    try {
      read_xlsx(path, options);
      ADD_FAILURE() << "read";
    } catch (const sheet_error& e) {
      // Every message must start with the prefix that names the path; the expected reason only has
      // to appear in it.
      EXPECT_THAT(e.description(), HasSubstr("Cannot read '" + path.string() + "': "));
      EXPECT_THAT(e.description(), HasSubstr(row.expected));
    }
  }
}

TEST_F(XlsxInput, ATruncatedFileIsRefused) {
  save_xlsx(workbook(2), (dir / "whole.xlsx"));
  const std::string bytes = kn::test::file_bytes((dir / "whole.xlsx"));
  // Cuts from the end of a saved file, where a zip keeps its central directory: one byte short,
  // half, and just 30 bytes.
  for (std::size_t keep : {bytes.size() - 1, bytes.size() / 2, std::size_t{30}}) {
    SCOPED_TRACE(keep);
    EXPECT_THROW(read_xlsx_bytes(std::string_view(bytes).substr(0, keep), "cut.xlsx"), sheet_error);
  }
}

// Opening a FIFO would wait for a writer that never comes.
TEST_F(XlsxInput, OnlyRegularFilesAreOpened) {
  const auto fifo = dir / "fifo.xlsx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Both a FIFO and a directory must be refused with the same message before any read is tried.
  for (const auto& path : {fifo, dir}) {
    try {
      read_xlsx(path);
      ADD_FAILURE() << "read";
    } catch (const sheet_error& e) {
      EXPECT_EQ(e.description(), "Cannot read '" + path.string() + "': it is not a regular file.");
    }
  }
}

// Each row adds parts to a one-sheet package, appends elements after sheetData, and may give
// styles and cell data. unsupported must equal the expected kinds in order. The rows show that app
// properties and a theme lose nothing, that a drawing holding a chart is listed only as charts,
// and that an unknown part is named in its entry.
TEST_F(XlsxInput, ListsWhatASaveWouldLoseByKind) {
  // extra parts, sheet elements after sheetData, styles, sheetData, expected kinds
  const kn::test::table<zip_parts, std::string, std::string, std::string, std::vector<std::string>>
      rows = {
          {__LINE__,
           {{"docProps/app.xml", "<x/>"}, {"xl/theme/theme1.xml", "<x/>"}},
           "",
           "",
           "",
           {}},
          {__LINE__,
           {{"xl/drawings/drawing1.xml", "<x/>"}, {"xl/charts/chart1.xml", "<x/>"}},
           "<drawing r:id=\"rId1\" xmlns:r=\"r\"/>",
           "",
           "",
           {"charts"}},
          {__LINE__, {{"xl/drawings/drawing1.xml", "<x/>"}}, "", "", "", {"drawings"}},
          {__LINE__,
           {{"xl/media/image1.png", "png"}, {"xl/comments1.xml", "<x/>"}},
           "",
           "",
           "",
           {"pictures", "comments"}},
          {__LINE__, {{"xl/vbaProject.bin", "bin"}}, "", "", "", {"macros"}},
          {__LINE__, {{"xl/pivotTables/pivotTable1.xml", "<x/>"}}, "", "", "", {"pivot tables"}},
          {__LINE__,
           {{"xl/unheard/of.xml", "<x/>"}},
           "",
           "",
           "",
           {"other parts (xl/unheard/of.xml)"}},
          {__LINE__,
           {},
           R"(<mergeCells><mergeCell ref="A1:B1"/></mergeCells>)",
           "",
           "",
           {"merged cells"}},
          {__LINE__,
           {},
           R"(<dataValidations/><hyperlinks/><conditionalFormatting/>)",
           "",
           "",
           {"data validation", "hyperlinks", "conditional formatting"}},
          {__LINE__,
           {},
           "",
           R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="0" fontId="1"/></cellXfs>)",
           R"(<row r="1"><c r="A1" s="1"><v>1</v></c></row>)",
           {"cell styles (fonts, fills, borders, alignment)"}},
          // A style no cell uses loses nothing.
          {__LINE__,
           {},
           "",
           R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="0" fontId="1"/></cellXfs>)",
           R"(<row r="1"><c r="A1"><v>1</v></c></row>)",
           {}},
      };
  kn::test::for_each_row(
      rows, [&](const zip_parts& extra, const std::string& elements, const std::string& styles,
                const std::string& data, const std::vector<std::string>& kinds) {
        zip_parts parts = minimal_xlsx({data}, "", styles, elements);
        // Extras go after the generated parts, so they appear last in the zip.
        parts.insert(parts.end(), extra.begin(), extra.end());
        EXPECT_THAT(read_parts(parts).unsupported, ElementsAreArray(kinds));
      });
}

TEST_F(XlsxInput, WorkbookPartsNameTheSheetsAndTheActiveOne) {
  zip_parts parts = minimal_xlsx({"", "", ""});
  for (auto& [name, content] : parts) {
    if (name != "xl/workbook.xml") continue;
    // replace with a length of 0 inserts. activeTab counts from 0, so activeTab 2 makes the third
    // sheet, S3, active; the defined name is listed as unsupported.
    content.replace(content.find("<sheets>"), 0,
                    "<bookViews><workbookView activeTab=\"2\"/></bookViews>");
    content.replace(content.find("</workbook>"), 0,
                    "<definedNames><definedName name=\"x\">S1!$A$1</definedName></definedNames>");
  }
  xlsx_contents got = read_parts(parts);
  EXPECT_EQ(got.book->active_sheet()->name(), "S3");
  EXPECT_THAT(got.unsupported, ElementsAreArray({"defined names"}));
}

}  // namespace
}  // namespace kn::spreadsheet
