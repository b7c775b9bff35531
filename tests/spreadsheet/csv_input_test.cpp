/*
 * Feeds CSV text to read_csv_text and checks the cells of the first sheet, the sheet's name taken
 * from the file name, and the sheet_error raised for input past the grid or not in UTF-8.
 */
#include "spreadsheet/csv_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spreadsheet/sheet_error.h"
#include "tests/support/case_table.h"

namespace kn::spreadsheet {
namespace {

using ::testing::HasSubstr;

// The cells of A1:C2 as "describe" texts, row by row, separated by " | ".
std::string cells_of(const workbook& book) {
  const auto& sheet = static_cast<const worksheet&>(*book.sheet_at(0));
  std::string out;
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) out += (out.empty() ? "" : " | ") + describe(sheet.cell({r, c}));
  return out;
}

// Fields that look like numbers, booleans or error values become those kinds, but leading zeros
// and -0 stay text. Quoted fields keep their commas, doubled quotes and line breaks, and a quote
// never closed runs to the end of the text.
TEST(CsvInput, FieldsBecomeTheValuesTheWriterWrote) {
  // text, cells A1 B1 C1 A2 B2 C2
  const kn::test::table<std::string, std::string> rows = {
      {__LINE__, "1,2.5,-3\r\nx,,y\r\n",
       "number 1 | number 2.5 | number -3 | text \"x\" | empty | text \"y\""},
      {__LINE__,
       "\xEF\xBB\xBF"
       "007,1e+21,TRUE\nFALSE,#N/A,-0\n",
       "text \"007\" | number 1e+21 | boolean TRUE | boolean FALSE | error #N/A | text \"-0\""},
      {__LINE__, "\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\"\n\"\",z",
       "text \"a,b\" | text \"say \"hi\"\" | text \"two\nlines\" | empty | text \"z\" | empty"},
      {__LINE__, "\"unclosed,1\n2",
       "text \"unclosed,1\n2\" | empty | empty | empty | empty | empty"},
      {__LINE__, "", "empty | empty | empty | empty | empty | empty"},
  };
  kn::test::for_each_row(rows, [](const std::string& text, const std::string& cells) {
    EXPECT_EQ(cells_of(*read_csv_text(text, "/tmp/data.csv")), cells);
  });
}

TEST(CsvInput, TheSheetIsNamedAfterTheFile) {
  // The name is the file name without its folder and .csv, cut to 31 characters; a name with
  // brackets falls back to Sheet1.
  EXPECT_EQ(read_csv_text("", "/x/run 7.csv")->sheet_at(0)->name(), "run 7");
  EXPECT_EQ(read_csv_text("", std::string(40, 'n') + ".csv")->sheet_at(0)->name(),
            std::string(31, 'n'));
  EXPECT_EQ(read_csv_text("", "[bad].csv")->sheet_at(0)->name(), "Sheet1");
}

TEST(CsvInput, FilesPastTheGridAreRefused) {
  // 1048576 line breaks put the "1" in record 1048577, one past the last row, and 16384 commas
  // give record 1 a 16385th field.
  const kn::test::table<std::string, std::string> rows = {
      {__LINE__, std::string(1048576, '\n') + "1", "record 1048577 is past the last row 1048576"},
      {__LINE__, std::string(16384, ',') + "1", "record 1 has more than 16384 fields"},
      {__LINE__, "\xFF\xFE", "not valid UTF-8"},
  };
  kn::test::for_each_row(rows, [](const std::string& text, const std::string& message) {
    try {
      read_csv_text(text, "big.csv");
      ADD_FAILURE() << "read";
    } catch (const sheet_error& e) {
      EXPECT_THAT(e.description(), HasSubstr("Cannot read 'big.csv': "));
      EXPECT_THAT(e.description(), HasSubstr(message));
    }
  });
}

}  // namespace
}  // namespace kn::spreadsheet
