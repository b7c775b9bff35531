/*
 * Checks the committed demo Rapid Block file in two ways. Its bytes must equal what
 * write_rapid_block makes from make_sample_file. Read back with rapid_block_file, it must give the
 * expected catalogue of data sets, labels, sample counts and trigger rows. open comes first, then
 * catalogue, then transfer sends chosen labels to a recording_destination, whose values show the
 * stored numbers as text.
 */
#include "Controls/KNLumenDataCtl/RapidBlockFile/sample_file.h"

#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Controls/KNLumenDataCtl/RapidBlockFile/rapid_block_file.h"
#include "tests/Controls/KNLumenDataCtl/RapidBlockFile/rb_test_support.h"

namespace kn {
namespace {

using ::testing::ElementsAre;

// KN_SAMPLES_DIR is a macro naming the folder that holds the committed samples.
const std::string kSample = std::string(KN_SAMPLES_DIR) + "/rapid_block_demo.rbk";

TEST(SampleFileTest, CommittedSampleIsWhatTheWriterMakes) {
  std::ifstream in(kSample, std::ios::binary);
  ASSERT_TRUE(in) << kSample;
  // The whole file is read as raw bytes; binary mode keeps any CR LF pairs for the comparison.
  const std::string committed((std::istreambuf_iterator<char>(in)), {});
  // Regenerate with: knrbwrite sample data/samples/rapid_block_demo.rbk
  EXPECT_TRUE(committed == write_rapid_block(make_sample_file()));
}

TEST(SampleFileTest, Contents) {
  rapid_block_file reader;
  reader.open(kSample);
  const auto& catalogue = reader.catalogue();
  ASSERT_EQ(catalogue.size(), 2u);
  EXPECT_EQ(catalogue[0].name, "State Listing");
  EXPECT_THAT(catalogue[0].label_names,
              ElementsAre("ADDR", "DATA", "RW", "SIZE", "IRQ", "OPCODE", "CYCLE", "State Number"));
  EXPECT_EQ(catalogue[0].sample_count, 200);
  EXPECT_EQ(catalogue[0].trigger_row, 20);
  EXPECT_EQ(catalogue[1].name, "Timing");
  EXPECT_THAT(catalogue[1].label_names,
              ElementsAre("CLK", "RESET_N", "VOUT", "Time", "State Number"));
  EXPECT_EQ(catalogue[1].sample_count, 256);
  EXPECT_EQ(catalogue[1].trigger_row, 64);

  test::recording_destination state({"IRQ", "CYCLE", "State Number"});
  // A start of -20 with the trigger at row 20 is row 0, which is why State Number begins at "-20".
  reader.transfer(state, "State Listing", -20, 10, nullptr);
  // IRQ holds the row number modulo 8, stored inverted.
  EXPECT_THAT(state.values("IRQ"), ElementsAre("0", "1", "2", "3", "4", "5", "6", "7", "0", "1"));
  EXPECT_EQ(state.values("CYCLE")[3], "4294967317");
  EXPECT_EQ(state.values("State Number")[0], "-20");

  test::recording_destination timing({"VOUT", "Time", "RESET_N"});
  reader.transfer(timing, "Timing", 0, 17, nullptr);
  EXPECT_EQ(timing.values("Time")[1], "4e-09");
  EXPECT_EQ(timing.values("RESET_N")[0], "1");
  // as<double>() reads VOUT as a column of doubles, so the analog values are compared numerically
  // with tolerances rather than as text.
  const auto& volts = timing.column("VOUT").as<double>();
  EXPECT_NEAR(volts[0], 0.0, 1e-9);
  EXPECT_NEAR(volts[16], 1.0, 1e-6);
}

}  // namespace
}  // namespace kn
