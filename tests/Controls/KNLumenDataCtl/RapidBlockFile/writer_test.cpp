/*
 * Tests the Rapid Block writer. A small file's exact bytes are checked with LF line ends and again
 * with CR LF. Values the reader could not read back are refused. pack_field's bit packing is
 * checked row by row. Written files are opened with rapid_block_file, both one the reader turns
 * down for its number of ids and a generated listing whose values are transferred.
 */
#include "Controls/KNLumenDataCtl/RapidBlockFile/writer.h"

#include <sstream>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Controls/KNLumenDataCtl/RapidBlockFile/rapid_block_file.h"
#include "Controls/KNLumenDataCtl/RapidBlockFile/sample_file.h"
#include "tests/Controls/KNLumenDataCtl/RapidBlockFile/rb_test_support.h"
#include "tests/support/case_table.h"

namespace kn {
namespace {

using ::testing::ElementsAre;

// Label b reuses array id 7 of label a, and the third label repeats id 1 with nothing else; in the
// expected bytes that repeat is written as the bare line "1".
rb_file small_file() {
  rb_label a;
  a.id = 1;
  a.full_name = "G:A";
  // Array 7, 16 bits wide and signed, is written as "IntegralArray<signed16> 7"; its elements 1
  // and 0xFFFF become the four bytes 00 01 FF FF.
  a.data = {rb_array{7, 16, true, {1, 0xFFFF}}};
  rb_label b;  // shares array 7
  b.id = 2;
  b.full_name = "B";
  b.kind = "Analog";
  b.data = {rb_array{7, 16, true, {}}};
  // The two floats are written as the 8-byte block after "ScopeHeader", followed by the line "128
  // 8".
  b.scope = rb_scope{0.01f, 0.0f, 128, 8};
  rb_label again;
  again.id = 1;
  rb_data_set ds;
  ds.name = "DS";
  ds.labels = {a, b, again};
  ds.abscissa = {"Periodic", 2, 1, -5, 10, {}};
  ds.closing_value = 3;
  return rb_file{{ds}};
}

TEST(WriterTest, ExactBytes) {
  const std::string expected =
      "KNLogic_Rapid_Block_Format_Data_File knrbwrite 1.0\n1 0\n2 0 0\n0 0\n1\n"
      "3\n"
      "1 `G:A`\nStates\nIntegralArray<signed16> 7\n2\nElements\n" +
      std::string("\x00\x01\xFF\xFF", 4) +
      "\n0\n0\n"
      "2 `B`\nAnalog\nIntegralArray<signed16> 7\n"
      "ScopeHeader\n" +
      std::string("\x3C\x23\xD7\x0A\x00\x00\x00\x00", 8) +
      "\n128 8\nV\n0\n0\n"
      "1\n"
      "Periodic\n2 1\n-5 10\n0\n"
      "TimeCorrelationInfo 0 0 none\nStateCorrelationInfo\n0 0\n`DS`\n0 0\n0\n0\n3\n0\n";
  EXPECT_EQ(write_rapid_block(small_file()), expected);

  // CR LF ends every line; binary blocks stay as they are.
  std::string crlf;
  // The binary blocks are the 4 bytes after "Elements\n" (9 characters) and the 8 bytes after
  // "ScopeHeader\n" (12 characters); the scope block holds a 0x0A byte, which must not gain a CR.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const bool in_block =
        (i >= expected.find("Elements\n") + 9 && i < expected.find("Elements\n") + 13) ||
        (i >= expected.find("ScopeHeader\n") + 12 && i < expected.find("ScopeHeader\n") + 20);
    if (expected[i] == '\n' && !in_block) crlf += '\r';
    crlf += expected[i];
  }
  // The option {true} turns on CR LF line ends.
  EXPECT_EQ(write_rapid_block(small_file(), {true}), crlf);
}

TEST(WriterTest, RefusesWhatCouldNotBeReadBack) {
  std::ostringstream out;
  rapid_block_writer w(out);
  // 0x20000000 as a float begins with a blank, which the reader would skip.
  EXPECT_THROW(w.scope_header(1.0842022e-19f, 0, 0, 8), std::invalid_argument);
  EXPECT_NO_THROW(w.scope_header(1, 1.0842022e-19f, 0, 8));
  // Names are written between backquotes, as in "`G:A`", so a name holding a backquote is refused.
  EXPECT_THROW(w.label(1, "a`b"), std::invalid_argument);
  EXPECT_THROW(w.data_set_end("a`b", 0), std::invalid_argument);
}

TEST(WriterTest, PackField) {
  // row, row size, offset, width, value, expected bytes
  const kn::test::table<int, int, int, int, std::uint32_t, std::vector<std::uint8_t>> rows = {
      {__LINE__, 0, 1, 0, 1, 1, {0x80}},
      {__LINE__, 0, 1, 7, 1, 1, {0x01}},
      {__LINE__, 0, 3, 4, 12, 0xABC, {0x0A, 0xBC, 0x00}},
      {__LINE__, 1, 2, 6, 4, 0xF, {0, 0, 0x03, 0xC0}},
      {__LINE__, 0, 5, 4, 32, 0x12345678, {0x01, 0x23, 0x45, 0x67, 0x80}},
  };
  // Starting from an empty vector, pack_field grows it to cover the row, so row 1 of size 2 gives
  // 4 bytes. Offsets count from the top bit of the row's first byte: offset 6, width 4 puts 0xF in
  // the low two bits of byte 2 (0x03) and the top two of byte 3 (0xC0).
  kn::test::for_each_row(rows, [](int row, int row_size, int offset, int width, std::uint32_t value,
                                  const std::vector<std::uint8_t>& expected) {
    std::vector<std::uint8_t> rows_bytes;
    pack_field(rows_bytes, row, row_size, offset, width, value);
    EXPECT_EQ(rows_bytes, expected);
  });
  // Storing a field clears its old bits and keeps its neighbours.
  std::vector<std::uint8_t> bytes{0xFF};
  // Offset 2, width 3 covers mask 0x38 of 0xFF; storing 0 leaves 0xC7.
  pack_field(bytes, 0, 1, 2, 3, 0);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>{0xC7});
}

TEST(WriterTest, FilesReadBack) {
  test::temp_dir dir;
  // 502 distinct ids are written as asked; the reader refuses them.
  rb_data_set many;
  many.name = "Many";
  for (int id = 1; id <= 502; ++id) {
    rb_label l;
    l.id = id;
    l.full_name = "L" + std::to_string(id);
    l.kind = "NoData";
    many.labels.push_back(l);
  }
  rapid_block_file reader;
  // open accepts the file; the refusal comes only when catalogue parses it.
  reader.open(dir.write("many", write_rapid_block(rb_file{{many}})));
  try {
    reader.catalogue();
    ADD_FAILURE() << "502 ids accepted";
  } catch (const rapid_block_error& e) {
    // The expected message ends with a newline.
    EXPECT_STREQ(e.what(), "Exceeded the number of shared id's\n");
  }

  std::ostringstream listing;
  // With 5 and 3 the reader sees three labels L0..L2, plus State Number, and transfers 5 values
  // per label.
  write_generated_listing(listing, 5, 3);
  reader.open(dir.write("listing", listing.str()));
  ASSERT_EQ(reader.catalogue().size(), 1u);
  EXPECT_EQ(reader.catalogue()[0].name, "Generated");
  EXPECT_THAT(reader.catalogue()[0].label_names, ElementsAre("L0", "L1", "L2", "State Number"));
  test::recording_destination d({"L2"});
  reader.transfer(d, "Generated", 0, 5, nullptr);
  ASSERT_EQ(d.sent.size(), 1u);
  EXPECT_EQ(d.sent[0].second.type(), element_type::ui4);
  EXPECT_EQ(d.sent[0].second.size(), 5u);
}

}  // namespace
}  // namespace kn
