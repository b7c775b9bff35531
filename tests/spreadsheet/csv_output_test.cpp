/*
 * Checks csv_field, which prints one cell as a CSV field, and save_csv, which writes a workbook or
 * a given sheet to a file. The field tests cover number formatting, quoting and the other cell
 * kinds. The file tests run in the OutputFolder fixture's dir and check the written bytes, writing
 * through links, permissions, and that a failed save leaves the old file alone.
 */
#include "spreadsheet/csv_output.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "output_fixture.h"
#include "spreadsheet/range.h"
#include "spreadsheet/sheet_error.h"
#include "spreadsheet/workbook.h"
#include "tests/support/case_table.h"

namespace kn::spreadsheet {
namespace {

// Each helper sets type and only the member that type reads, leaving the rest at cell_view's
// defaults.
cell_view number(double d) {
  cell_view v;
  v.type = cell_type::number;
  v.number = d;
  return v;
}
cell_view text(std::string_view t) {
  cell_view v;
  v.type = cell_type::text;
  v.text = t;
  return v;
}
cell_view boolean(bool b) {
  cell_view v;
  v.type = cell_type::boolean;
  v.boolean = b;
  return v;
}
cell_view error(cell_error e) {
  cell_view v;
  v.type = cell_type::error;
  v.error = e;
  return v;
}

TEST(CsvField, WritesEachKindAndQuotesOnlyWhenNeeded) {
  // Numbers must read back exactly, so 0.1+0.2 shows 17 significant digits. The rows fix where
  // plain digits give way to exponents: 100000 and 0.00001 stay plain, 2e-9 and 1e15 do not, and
  // 123456789012345680 prints in full. Text is quoted only for a comma, quote, LF or CR, with
  // inner quotes doubled; spaces, semicolons and tabs pass as they are.
  const kn::test::table<cell_view, std::string> rows = {
      {__LINE__, {}, ""},
      {__LINE__, number(1), "1"},
      {__LINE__, number(-2.5), "-2.5"},
      {__LINE__, number(0.1), "0.1"},
      {__LINE__, number(0.1 + 0.2), "0.30000000000000004"},
      {__LINE__, number(-0.0), "-0"},
      {__LINE__, number(100000), "100000"},  // plain, as people read it
      {__LINE__, number(0.00001), "0.00001"},
      {__LINE__, number(2e-9), "2e-09"},
      {__LINE__, number(1e15), "1e+15"},
      {__LINE__, number(1e21), "1e+21"},
      {__LINE__, number(123456789012345680.0), "123456789012345680"},
      {__LINE__, number(std::numeric_limits<double>::denorm_min()), "5e-324"},
      {__LINE__, number(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
      {__LINE__, text("plain"), "plain"},
      {__LINE__, text(" spaced "), " spaced "},
      {__LINE__, text("a,b"), "\"a,b\""},
      {__LINE__, text("say \"hi\""), "\"say \"\"hi\"\"\""},
      {__LINE__, text("\""), "\"\"\"\""},
      {__LINE__, text("line\nbreak"), "\"line\nbreak\""},
      {__LINE__, text("cr\r"), "\"cr\r\""},
      {__LINE__, text("\xC3\xA4;\t"), "\xC3\xA4;\t"},
      {__LINE__, boolean(true), "TRUE"},
      {__LINE__, boolean(false), "FALSE"},
      {__LINE__, error(cell_error::na), "#N/A"},
      {__LINE__, error(cell_error::div0), "#DIV/0!"},
  };
  kn::test::for_each_row(rows, [&](const cell_view& cell, const std::string& expected) {
    EXPECT_EQ(csv_field(cell), expected);
  });
}

TEST(CsvField, NumbersReadBackToTheSameDouble) {
  // The fixed seed gives the same 20000 doubles on every run. Raw 64-bit patterns reach every
  // exponent, and non-finite ones are skipped without being counted.
  std::mt19937_64 bits(20240601);
  int checked = 0;
  while (checked < 20000) {
    double d = std::bit_cast<double>(bits());
    if (!std::isfinite(d)) continue;
    std::string field = csv_field(number(d));
    // Comparing bit patterns instead of values also tells -0 apart from 0.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(std::strtod(field.c_str(), nullptr)),
              std::bit_cast<std::uint64_t>(d))
        << field;
    ++checked;
  }
}

using CsvOutput = kn::test::OutputFolder;

TEST_F(CsvOutput, WritesFromA1ToTheLastUsedCellInRectangularRecords) {
  workbook book;
  auto sheet = book.worksheets_item(1);
  sheet->range_of("B2").set_value(cell_value::of_number(1.5));
  sheet->range_of("D3").set_value(cell_value::of_text("a,\"b\""));
  sheet->range_of("A4").set_value(cell_value::of_boolean(true));
  sheet->range_of("C4").set_value(cell_value::of_error(cell_error::na));
  auto file = dir / "out.csv";
  save_csv(book, file);
  // Records run from A1 to the last used row and column (D4) even though row 1 and column A are
  // empty, each with four fields and a CRLF ending.
  EXPECT_EQ(read_file(file),
            ",,,\r\n"
            ",1.5,,\r\n"
            ",,,\"a,\"\"b\"\"\"\r\n"
            "TRUE,,#N/A,\r\n");
}

TEST_F(CsvOutput, AnEmptySheetGivesAnEmptyFile) {
  workbook book;
  auto file = dir / "empty.csv";
  write_file(file, "old");
  save_csv(book, file);
  // The old content is replaced, not kept, when there is nothing to write.
  EXPECT_EQ(read_file(file), "");
}

TEST_F(CsvOutput, WritesLargeSheetsWhole) {
  workbook book;
  auto sheet = book.worksheets_item(1);
  for (int r = 1; r <= max_rows; ++r) sheet->set_number({r, 2}, r);
  auto file = dir / "large.csv";
  save_csv(*sheet, file);
  std::string content = read_file(file);
  EXPECT_EQ(content.substr(0, 8), ",1\r\n,2\r\n");
  EXPECT_EQ(content.substr(content.size() - 10), ",1048576\r\n");
  // There is one record per row: 1048576 line breaks, the last record being ",1048576".
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), max_rows);
}

TEST_F(CsvOutput, ReplacesTheFileALinkPointsToAndKeepsItsPermissions) {
  workbook book;
  book.worksheets_item(1)->set_number({1, 1}, 7);
  auto file = dir / "private.csv";
  write_file(file, "old");
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto link = dir / "link.csv";
  std::filesystem::create_symlink(file, link);
  // Saving through the link writes its target. The link stays a link, the target keeps owner-only
  // read and write, and the folder holds no entry besides the two.
  save_csv(book, link);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_file(file), "7\r\n");
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"link.csv", "private.csv"}));
}

TEST_F(CsvOutput, FailuresSayWhyAndLeaveTheOldFile) {
  workbook book;
  auto file = dir / "kept.csv";
  write_file(file, "old");
  // The expected message shows that the added chart sheet becomes the active sheet, which
  // save_csv(book, ...) writes.
  book.add({.kind = sheet_kind::chart});
  try {
    save_csv(book, file);
    ADD_FAILURE() << "saved";
  } catch (const sheet_error& e) {
    EXPECT_EQ(e.description(),
              "Cannot save '" + file.string() + "': the active sheet is not a worksheet.");
  }
  auto missing = dir / "missing" / "out.csv";
  try {
    save_csv(*book.worksheets_item(1), missing);
    ADD_FAILURE() << "saved";
  } catch (const sheet_error& e) {
    EXPECT_EQ(e.code(), error_code::application);
    EXPECT_EQ(e.description(),
              "Cannot save '" + missing.string() + "': No such file or directory.");
  }
  auto folder = dir / "folder";
  std::filesystem::create_directory(folder);
  try {
    save_csv(*book.worksheets_item(1), folder);
    ADD_FAILURE() << "saved";
  } catch (const sheet_error& e) {
    EXPECT_EQ(e.description(), "Cannot save '" + folder.string() + "': it is not a regular file.");
  }
  // None of the three failures changed kept.csv or left another entry in the folder.
  EXPECT_EQ(read_file(file), "old");
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"folder", "kept.csv"}));
}

}  // namespace
}  // namespace kn::spreadsheet
