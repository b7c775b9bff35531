/*
 * Checks base64_encode and base64_decode, then host data carried in a saved xlsx. round_trip saves
 * a workbook holding 7 in A1 and the given host bytes, optionally adds a custom XML part, and
 * reads the file back. The tests expect the host bytes back intact; a damaged part of this
 * program's own must be reported in host_data_problem while A1 still reads.
 */
#include "spreadsheet/host_data.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "spreadsheet/workbook.h"
#include "spreadsheet/xlsx_input.h"
#include "spreadsheet/xlsx_output.h"
#include "tests/support/case_table.h"
#include "tests/support/scoped.h"

namespace kn::spreadsheet {
namespace {
namespace fs = std::filesystem;

TEST(Base64, DecodesWhatItEncodesAndRefusesTheRest) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  // The sizes cover every remainder of division by three, so each padding case is encoded and
  // decoded.
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
    const std::string bytes = every_byte.substr(0, n);
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes) << n;
  }
  // Whitespace and line breaks are skipped. Short padding, too much padding, padding followed by
  // more groups, or a character outside the alphabet (NUL included) refuses the whole text.
  const kn::test::table<std::string, std::optional<std::string>> rows = {
      {__LINE__, "Zm9v", "foo"},
      {__LINE__, "Zm8=", "fo"},
      {__LINE__, "Zg==", "f"},
      {__LINE__, " Zm9v\r\nYmFy\n", "foobar"},
      {__LINE__, "Zg=", std::nullopt},
      {__LINE__, "Z===", std::nullopt},
      {__LINE__, "Zg==Zm9v", std::nullopt},
      {__LINE__, "Zg=a", std::nullopt},
      {__LINE__, "Zm9*", std::nullopt},
      {__LINE__, std::string("Zm9\0", 4), std::nullopt},
  };
  kn::test::for_each_row(rows,
                         [](const std::string& text, const std::optional<std::string>& bytes) {
                           EXPECT_EQ(base64_decode(text), bytes);
                         });
}

class HostPart : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  // A saved workbook (one number) with its host bytes, and then the part xml added when given.
  xlsx_contents round_trip(const std::string& host_data, const std::string& xml = {}) {
    workbook book;
    book.worksheets_item(1)->set_number({1, 1}, 7);
    book.set_host_data(host_data);
    save_xlsx(book, file_);
    if (!xml.empty()) add_custom_xml_part(file_.string(), xml);
    return read_xlsx(file_);
  }
  kn::test::scoped_temp_dir dir_{false, "host_data_"};
  // dir_ is declared first, so it is built before file_'s initializer reads its path.
  fs::path file_ = fs::path(dir_.path()) / "host_data.xlsx";
};

TEST_F(HostPart, BytesComeBackFromTheSavedFile) {
  std::string bytes;
  // All 256 byte values, from 255 down to 0, so NUL and bytes above 127 must survive the save.
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(255 - b);
  xlsx_contents read = round_trip(bytes);
  EXPECT_EQ(read.book->host_data(), bytes);
  EXPECT_EQ(read.host_data_problem, "");
  // The part is carried, so it is nothing a save would drop.
  EXPECT_EQ(read.unsupported, std::vector<std::string>{});
  EXPECT_EQ(read.book->worksheets_item(1)->cell({1, 1}).number(), 7);

  read = round_trip("");
  EXPECT_EQ(read.book->host_data(), "");
  EXPECT_EQ(read.host_data_problem, "");
}

TEST_F(HostPart, DamagedOrForeignPartsLeaveTheWorkbookReadable) {
  const std::string good = host_data_xml("settings");
  const std::string open = "<knlumenHostData xmlns=\"urn:knlumen:host-data\" version=";
  // open is the start of this program's root element, so a row can vary the version or the body
  // alone; the fifth row is good cut short by 12 characters.
  const kn::test::table<std::string, std::string> rows = {
      {__LINE__, good, ""},
      {__LINE__, open + "\"1\">@@@@</knlumenHostData>", "damaged (not base64)"},
      {__LINE__, open + "\"2\">c2V0dGluZ3M=</knlumenHostData>", "format version 2"},
      {__LINE__, open + "\"x\">c2V0dGluZ3M=</knlumenHostData>", "format version 0"},
      {__LINE__, good.substr(0, good.size() - 12), "is damaged"},
      // Other programs' parts, sound or not, are theirs.
      {__LINE__, "<other xmlns=\"urn:x\">c2V0dGluZ3M=</other>", ""},
      {__LINE__, "<knlumenHostData>c2V0dGluZ3M=</knlumenHostData>", ""},
      {__LINE__, "<other", ""},
  };
  kn::test::for_each_row(rows, [&](const std::string& xml, const std::string& problem) {
    xlsx_contents read = round_trip("", xml);
    EXPECT_EQ(read.book->worksheets_item(1)->cell({1, 1}).number(), 7);
    if (problem.empty()) {
      EXPECT_EQ(read.host_data_problem, "");
      // Only the sound part of this program's own yields host data; foreign parts and parts
      // without the namespace are left alone and give none.
      EXPECT_EQ(read.book->host_data(), xml == good ? "settings" : "");
    } else {
      EXPECT_NE(read.host_data_problem.find(problem), std::string::npos) << read.host_data_problem;
      EXPECT_EQ(read.book->host_data(), "");
    }
  });
}

}  // namespace
}  // namespace kn::spreadsheet
