/*
 * Checks the Rapid Block reader against hand-built file text. Helper functions assemble the
 * header, data sets, label records, abscissa records and the closing name section as strings. The
 * fixture writes each string to a fresh file in a temporary directory, and a reader opens it
 * either to build a catalogue or to transfer labels into a recording destination. The cases cover
 * the magic-line check, error texts with byte offsets, the shared id table, value conversions, bit
 * fields, analog scaling, time and state numbers, request range checks, cancellation, rescans of
 * changed files, read buffer sizes and line ends. The last two tests call send_label and
 * progress_percent directly.
 */
#include "Controls/KNLumenDataCtl/RapidBlockFile/rapid_block_file.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Controls/KNLumenDataCtl/RapidBlockFile/sample_file.h"
#include "Controls/KNLumenDataCtl/RapidBlockFile/writer.h"
#include "tests/Controls/KNLumenDataCtl/RapidBlockFile/rb_test_support.h"
#include "tests/support/case_table.h"

namespace kn {
namespace {

using test::recording_destination;
using test::recording_progress;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Accepted files begin with exactly this text; the first table shows that whatever follows it on
// the line does not matter.
const std::string kMagic = "KNLogic_Rapid_Block_Format_Data_File";
// Expected from check, open and every later pass when the first line does not start with kMagic;
// it carries no byte offset and no trailing line feed.
const std::string kNotRapidBlock = "Not a Logic Analyzer Rapid Block data file";

// Fixed header lines before the data sets; only the last line varies, giving the number of data
// sets, so header(n) must be followed by n data_set strings.
std::string header(int data_sets) {
  return kMagic + " v1\n1 2\n3 7 8 9\n0 0\n" + std::to_string(data_sets) + "\n";
}

// The records after the abscissa: correlation sections, name and closing items.
// The name starts right after the ignored line that follows StateCorrelationInfo.
std::string tail(const std::string& name, int closing = 5) {
  // The closing value becomes data_set_entry::closing_value (5 by default, as the catalogue test
  // checks); the backquoted name is what catalogue reports and what transfer matches.
  return "TimeCorrelationInfo 1 2 x\nStateCorrelationInfo 0\n\n`" + name + "`\n1 2\n3\n4\n" +
         std::to_string(closing) + "\n0\n";
}

std::string data_set(int labels, const std::string& records, const std::string& abscissa,
                     const std::string& name) {
  // The label count line comes first, then the records, which must match that count (a bare
  // repeated id counts as one), then the abscissa record and the tail.
  return std::to_string(labels) + "\n" + records + abscissa + tail(name);
}

std::string one_set(int labels, const std::string& records,
                    const std::string& abscissa = "AbscissaData 3 0\n",
                    const std::string& name = "DS") {
  // A whole file with one data set; the default "AbscissaData 3 0" gives three samples with
  // trigger row 0, so labels built with it should hold three rows.
  return header(1) + data_set(labels, records, abscissa, name);
}

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  // Values from 128 to 255 wrap into negative chars, which keeps the bit pattern, so bytes({0xFF})
  // writes the single byte 0xFF and 0 writes a real NUL inside the string.
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A label whose values are a new IntegralArray.
std::string array_label(int id, const std::string& name, const std::string& type, int array_id,
                        int count, const std::string& block, const std::string& kind = "States") {
  // Layout: id, backquoted name and kind; the IntegralArray header with its array id; the element
  // count; one line the reader skips; the raw block; and two closing zero lines. The count must
  // equal the block length divided by the element width.
  return std::to_string(id) + " `" + name + "` " + kind + "\nIntegralArray<" + type + "> " +
         std::to_string(array_id) + "\n" + std::to_string(count) + "\nignored line\n" + block +
         "\n0\n0\n";
}

std::string no_data(int id, const std::string& name) {
  // A label record with no value object, closed by the same two zero lines as array_label.
  return std::to_string(id) + " `" + name + "` NoData\n0\n0\n";
}

class RapidBlockFileTest : public ::testing::Test {
 protected:
  // Each call writes a new name (f0.rbk, f1.rbk, ...), so every content gets its own path and
  // files written earlier in the test stay as they were.
  std::string file(const std::string& content) {
    return dir_.write("f" + std::to_string(files_++) + ".rbk", content);
  }

  std::vector<data_set_entry> catalogue(const std::string& content) {
    // A fresh reader per call, so nothing carries over between catalogues.
    rapid_block_file reader;
    reader.open(file(content));
    return reader.catalogue();
  }

  // The text of the error a catalogue build raises, or "no error".
  std::string scan_error(const std::string& content) {
    // Only rapid_block_error is caught; any other exception leaves this function and fails the
    // calling test, which keeps reader errors apart from everything else.
    try {
      catalogue(content);
    } catch (const rapid_block_error& e) {
      return e.what();
    }
    return "no error";
  }

  recording_destination transfer(const std::string& content, std::vector<std::string> handles,
                                 std::int32_t start, std::int32_t count,
                                 const std::string& data_set = "DS",
                                 transfer_progress* progress = nullptr) {
    rapid_block_file reader;
    reader.open(file(content));
    // The destination is built with the handles it accepts; labels whose short name is not among
    // them are not sent, and everything it recorded is returned by value.
    recording_destination destination(std::move(handles));
    reader.transfer(destination, data_set, start, count, progress);
    return destination;
  }

  std::string transfer_error(const std::string& content, std::vector<std::string> handles,
                             std::int32_t start, std::int32_t count,
                             const std::string& data_set = "DS") {
    try {
      // Passes the default null progress, so notices and cancellation play no part in these
      // checks.
      transfer(content, std::move(handles), start, count, data_set);
    } catch (const rapid_block_error& e) {
      return e.what();
    }
    return "no error";
  }

  // A new fixture, and with it a new directory, is made for each test.
  test::temp_dir dir_;
  // Counter behind the unique file names; it starts at zero in each test.
  int files_ = 0;
};

TEST_F(RapidBlockFileTest, MagicTextOfTheFirstLine) {
  // XOR with 0x20 switches the case of an ASCII letter. Indices 0, 17 and 35 each hold a letter of
  // the 36-character kMagic, so each flip gives a line of the same length that differs only in
  // case at the first, a middle or the last position.
  auto flipped = [](std::size_t at) {
    std::string m = kMagic;
    m[at] = static_cast<char>(m[at] ^ 0x20);
    return m;
  };
  // first line, accepted
  const kn::test::table<std::string, bool> rows = {
      {__LINE__, kMagic + "\n", true},
      {__LINE__, kMagic + " saved by the analyzer, more text\r\n", true},
      {__LINE__, kMagic, true},
      {__LINE__, kMagic.substr(0, 35) + "\n", false},
      {__LINE__, flipped(0) + "\n", false},
      {__LINE__, flipped(17) + "\n", false},
      {__LINE__, flipped(35) + "\n", false},
      {__LINE__, " " + kMagic + "\n", false},
      {__LINE__, "\n" + kMagic + "\n", false},
      {__LINE__, "", false},
  };
  // The accepted rows show that text after the magic, a CR before the line feed, or no line feed
  // at all still pass. A 35-character prefix, a case change, a leading blank, a leading empty line
  // and an empty file are all refused.
  kn::test::for_each_row(rows, [&](const std::string& first_line, bool accepted) {
    const std::string path = file(first_line);
    if (accepted) {
      // Both the static check and open must accept, and a successful open must report the path
      // exactly as given through file_name.
      EXPECT_NO_THROW(rapid_block_file::check(path));
      rapid_block_file reader;
      EXPECT_NO_THROW(reader.open(path));
      EXPECT_EQ(reader.file_name(), path);
    } else {
      try {
        rapid_block_file::check(path);
        ADD_FAILURE() << "accepted";
      } catch (const rapid_block_error& e) {
        // EXPECT_STREQ compares the C strings, so the message must match kNotRapidBlock exactly,
        // with no offset appended.
        EXPECT_STREQ(e.what(), kNotRapidBlock.c_str());
      }
    }
  });
}

TEST_F(RapidBlockFileTest, OpenAndPassErrors) {
  // Runs the call and turns a rapid_block_error into its text; success yields "no error", and any
  // other exception escapes and fails the test.
  auto error_of = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const rapid_block_error& e) {
      return e.what();
    }
    return "no error";
  };
  rapid_block_file reader;
  recording_destination destination;
  // Before any successful open, both catalogue and transfer refuse with a message that ends in a
  // line feed, unlike the open messages below.
  EXPECT_EQ(error_of([&] { reader.catalogue(); }), "Rapid Block file name not specified\n");
  EXPECT_EQ(error_of([&] { reader.transfer(destination, "DS", 0, 1, nullptr); }),
            "Rapid Block file name not specified\n");
  // An empty path has its own message, not the "Unable to open" form that quotes the path.
  EXPECT_EQ(error_of([&] { reader.open(""); }), "No file name specified");
  const std::string missing = dir_.path("missing.rbk");
  // A path that does not exist, the path made from an empty name and a FIFO all give the same
  // message, quoting the path as given.
  EXPECT_EQ(error_of([&] { reader.open(missing); }), "Unable to open file '" + missing + "'");
  EXPECT_EQ(error_of([&] { reader.open(dir_.path("")); }),
            "Unable to open file '" + dir_.path("") + "'");
  const std::string fifo = dir_.path("fifo");
  // mkfifo creates a named pipe with owner read and write rights; ASSERT stops the test if that
  // fails, because the next check would then mean nothing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { reader.open(fifo); }), "Unable to open file '" + fifo + "'");

  // A failed open keeps the file that was open.
  const std::string good = file(one_set(0, ""));
  // good holds one data set with no labels, so its catalogue has exactly one entry.
  reader.open(good);
  EXPECT_EQ(error_of([&] { reader.open(file("not a data file\n")); }), kNotRapidBlock);
  // After the refused open the reader still names and reads the earlier file, so the refused open
  // did not replace the stored path.
  EXPECT_EQ(reader.file_name(), good);
  ASSERT_EQ(reader.catalogue().size(), 1u);

  // The magic text is checked again by every pass.
  std::FILE* f = std::fopen(good.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  // Overwrites the first byte in place, so the file no longer starts with kMagic even though the
  // reader opened it earlier; the next catalogue therefore reads the file again rather than
  // reusing an earlier result.
  std::fputs("X", f);
  std::fclose(f);
  EXPECT_EQ(error_of([&] { reader.catalogue(); }), kNotRapidBlock);
}

TEST_F(RapidBlockFileTest, CatalogueOfDataSetsAndLabelNames) {
  const std::string content =
      header(3) +
      data_set(4,
               no_data(1, "Analyzer<A>:Bus:ADDR") + no_data(2, "A:B:C:Name with blanks") +
                   no_data(3, "NoColon") + "1\n",  // a repeated label id is the id alone
               "AbscissaData 10 3\n", "First") +
      data_set(1, no_data(4, "Trailing:"), "Periodic\n5 0\n-2000 1000\n0\n",
               "Second set: with colon") +
      data_set(
          0, "",
          "TimeTags 2 1\nIntegralArray<signed64> 7\n2\nx\n" + std::string(16, '\0') + "\n2 9 9\n",
          "Third");
  // Label names are the text after the last colon: "A:B:C:Name with blanks" gives "Name with
  // blanks", "Trailing:" gives an empty name and "NoColon" stays whole. A bare repeated id adds no
  // name, a Periodic or TimeTags abscissa adds "Time", and every set ends with "State Number".
  // "AbscissaData 10 3" yields 10 samples and trigger row 3.
  const auto entries = catalogue(content);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "First");
  EXPECT_THAT(entries[0].label_names,
              ElementsAre("ADDR", "Name with blanks", "NoColon", "State Number"));
  EXPECT_EQ(entries[0].sample_count, 10);
  EXPECT_EQ(entries[0].trigger_row, 3);
  EXPECT_EQ(entries[0].closing_value, 5);
  EXPECT_EQ(entries[1].name, "Second set: with colon");
  EXPECT_THAT(entries[1].label_names, ElementsAre("", "Time", "State Number"));
  EXPECT_EQ(entries[1].sample_count, 5);
  EXPECT_EQ(entries[2].name, "Third");
  EXPECT_THAT(entries[2].label_names, ElementsAre("Time", "State Number"));
  // "TimeTags 2 1" gives trigger row 1, just as the AbscissaData record of the first set gave
  // trigger row 3.
  EXPECT_EQ(entries[2].trigger_row, 1);
}

TEST_F(RapidBlockFileTest, MalformedFilesEndThePassWithTheirMessage) {
  // A NoData label that scans cleanly, so the Unknown Abscissa row fails only at its abscissa
  // record.
  const std::string ok_label = no_data(1, "A");
  const std::string abscissa = "AbscissaData 3 0\n";
  // content, message, marker: when set, the message ends in " at byte " + its offset ("<end>": the
  // end of the file)
  const kn::test::table<std::string, std::string, std::string> rows = {
      {__LINE__, one_set(1, "1 `A` Bogus\n0\n0\n"), "Invalid LabelData object", ""},
      {__LINE__, one_set(1, "1 `A` States\nFloatArray 3\n0\n0\n"), "Invalid LabelData object", ""},
      {__LINE__, one_set(1, "1 `A` States\nIntegralArray<float32> 3\n1\nx\n\x01\n0\n0\n"),
       "Invalid IntegralArray object", ""},
      {__LINE__, one_set(1, "1 `A` States\nIntegralArray<signed> 3\n1\nx\n\x01\n0\n0\n"),
       "Invalid IntegralArray object", ""},
      {__LINE__,
       one_set(1, "1 `A` Analog\nIntegralArray<unsigned8> 3\n1\nx\n\x01\nFancyHeader\nV\n0\n0\n"),
       "Invalid VerticalHeader object", ""},
      {__LINE__,
       one_set(1, "1 `A` States\nBitPackedData 2\n0 1 0\nx\n1 0\nStringData 3\n0\n0\n0\n"),
       "Invalid LabelData object", ""},
      {__LINE__, one_set(1, ok_label, "Sampled 3 0\n"), "Unknown Abscissa Data Type", ""},
      {__LINE__,
       header(1) + "0\n" + abscissa +
           "TimeCorrelation 1 2 x\nStateCorrelationInfo\n\n`DS`\n1 2 3 4\n5\n0\n",
       "Read error in TIME_CORR_INFO section", ""},
      {__LINE__,
       header(1) + "0\n" + abscissa +
           "TimeCorrelationInfo 1 2 x\nStateCorrelation\n\n`DS`\n1 2 3 4\n5\n0\n",
       "Read error in STATE_CORR_INFO section", ""},
      // Left to us: every one a clear error naming where it happened.
      {__LINE__, one_set(1, "1 `A` States\nIntegralArray<unsigned12> 3\n1\nx\n\x01\n0\n0\n"),
       "Unsupported IntegralArray element width in IntegralArray<unsigned12>", "3\n1\nx"},
      {__LINE__, one_set(1, "x `A` NoData\n0\n0\n"), "Expected an integer", "x `A`"},
      {__LINE__, one_set(1, "1 `A` States\nIntegralArray<unsigned16> 3\n-1\nx\n\n0\n0\n"),
       "Invalid element count -1", "x\n\n0"},
      {__LINE__,
       one_set(1, "1 `A` States\nIntegralArray<unsigned16> 3\n100000\nx\n\x01\x02\n0\n0\n"),
       "Element count 100000 exceeds the rest of the file", "\x01\x02\n0"},
      {__LINE__,
       one_set(1,
               "1 `A` States\nBitPackedData 2\n6 3 0\nx\n1 0\nIntegralArray<unsigned8> "
               "3\n1\nx\n\x01\n0\n0\n"),
       "Invalid bit field (offset 6, width 3, row size 1)", "IntegralArray<unsigned8> 3\n1"},
      {__LINE__,
       one_set(1,
               "1 `A` States\nBitPackedData 2\n0 33 0\nx\n5 0\nIntegralArray<unsigned8> "
               "3\n1\nx\n\x01\n0\n0\n"),
       "Invalid bit field (offset 0, width 33, row size 5)", "IntegralArray<unsigned8> 3\n1"},
      {__LINE__,
       one_set(1, "1 `A` States\nStringData 2\n1\n" + bytes({0, 0, 0x10, 0}) + "abc\n0\n0\n"),
       "String length 4096 exceeds the rest of the file", "abc\n0"},
      {__LINE__, one_set(1, "1 `" + std::string(512, 'n') + "` NoData\n0\n0\n"),
       "Name longer than 511 characters", "`nnn"},
      {__LINE__, header(1) + "2000000000\n", "Count 2000000000 exceeds the rest of the file",
       "<end>"},
      {__LINE__, header(1) + "1\n1 `A` States\nIntegralArray<unsigned8> 3\n",
       "Unexpected end of file", "<end>"},
      {__LINE__,
       header(1) + "0\n" + abscissa +
           "TimeCorrelationInfo 1 2 x\nStateCorrelationInfo\n\n `DS`\n1 2 3 4\n5\n0\n",
       "Expected a name in backquotes", " `DS`"},
      {__LINE__,
       header(1) + "0\n" + abscissa +
           "TimeCorrelationInfo 1 2 x\nStateCorrelationInfo\n\n`DS`\n1 2 3 4\nfive\n0\n",
       "Expected an integer", "five"},
  };
  kn::test::for_each_row(
      rows, [&](const std::string& content, const std::string& message, const std::string& marker) {
        // The expected text is the message plus " at byte " and the offset of the marker's first
        // occurrence in the whole content; "<end>" uses content.size(), one past the last byte.
        // For example, the String length row holds the big-endian length 00 00 10 00, that is
        // 4096, and its offset points at "abc", the byte right after the length.
        std::string expected = message;
        if (marker == "<end>") {
          expected += " at byte " + std::to_string(content.size());
        } else if (!marker.empty()) {
          // Guards the table itself: a marker absent from its content would otherwise turn npos
          // into a huge offset.
          ASSERT_NE(content.find(marker), std::string::npos);
          expected += " at byte " + std::to_string(content.find(marker));
        }
        // The whole text must match, so a row without a marker requires a message with no offset
        // suffix at all.
        EXPECT_EQ(scan_error(content), expected);
      });
}

TEST_F(RapidBlockFileTest, SharedIdTableHolds501Ids) {
  // Builds count NoData labels with ids 1..count and names L1..Lcount.
  auto labels = [](int count) {
    std::string records;
    for (int id = 1; id <= count; ++id) records += no_data(id, "L" + std::to_string(id));
    return records;
  };
  // 501 distinct ids, and repeats that add none.
  const std::string full = one_set(503, labels(501) + "1\n501\n");
  // The count 503 covers the 501 records plus the bare repeats of ids 1 and 501, which take no new
  // slot.
  EXPECT_EQ(scan_error(full), "no error");
  // One distinct id more than the table holds ends the scan with this message, which ends in a
  // line feed.
  EXPECT_EQ(scan_error(one_set(502, labels(502))), "Exceeded the number of shared id's\n");
  // Array ids share the table with label ids.
  EXPECT_EQ(scan_error(one_set(
                501, labels(500) + array_label(501, "X", "unsigned8", 9999, 3, bytes({1, 2, 3})))),
            "Exceeded the number of shared id's\n");
  // The table starts empty at every pass.
  rapid_block_file reader;
  reader.open(file(full));
  ASSERT_EQ(reader.catalogue().size(), 1u);
  // L501 is a NoData label, so only "State Number" is sent; the destination keeps every name it
  // receives across both transfers.
  recording_destination destination({"L501", "State Number"});
  reader.transfer(destination, "DS", 0, 3, nullptr);
  reader.transfer(destination, "DS", 0, 3, nullptr);
  // Two entries show that the second transfer on the same reader also ran to the end, even though
  // the first pass alone had filled all 501 slots.
  EXPECT_THAT(destination.names(), ElementsAre("State Number", "State Number"));
}

TEST_F(RapidBlockFileTest, ConversionTable) {
  // label name, array type, block, expected type, expected values
  using values = std::vector<std::string>;
  // Each row wraps one three-element array under "Group:" + name, so the handle is the text after
  // the colon. Multi-byte elements are big-endian: signed16 bytes 12 34 give 0x1234, that is 4660,
  // and 80 00 gives -32768.
  const kn::test::table<std::string, std::string, std::string, element_type, values> rows = {
      {__LINE__, "L", "unsigned8", bytes({0, 0x80, 0xFF}), element_type::ui1, {"0", "128", "255"}},
      {__LINE__,
       "L",
       "signed8",
       bytes({0x7F, 0x80, 0xFF}),
       element_type::i1,
       {"127", "-128", "-1"}},
      {__LINE__,
       "L",
       "unsigned16",
       bytes({0, 0, 0x80, 0, 0xFF, 0xFF}),
       element_type::ui2,
       {"0", "32768", "65535"}},
      {__LINE__,
       "L",
       "signed16",
       bytes({0x12, 0x34, 0x80, 0, 0xFF, 0xFF}),
       element_type::i2,
       {"4660", "-32768", "-1"}},
      {__LINE__,
       "L",
       "unsigned32",
       bytes({0, 0, 0, 1, 0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
       element_type::ui4,
       {"1", "2147483648", "4294967295"}},
      {__LINE__,
       "L",
       "signed32",
       bytes({0, 0, 0, 1, 0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE}),
       element_type::i4,
       {"1", "-2147483648", "-2"}},
      // The low four bytes' top bit does not make a 64-bit value negative.
      {__LINE__,
       "L",
       "signed64",
       bytes({0,    0,    0,    0,    0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
              0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0,    0,    0,    0}),
       element_type::bstr,
       {"2147483648", "-1", "-9223372036854775808"}},
      {__LINE__,
       "L",
       "unsigned64",
       bytes({0,    0,    0,    1,    0,    0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
              0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0,    0,    0,    0}),
       element_type::bstr,
       {"4294967296", "18446744073709551615", "9223372036854775808"}},
      {__LINE__,
       "Time",
       "signed64",
       bytes({0,    0,    0,    0,    0, 0x0F, 0x42, 0x40, 0xFF, 0xFF, 0xFF, 0xFF,
              0xFF, 0xFF, 0xFC, 0x18, 0, 0,    0,    0,    0,    0,    0,    0}),
       element_type::r8,
       {"1e-06", "-1e-09", "0"}},
      // Only the exact name "Time" converts to seconds.
      {__LINE__,
       "time",
       "signed64",
       std::string(23, '\0') + "\x05",
       element_type::bstr,
       {"0", "0", "5"}},
  };
  kn::test::for_each_row(
      rows, [&](const std::string& name, const std::string& type, const std::string& block,
                element_type expected_type, const values& expected) {
        const std::string content = one_set(1, array_label(1, "Group:" + name, type, 2, 3, block));
        const auto destination = transfer(content, {name}, 0, 3);
        ASSERT_THAT(destination.names(), ElementsAre(name));
        // Both 64-bit types arrive as bstr, and the expected values span the full range, up to
        // 18446744073709551615. A signed64 label named Time becomes r8 seconds instead: 00 0F 42
        // 40 in the low word is 1,000,000, reported as 1e-06, so one unit is 1e-12 s.
        EXPECT_EQ(destination.type_of(name), expected_type);
        EXPECT_EQ(destination.values(name), expected);
      });
}

TEST_F(RapidBlockFileTest, BitPackedGroupSharesOneArrayOfThreeByteRows) {
  // The first label carries the packed rows; the others name the same array id and
  // carry no count, line or block.
  const std::string records =
      "1 `P:LOW` States\nBitPackedData 10\n0 4 0\nignored\n3 0\nIntegralArray<unsigned8> 20\n9\n"
      "rows\n" +
      bytes({0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}) +
      "\n0\n0\n"
      "2 `P:HIGH` States\nBitPackedData 11\n4 12 0\nignored\n3 0\nIntegralArray<unsigned8> "
      "20\n0\n0\n"
      "3 `P:INV` States\nBitPackedData 12\n16 8 1\nignored\n3 0\nIntegralArray<unsigned8> "
      "20\n0\n0\n";
  const std::string content = one_set(3, records, "AbscissaData 3 0\n");
  const auto all = transfer(content, {"LOW", "HIGH", "INV"}, 0, 3);
  // Rows are three bytes long, and offset 0 is the most significant bit of a row's first byte. Row
  // 0 is AB CD EF, so LOW (offset 0, width 4) is 0xA = 10, HIGH (offset 4, width 12) is 0xBCD =
  // 3021, and INV (offset 16, width 8, invert 1) is the complement of 0xEF, which is 0x10 = 16.
  EXPECT_EQ(all.values("LOW"), (std::vector<std::string>{"10", "1", "7"}));
  EXPECT_EQ(all.values("HIGH"), (std::vector<std::string>{"3021", "564", "2202"}));
  EXPECT_EQ(all.values("INV"), (std::vector<std::string>{"16", "169", "67"}));
  EXPECT_EQ(all.type_of("LOW"), element_type::ui1);
  // A 12-bit field does not fit the 8-bit elements: it keeps its bits.
  EXPECT_EQ(all.type_of("HIGH"), element_type::ui2);

  // Row i of a transfer starting at row 1 is the row at byte (1 + i) x 3.
  const auto later = transfer(content, {"LOW", "HIGH", "INV"}, 1, 2);
  // Row 1 is 12 34 56: LOW is 1, HIGH is 0x234 = 564, and INV is the complement of 0x56, which is
  // 0xA9 = 169.
  EXPECT_EQ(later.values("LOW"), (std::vector<std::string>{"1", "7"}));
  EXPECT_EQ(later.values("HIGH"), (std::vector<std::string>{"564", "2202"}));
  EXPECT_EQ(later.values("INV"), (std::vector<std::string>{"169", "67"}));
}

TEST_F(RapidBlockFileTest, BitFields) {
  // array type, packed rows, row size, offset, width, invert, expected type, expected values
  using values = std::vector<std::string>;
  // The offset counts from the most significant bit of the row, the width is in bits, and invert 1
  // complements the field. For example, unsigned16 rows 12 34 and FE DC with offset 4 and width 8
  // give 0x23 = 35 and 0xED = 237. The result type follows the field width as well as the array: a
  // 32-bit field over unsigned8 bytes gives ui4.
  const kn::test::table<std::string, std::string, int, int, int, int, element_type, values> rows = {
      {__LINE__, "unsigned8", bytes({0x80, 0x7F}), 1, 0, 1, 0, element_type::ui1, {"1", "0"}},
      {__LINE__, "unsigned8", bytes({0x80, 0x7F}), 1, 7, 1, 1, element_type::ui1, {"1", "0"}},
      {__LINE__, "unsigned8", bytes({0x80, 0x7F}), 1, 0, 8, 1, element_type::ui1, {"127", "128"}},
      {__LINE__, "signed8", bytes({0x05, 0x0A}), 1, 4, 4, 0, element_type::i1, {"5", "10"}},
      // Never sign-extended: a full-width field of a signed array stays positive.
      {__LINE__, "signed8", bytes({0xFF, 0x80}), 1, 0, 8, 0, element_type::ui1, {"255", "128"}},
      {__LINE__,
       "unsigned16",
       bytes({0x12, 0x34, 0xFE, 0xDC}),
       2,
       4,
       8,
       0,
       element_type::ui2,
       {"35", "237"}},
      {__LINE__,
       "unsigned32",
       bytes({0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 1}),
       4,
       0,
       32,
       0,
       element_type::ui4,
       {"3735928559", "1"}},
      {__LINE__,
       "unsigned32",
       bytes({0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 1}),
       4,
       0,
       32,
       1,
       element_type::ui4,
       {"559038736", "4294967294"}},
      // A 32-bit field spanning five bytes.
      {__LINE__,
       "unsigned8",
       bytes({0x0F, 0xFF, 0xFF, 0xFF, 0xF0, 0x01, 0x23, 0x45, 0x67, 0x80}),
       5,
       4,
       32,
       0,
       element_type::ui4,
       {"4294967295", "305419896"}},
      {__LINE__,
       "signed32",
       bytes({0x00, 0x00, 0x00, 0x03, 0, 0, 0, 2}),
       4,
       24,
       7,
       0,
       element_type::i4,
       {"1", "1"}},
  };
  kn::test::for_each_row(
      rows, [&](const std::string& type, const std::string& packed, int row_size, int offset,
                int width, int invert, element_type expected_type, const values& expected) {
        // Element width in bytes comes from the digits in the type name, so "unsigned16" gives 16
        // / 8 = 2 and the element count written is packed.size() / 2; the row size goes separately
        // on the "row_size 0" line.
        const int width_bytes = std::stoi(type.substr(type.find_first_of("0123456789"))) / 8;
        const std::string content =
            one_set(1,
                    "1 `F` States\nBitPackedData 2\n" + std::to_string(offset) + " " +
                        std::to_string(width) + " " + std::to_string(invert) + "\nx\n" +
                        std::to_string(row_size) + " 0\nIntegralArray<" + type + "> 3\n" +
                        std::to_string(packed.size() / width_bytes) + "\nx\n" + packed + "\n0\n0\n",
                    "AbscissaData 2 0\n");
        // Two rows are read, matching "AbscissaData 2 0".
        const auto destination = transfer(content, {"F"}, 0, 2);
        EXPECT_EQ(destination.type_of("F"), expected_type);
        EXPECT_EQ(destination.values("F"), expected);
      });
}

TEST_F(RapidBlockFileTest, GlitchTakesTheSecondObject) {
  const std::string content = one_set(
      2,
      "1 `G` Glitch\nIntegralArray<unsigned8> 5\n2\nx\n\x01\x02\nIntegralArray<unsigned8> 6\n2\n"
      "x\n\x07\x08\n0\n0\n"
      "2 `Flags` States\nIntegralArray<unsigned8> 5\n0\n0\n",
      "AbscissaData 2 0\n");
  const auto destination = transfer(content, {"G", "Flags"}, 0, 2);
  // G takes its second array (7, 8), while Flags names array id 5 and so reads the first (1, 2);
  // the first array therefore stays reachable under its id even though G's values come from the
  // other.
  EXPECT_EQ(destination.values("G"), (std::vector<std::string>{"7", "8"}));
  EXPECT_EQ(destination.values("Flags"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(RapidBlockFileTest, AnalogScaling) {
  auto analog = [](const std::string& type, const std::string& block, const std::string& header) {
    // An Analog label with three elements, followed by the header text and one more line before
    // the closing zeros.
    return one_set(1, "1 `Scope:C1` Analog\nIntegralArray<" + type + "> 2\n3\nx\n" + block + "\n" +
                          header + "\nVolts\n0\n0\n");
  };
  auto scope = [](std::uint32_t a, std::uint32_t b, int p, int q) {
    // Writes the four raw bytes of a and then of b, most significant first, followed by P and Q as
    // text; the bytes go out unescaped, so any value may appear.
    std::string s = "ScopeHeader\n";
    for (std::uint32_t v : {a, b}) {
      for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
    }
    return s + " " + std::to_string(p) + " " + std::to_string(q);
  };
  const std::string codes = bytes({0, 128, 255});
  // A = 0.5, B = -1, P = 128, Q = 8: value(c) = (c - 128) x 0.5 - 1.
  auto values =
      transfer(analog("unsigned8", codes, scope(0x3F000000, 0xBF800000, 128, 8)), {"C1"}, 0, 3);
  EXPECT_EQ(values.type_of("C1"), element_type::r8);
  // With A 0.5, B -1 and P 128: code 0 gives (0 - 128) x 0.5 - 1 = -65, code 128 gives -1, and
  // code 255 gives 127 x 0.5 - 1 = 62.5.
  EXPECT_EQ(values.values("C1"), (std::vector<std::string>{"-65", "-1", "62.5"}));
  // Without a top code (Q = 0) the step is the slope.
  values =
      transfer(analog("unsigned8", codes, scope(0x3F000000, 0xBF800000, 128, 0)), {"C1"}, 0, 3);
  EXPECT_EQ(values.values("C1"), (std::vector<std::string>{"-65", "-1", "62.5"}));
  // Float bytes after the first may look like white space (0.01 ends in a line feed,
  // B begins with a blank): they are read as they stand.
  values = transfer(analog("unsigned8", codes, scope(0x3C23D70A, 0x20000000, 0, 8)), {"C1"}, 0, 3);
  // With P = 0, value(c) = c x a + b. Here a goes through float, so it matches the
  // single-precision value held in the bytes, and b is 2^-63.
  const double a = 0.01f, b = std::ldexp(1.0, -63);
  const auto& volts = values.column("C1").as<double>();
  // EXPECT_DOUBLE_EQ accepts a difference of a few units in the last place.
  EXPECT_DOUBLE_EQ(volts[0], b);
  EXPECT_DOUBLE_EQ(volts[1], 128 * a + b);
  EXPECT_DOUBLE_EQ(volts[2], 255 * a + b);
  // Raw codes without a scale; signed arrays keep their sign.
  values = transfer(analog("signed16", bytes({0xFF, 0xFF, 0, 5, 0x80, 0}), "DefaultOrdinateHeader"),
                    {"C1"}, 0, 3);
  // DefaultOrdinateHeader leaves the codes unscaled: as signed16, FF FF is -1, 00 05 is 5 and 80
  // 00 is -32768.
  EXPECT_EQ(values.values("C1"), (std::vector<std::string>{"-1", "5", "-32768"}));
}

TEST_F(RapidBlockFileTest, TimeAndStateNumber) {
  const std::string label = array_label(1, "A", "unsigned8", 2, 4, bytes({1, 2, 3, 4}));
  const std::string periodic = one_set(1, label, "Periodic\n4 2\n-2000 1000\n1 0\n");
  // Start sample -T is row 0.
  auto d = transfer(periodic, {"State Number", "Time", "A"}, -2, 4);
  // Names come back in file order (the label, then Time, then State Number), whatever order the
  // handles were given in.
  EXPECT_THAT(d.names(), ElementsAre("A", "Time", "State Number"));
  EXPECT_EQ(d.type_of("State Number"), element_type::i4);
  // State numbers count from the start sample, -2 up to 1; the times step by 1e-09 per state and
  // are 0 at state 0.
  EXPECT_EQ(d.values("State Number"), (std::vector<std::string>{"-2", "-1", "0", "1"}));
  EXPECT_EQ(d.values("Time"), (std::vector<std::string>{"-2e-09", "-1e-09", "0", "1e-09"}));
  d = transfer(periodic, {"State Number", "Time", "A"}, 0, 2);
  // Start 0 is row 2 because row 0 is state -2, so A yields the third and fourth bytes, 3 and 4.
  EXPECT_EQ(d.values("A"), (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(d.values("Time"), (std::vector<std::string>{"0", "1e-09"}));
  EXPECT_EQ(d.values("State Number"), (std::vector<std::string>{"0", "1"}));

  const std::string tags =
      one_set(0, "",
              "TimeTags 3 0\nIntegralArray<signed64> 7\n3\nx\n" +
                  bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0x18, 0,    0,    0,    0,
                         0,    0,    0,    0,    0,    0,    0,    0xE8, 0xD4, 0xA5, 0x10, 0}) +
                  "\n0\n");
  d = transfer(tags, {"Time"}, 0, 3);
  // Three signed64 tags: FF FF FF FF FF FF FC 18 is -1000, giving -1e-09; then 0; and 00 00 00 E8
  // D4 A5 10 00 is 10^12, reported as 1 second.
  EXPECT_EQ(d.values("Time"), (std::vector<std::string>{"-1e-09", "0", "1"}));
}

TEST_F(RapidBlockFileTest, TransferRequestChecks) {
  const std::string content =
      one_set(1, array_label(1, "A", "unsigned8", 2, 4, bytes({1, 2, 3, 4})), "AbscissaData 4 1\n");
  // Data set names are matched exactly; an unknown name gets its own message.
  EXPECT_EQ(transfer_error(content, {"A"}, 0, 1, "Nope"), "Unable to find the data set 'Nope'");
  EXPECT_EQ(transfer_error(content, {"A"}, -1, 4), "no error");
  EXPECT_EQ(transfer_error(content, {"A"}, -1, 5),
            "Requested samples to transfer exceeds the acquired number of samples: 4");
  const std::string range =
      "Requested samples to transfer is out of the acquired sample range -1..2";
  // "AbscissaData 4 1" gives four samples with trigger row 1, so the valid range is -1..2. Start
  // -2 lies below it, start 0 with count 4 would end at 3, and a count of 0 does not excuse start
  // 4 lying outside it.
  EXPECT_EQ(transfer_error(content, {"A"}, -2, 1), range);
  EXPECT_EQ(transfer_error(content, {"A"}, 0, 4), range);
  EXPECT_EQ(transfer_error(content, {"A"}, 4, 0), range);
  // A negative count has its own message rather than the range message.
  EXPECT_EQ(transfer_error(content, {"A"}, 0, -1),
            "Requested number of samples to transfer is invalid");
  // An array shorter than the data set is an error, not a read past its end.
  const std::string short_array =
      one_set(1, array_label(1, "A", "unsigned8", 2, 2, bytes({1, 2})), "AbscissaData 4 1\n");
  // The array holds 2 rows while the data set has 4 samples, so the request for all four is
  // refused with the label named.
  EXPECT_EQ(transfer_error(short_array, {"A"}, -1, 4), "Label 'A' holds fewer rows than requested");
}

TEST_F(RapidBlockFileTest, SelectionInFileOrderFromTheRequestedDataSetOnly) {
  // Each set has labels A, B and C holding value, value + 1 and value + 2. The first_id offsets
  // keep every label id and array id distinct across the three sets: 1..3 and 11..13, 4..6 and
  // 14..16, 30..32 and 40..42.
  auto set = [](int first_id, const std::string& name, int value) {
    return data_set(
        3,
        array_label(first_id, "A", "unsigned8", first_id + 10, 1, bytes({value})) +
            array_label(first_id + 1, "B", "unsigned8", first_id + 11, 1, bytes({value + 1})) +
            array_label(first_id + 2, "C", "unsigned8", first_id + 12, 1, bytes({value + 2})),
        "AbscissaData 1 0\n", name);
  };
  // Two data sets share the name "Twin": only the first is transferred.
  const std::string content =
      header(3) + set(1, "One", 10) + set(4, "Twin", 20) + set(30, "Twin", 40);
  // Handles are case-sensitive, so "a" matches nothing and unrequested B is not sent; only the
  // first set named Twin (value 20) is read, not the later one (value 40).
  auto d = transfer(content, {"State Number", "C", "a", "A"}, 0, 1, "Twin");
  EXPECT_THAT(d.names(), ElementsAre("A", "C", "State Number"));
  EXPECT_EQ(d.values("A"), (std::vector<std::string>{"20"}));
  EXPECT_EQ(d.values("C"), (std::vector<std::string>{"22"}));
}

TEST_F(RapidBlockFileTest, LabelsWithoutValuesAreSkippedWithANotice) {
  const std::string content =
      one_set(4,
              no_data(1, "Empty") + "2 `Notes` TextLines\nStringData 3\n2\n" + bytes({0, 0, 0, 2}) +
                  "ab" + bytes({0, 0, 0, 0}) + "\n0\n0\n" +
                  // An array id that names a label, not an array.
                  "4 `Alias` States\nIntegralArray<unsigned8> 1\n0\n0\n" +
                  array_label(5, "Real", "unsigned8", 6, 1, bytes({9})),
              "AbscissaData 1 0\n");
  rapid_block_file reader;
  reader.open(file(content));
  // Empty has no value object, Notes holds StringData, and Alias has no array of its own; none of
  // them yields values, so only Real reaches the destination.
  recording_destination d({"Empty", "Notes", "Alias", "Real"});
  recording_progress progress;
  reader.transfer(d, "DS", 0, 1, &progress);
  EXPECT_THAT(d.names(), ElementsAre("Real"));
  // IsSupersetOf allows the progress to record other events, such as the text and position updates
  // seen in SendLabelTest, around the three notices.
  EXPECT_THAT(progress.events,
              ::testing::IsSupersetOf({"notice Label 'Empty' has no values to transfer; skipped",
                                       "notice Label 'Notes' has no values to transfer; skipped",
                                       "notice Label 'Alias' has no values to transfer; skipped"}));
}

TEST_F(RapidBlockFileTest, CancelStopsBeforeTheNextLabel) {
  const std::string content = one_set(2,
                                      array_label(1, "A", "unsigned8", 2, 1, bytes({1})) +
                                          array_label(3, "B", "unsigned8", 4, 1, bytes({2})),
                                      "AbscissaData 1 0\n");
  for (const auto& after : {std::string("A"), std::string("B")}) {
    SCOPED_TRACE(after);
    rapid_block_file reader;
    reader.open(file(content));
    recording_progress progress;
    recording_destination d({"A", "B", "State Number"});
    d.on_data = [&](const std::string& name) {
      // The flag is raised inside the data call for the chosen label, so that label is still sent
      // in full and the transfer stops before the next one.
      progress.cancel = progress.cancel || name == after;
    };
    // Cancelling ends the transfer without an exception.
    EXPECT_NO_THROW(reader.transfer(d, "DS", 0, 1, &progress));
    if (after == "A") {
      EXPECT_THAT(d.names(), ElementsAre("A"));
    } else {
      // After B only State Number remains, and it is not sent either, so cancel is checked before
      // that final column too.
      EXPECT_THAT(d.names(), ElementsAre("A", "B"));
    }
  }
}

TEST_F(RapidBlockFileTest, DestinationErrorsPassThrough) {
  const std::string content = one_set(2,
                                      array_label(1, "A", "unsigned8", 2, 1, bytes({1})) +
                                          array_label(3, "B", "unsigned8", 4, 1, bytes({2})),
                                      "AbscissaData 1 0\n");
  rapid_block_file reader;
  reader.open(file(content));
  recording_destination d({"A", "B"});
  d.on_data = [](const std::string& name) {
    if (name == "B") throw std::runtime_error("view full");
  };
  // The destination's own exception passes through as std::runtime_error, not as a
  // rapid_block_error, and A, sent before it, stays recorded.
  EXPECT_THROW(reader.transfer(d, "DS", 0, 1, nullptr), std::runtime_error);
  EXPECT_THAT(d.names(), ElementsAre("A"));
}

TEST_F(RapidBlockFileTest, ChangedFileIsScannedAgain) {
  // No labels and one sample, so State Number is the only column that can be sent.
  const std::string path = file(one_set(0, "", "AbscissaData 1 0\n", "Before"));
  rapid_block_file reader;
  reader.open(path);
  ASSERT_EQ(reader.catalogue().at(0).name, "Before");

  // Rewritten in place.
  test::temp_dir other;
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << one_set(0, "", "AbscissaData 1 0\n", "After");
  recording_destination d({"State Number"});
  // The reader is not reopened, yet the transfer must find the new name "After", so it scans the
  // file again.
  reader.transfer(d, "After", 0, 1, nullptr);
  EXPECT_THAT(d.names(), ElementsAre("State Number"));

  // Replaced by another file under the same name.
  const std::string replacement =
      other.write("new", one_set(0, "", "AbscissaData 1 0\n", "Replaced"));
  // Moves the file from the second directory over path, so the same name now refers to a different
  // file.
  ASSERT_EQ(std::rename(replacement.c_str(), path.c_str()), 0);
  EXPECT_EQ(reader.catalogue().at(0).name, "Replaced");

  // A rewrite that cannot be read fails every time it is asked for, not only once.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << header(1) + "1\n";
  EXPECT_THROW(reader.catalogue(), rapid_block_error);
  // The second call must fail too: a failed scan is not kept as a valid catalogue.
  EXPECT_THROW(reader.catalogue(), rapid_block_error);
}

// Every data set of the constructs file, all labels, as text.
std::vector<std::string> everything(rapid_block_file& reader) {
  // Transfers each data set over its full range: start -trigger_row is row 0, and sample_count
  // rows follow. Each sent column becomes one line "set/label/type: values", so whole files
  // compare as lists of strings.
  std::vector<std::string> out;
  for (const auto& entry : reader.catalogue()) {
    recording_destination d(entry.label_names);
    reader.transfer(d, entry.name, -entry.trigger_row, entry.sample_count, nullptr);
    for (const auto& [name, column] : d.sent) {
      std::string line = entry.name + "/" + name + "/" + element_type_name(column.type()) + ":";
      for (const auto& v : test::texts(column)) line += " " + v;
      out.push_back(line);
    }
  }
  return out;
}

TEST_F(RapidBlockFileTest, ConstructsFileAtEveryBufferSizeAndLineEnd) {
  const rb_file model = make_constructs_file();
  rapid_block_file reference;
  reference.open(file(write_rapid_block(model)));
  const auto expected = everything(reference);
  // The reference reader uses the default buffer; four of its lines are checked by content, so the
  // reference output is known to hold the expected values.
  EXPECT_THAT(expected,
              ::testing::Contains("Constructs: state/MID/VT_UI2: 211 210 209 208 207 206"));
  EXPECT_THAT(expected,
              ::testing::Contains("Constructs: time tags/MID/VT_UI2: 211 210 209 208 207 206"));
  EXPECT_THAT(expected,
              ::testing::Contains("Constructs: time tags/S16/VT_I2: 0 1 32767 -32768 -1 2"));
  EXPECT_THAT(expected, ::testing::Contains("Constructs: periodic/Time/VT_R8: -1e-09 0 1e-09"));
  // Both line ends and every buffer size, down to one byte, must give the same lines, so no record
  // may depend on where a read chunk ends.
  for (bool crlf : {false, true}) {
    const std::string path = file(write_rapid_block(model, {crlf}));
    for (std::size_t buffer : {1, 2, 3, 7, 64}) {
      SCOPED_TRACE(std::to_string(crlf) + " " + std::to_string(buffer));
      rapid_block_file reader(buffer);
      reader.open(path);
      EXPECT_EQ(everything(reader), expected);
    }
  }
}

TEST_F(RapidBlockFileTest, ArraysLargerThanOneReadChunk) {
  constexpr int rows = 100'000;
  rb_array plain{1, 32, false, {}};
  std::vector<std::uint8_t> packed;
  for (int r = 0; r < rows; ++r) {
    // A holds 32-bit elements r x 7, and B's packed field for row r holds r & 0xFFFF.
    plain.elements.push_back(static_cast<std::uint64_t>(r) * 7);
    pack_field(packed, r, 3, 4, 16, static_cast<std::uint32_t>(r) & 0xFFFF);
  }
  rb_label a;
  a.id = 10;
  a.full_name = "A";
  a.data = {plain};
  rb_label b;
  b.id = 11;
  b.full_name = "B";
  b.data = {rb_bit_packed{2, 4, 16, false, 3, packed_rows(3, packed)}};
  rb_data_set ds;
  ds.name = "DS";
  ds.labels = {a, b};
  ds.abscissa.samples = rows;
  // Trigger row 0 makes start 12,345 row 12,345, so rows 12,345 to 92,344 are read, well beyond
  // any small chunk, and each value is checked against its row.
  const auto d = transfer(write_rapid_block(rb_file{{ds}}), {"A", "B"}, 12'345, 80'000);
  const auto& values_a = d.column("A").as<std::uint32_t>();
  const auto& values_b = d.column("B").as<std::uint16_t>();
  ASSERT_EQ(values_a.size(), 80'000u);
  ASSERT_EQ(values_b.size(), 80'000u);
  for (std::size_t i = 0; i < values_a.size(); ++i) {
    const auto r = static_cast<std::uint32_t>(12'345 + i);
    ASSERT_EQ(values_a[i], r * 7) << i;
    ASSERT_EQ(values_b[i], r & 0xFFFF) << i;
  }
}

TEST_F(RapidBlockFileTest, TruncatedFilesAreRefused) {
  const std::string content = write_rapid_block(make_constructs_file());
  // Every prefix shorter than size - 1 must be refused, the empty file included.
  for (std::size_t length = 0; length + 1 < content.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_THROW(catalogue(content.substr(0, length)), rapid_block_error);
  }
  // The last line may lack its line feed.
  EXPECT_EQ(catalogue(content.substr(0, content.size() - 1)).size(), 3u);
}

TEST(SendLabelTest, ProgressAroundTheDataCall) {
  recording_destination d;
  recording_progress progress;
  d.on_data = [&](const std::string& name) { progress.events.push_back("data " + name); };
  double done = 1000;
  // done starts at 1000 and grows by 999 rows. The midpoint 1000 + 999 / 2 = 1499.5 is reported as
  // position 1499 before the data call, and 1999 after it.
  send_label(d, &progress, "B", typed_column(std::vector<std::int32_t>(999)), done);
  EXPECT_EQ(done, 1999);
  EXPECT_THAT(progress.events, ElementsAre("text Transferring label 'B'", "position 1499", "data B",
                                           "position 1999"));
}

TEST(SendLabelTest, ProgressPercent) {
  // samples, total, percent
  const kn::test::table<double, double, int> rows = {
      {__LINE__, 2000, 3000, 66},  {__LINE__, 0, 3000, 0}, {__LINE__, 3000, 3000, 100},
      {__LINE__, 4000, 3000, 100}, {__LINE__, 5, 0, 0},    {__LINE__, -5, 10, 0},
  };
  kn::test::for_each_row(rows, [](double samples, double total, int percent) {
    // The percent is samples / total x 100 cut to a whole number (2000 of 3000 gives 66), capped
    // at 100 above the total, and 0 for a zero total or negative samples.
    EXPECT_EQ(progress_percent(samples, total), percent);
  });
}

}  // namespace
}  // namespace kn
