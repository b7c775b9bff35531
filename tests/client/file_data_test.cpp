/*
 * Checks file_info and file_data against the sample recording and against a file built in the
 * test. file_data reads the data set and labels named in a file_data_options, from a start for a
 * count of samples. It writes them through a column sink from make_column_sink, as CSV or as
 * aligned columns, into a stream, and reports to a transfer_progress as it goes. The data helpers
 * hide that wiring and return the text. Failures come back as exceptions whose what() is the
 * message. The last test writes its own file with write_rapid_block to reach CSV quoting and a
 * label with no values.
 */
#include "client/file_data.h"

#include <cstdio>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Controls/KNLumenDataCtl/RapidBlockFile/writer.h"
#include "tests/Controls/KNLumenDataCtl/RapidBlockFile/rb_test_support.h"

namespace kn::client {
namespace {

using ::testing::ElementsAre;

const std::string kSample = std::string(KN_SAMPLES_DIR) + "/rapid_block_demo.rbk";

// The sink made by make_column_sink lives only for this call and writes into out.
std::string data(const file_data_options& options, bool csv, transfer_progress& progress) {
  std::ostringstream out;
  file_data(options, *make_column_sink({.csv = csv}, out), progress);
  return out.str();
}

// Defaults to CSV, with a progress recorder whose events are not looked at.
std::string data(const file_data_options& options, bool csv = true) {
  test::recording_progress progress;
  return data(options, csv, progress);
}

// Splits on newlines; the final newline adds no empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Data sets follow one another with a blank line between them. Each lists its labels in file
// order, with State Number last.
TEST(FileData, InfoOfTheSample) {
  std::ostringstream out;
  file_info(kSample, out);
  EXPECT_EQ(out.str(),
            "Data set: State Listing\nSamples: 200\nTrigger row: 20\nLabels:\n  ADDR\n  DATA\n"
            "  RW\n  SIZE\n  IRQ\n  OPCODE\n  CYCLE\n  State Number\n"
            "\n"
            "Data set: Timing\nSamples: 256\nTrigger row: 64\nLabels:\n  CLK\n  RESET_N\n  VOUT\n"
            "  Time\n  State Number\n");
}

TEST(FileData, DataOfTheSample) {
  // Labels come in file order whatever the order asked for.
  const file_data_options timing{kSample, "Timing", {"State Number", "Time", "CLK"}, -1, 3};
  EXPECT_EQ(data(timing), "CLK,Time,State Number\n1,-4e-09,-1\n0,0,0\n0,4e-09,1\n");
  // Plain text right-aligns each column to the wider of its header and values, with two blanks
  // between columns. Time is six wide for "-4e-09", so the header shows "    Time" after CLK.
  EXPECT_EQ(data(timing, false),
            "CLK    Time  State Number\n"
            "  1  -4e-09            -1\n"
            "  0       0             0\n"
            "  0   4e-09             1\n");

  // By default the whole data set, every label; or from a start to the end.
  const auto all = lines(data({kSample, "State Listing"}));
  // 200 samples plus the header line.
  ASSERT_EQ(all.size(), 201u);
  EXPECT_EQ(all[0], "ADDR,DATA,RW,SIZE,IRQ,OPCODE,CYCLE,State Number");
  // The first row is state -20, the trigger being at row 20.
  EXPECT_EQ(all[1], "102400,50955,1,0,0,455,4294967296,-20");
  EXPECT_THAT(all[200], ::testing::EndsWith(",179"));
  // From state 100 to the last state, 191 (256 samples from -64), there are 92 rows, so 93 lines
  // with the header.
  const auto tail = lines(data({kSample, "Timing", {"State Number"}, 100}));
  ASSERT_EQ(tail.size(), 93u);
  EXPECT_EQ(tail[1], "100");
  EXPECT_EQ(tail[92], "191");
}

TEST(FileData, Errors) {
  auto error_of = [](file_data_options options) -> std::string {
    try {
      data(options);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(error_of({kSample, "Nope"}),
            "Unable to find the data set 'Nope'; the file holds 'State Listing', 'Timing'");
  EXPECT_EQ(error_of({kSample, "Timing", {"CLK", "Bogus"}}),
            "No label 'Bogus' in the data set 'Timing'");
  // -65 is one before the first state, -64.
  EXPECT_EQ(error_of({kSample, "Timing", {}, -65, 1}),
            "Requested samples to transfer is out of the acquired sample range -64..191");
  // An empty start keeps the default, and 257 is one more than the 256 samples.
  EXPECT_EQ(error_of({kSample, "Timing", {}, {}, 257}),
            "Requested samples to transfer exceeds the acquired number of samples: 256");
  EXPECT_EQ(error_of({"/nonexistent/file.rbk", "Timing"}),
            "Unable to open file '/nonexistent/file.rbk'");
}

// The built file has one data set of one sample. It holds a label whose name carries quotes and a
// comma, and a label of kind NoData. In the CSV the name loses its "G:" part and is wrapped in
// quotes with its inner quotes doubled. The empty label is skipped with a notice instead of
// failing the transfer.
TEST(FileData, CsvQuotingAndSkippedLabels) {
  rb_label quoted;
  quoted.id = 1;
  quoted.full_name = "G:say \"hi\", ok";
  quoted.data = {rb_array{2, 64, false, {7}}};
  rb_label empty;
  empty.id = 3;
  empty.full_name = "Empty";
  empty.kind = "NoData";
  rb_data_set ds;
  ds.name = "DS";
  ds.labels = {quoted, empty};
  ds.abscissa.samples = 1;
  test::temp_dir dir;
  const std::string path = dir.write("q.rbk", write_rapid_block(rb_file{{ds}}));
  test::recording_progress progress;
  EXPECT_EQ(data({path, "DS"}, true, progress), "\"say \"\"hi\"\", ok\",State Number\n7,0\n");
  EXPECT_THAT(progress.events,
              ::testing::Contains("notice Label 'Empty' has no values to transfer; skipped"));
  EXPECT_THAT(progress.events, ::testing::Contains("total 3.000000"));
}

}  // namespace
}  // namespace kn::client
