/*
 * Checks vcd::write_vcd against streams and files, together with the distinct_names and
 * identifier_code helpers it uses. Stream tests write through dump_of, parse the text with
 * kn::test::read_vcd, and check declarations, references, comments and the value at a time stamp
 * via value_at and vcd_bits. The VcdFile fixture builds a fresh per-test directory under gtest's
 * TempDir and seeds a target with "before". After success or failure, a test can check both the
 * target's text and the number of files left in the directory. TearDown deletes the directory.
 */
#include "tools/vcd/vcd_output.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sys/pending_file.h"
#include "tests/support/case_table.h"
#include "tests/support/vcd_reader.h"

namespace {

using kn::typed_column;
namespace vcd = kn::vcd;

std::string dump_of(const std::vector<vcd::variable>& variables, const vcd::time_axis& time) {
  std::ostringstream out;
  // Always passes the same version text, date 0 and scope A, so only the variables and the time
  // axis differ between calls.
  vcd::write_vcd(out, variables, time, {.version = "knlumen test", .date = 0, .scope = "A"});
  return out.str();
}

using kn::test::vcd_bits;

// Every kind of column against state numbers: each row's value at its time, cut to the width,
// with a change written only where the value changes; a shorter column turns x after its end.
TEST(VcdOutput, EveryColumnKindReadsBackAtEveryRow) {
  const typed_column s8(std::vector<std::int8_t>{-3, -3, 5, 127});
  const typed_column bit(std::vector<std::uint8_t>{0, 1, 1, 0});
  const typed_column u32(std::vector<std::uint32_t>{4294967295u, 0, 0, 7});
  const typed_column s16(std::vector<std::int16_t>{-32768, 1});
  const typed_column real(std::vector<double>{1.5, 1.5, -0.25, 1e300});
  const typed_column s64(
      std::vector<std::string>{"-1", "-9223372036854775808", "-9223372036854775808", "42"});
  const typed_column u64(std::vector<std::string>{"18446744073709551615", "0", "1", "1"});
  const std::vector<vcd::variable> variables = {{"S8", &s8},   {"BIT", &bit, 1}, {"U32", &u32},
                                                {"S16", &s16}, {"V", &real},     {"S64", &s64},
                                                {"U64", &u64}};
  // With no seconds column, time stamps are row indices and the timescale is 1 s; first_state only
  // shifts the number the comment reports for time 0.
  const kn::test::vcd_dump dump = kn::test::read_vcd(dump_of(variables, {.first_state = -2}));

  EXPECT_EQ(dump.timescale, "1 s");
  EXPECT_EQ(dump.comments.at(0), "time 0 is state -2, one time unit per state");
  // Integer columns declare wires of their type's width, and BIT its explicit 1. The double
  // declares a 64-bit real, and both text columns are read as 64-bit wires.
  const std::vector<std::pair<std::string, int>> declared = {
      {"wire", 8},  {"wire", 1},  {"wire", 32}, {"wire", 16},
      {"real", 64}, {"wire", 64}, {"wire", 64}};
  ASSERT_EQ(dump.variables.size(), declared.size());
  for (std::size_t k = 0; k < declared.size(); ++k) {
    SCOPED_TRACE(variables[k].name);
    EXPECT_EQ(dump.variables[k].reference, variables[k].name);
    EXPECT_EQ(std::make_pair(dump.variables[k].type, dump.variables[k].width), declared[k]);
  }
  // V is left empty here because the real is checked separately below; S16 has only two rows.
  const std::vector<std::vector<std::uint64_t>> expected = {
      {0xFD, 0xFD, 5, 127}, {0, 1, 1, 0}, {4294967295u, 0, 0, 7},
      {0x8000, 1},          {},           {~0ull, 1ull << 63, 1ull << 63, 42},
      {~0ull, 0, 1, 1}};
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(variables[k].name);
    std::size_t changes = 0;
    for (std::size_t r = 0; r < expected[k].size(); ++r) {
      EXPECT_EQ(vcd_bits(dump.value_at(k, static_cast<std::int64_t>(r))), expected[k][r]) << r;
      // One change is counted at row 0 and one at every row whose value differs from the row
      // before it.
      changes += r == 0 || expected[k][r] != expected[k][r - 1];
    }
    if (!expected[k].empty()) {
      // A column shorter than four rows gets one more change, the x written after its end; for
      // example S16 has two differing values plus that x, making three changes.
      EXPECT_EQ(dump.variables[k].changes.size(), changes + (expected[k].size() < 4));
    }
  }
  // S16 ends after row 1, so at time 2 it reads x.
  EXPECT_EQ(dump.value_at(3, 2), "x");
  const auto& v = dump.variable("V").changes;
  ASSERT_EQ(v.size(), 3u);
  // The repeated 1.5 at time 1 writes no change, so V's three changes are at times 0, 2 and 3.
  EXPECT_EQ(v[1], std::make_pair(std::int64_t{2}, std::string("-0.25")));
  // The text of 1e300 is compared by its parsed value rather than by its spelling.
  EXPECT_EQ(std::stod(v[2].second), 1e300);
}

// With wire_bits each wire wider than a bit becomes one-bit wires NAME[0] (least significant) to
// NAME[n-1], each changing only where its bit does; one-bit wires and reals stay as they are.
TEST(VcdOutput, WireBitsSplitsBusesIntoOneBitWires) {
  const typed_column bus(std::vector<std::uint8_t>{0b101, 0b100, 0b110});
  const typed_column bit(std::vector<std::uint8_t>{1, 0, 0});
  const typed_column s8(std::vector<std::int8_t>{-1, 0, 0});
  const typed_column real(std::vector<double>{0.5, 0.5, 1});
  std::ostringstream out;
  // The label "B 1" contains a space and becomes B_1. S is an int8 column given width 2, so -1 cut
  // to two bits sets both bits.
  vcd::write_vcd(out, {{"B 1", &bus, 3}, {"EN", &bit, 1}, {"S", &s8, 2}, {"V", &real}},
                 {.first_state = 0}, {.date = 0, .wire_bits = true});
  const kn::test::vcd_dump dump = kn::test::read_vcd(out.str());
  // reference, type, width, value at each row
  const std::vector<std::tuple<std::string, std::string, int, std::vector<std::string>>> wires = {
      {"B_1[0]", "wire", 1, {"1", "0", "0"}}, {"B_1[1]", "wire", 1, {"0", "0", "1"}},
      {"B_1[2]", "wire", 1, {"1", "1", "1"}}, {"EN", "wire", 1, {"1", "0", "0"}},
      {"S[0]", "wire", 1, {"1", "0", "0"}},   {"S[1]", "wire", 1, {"1", "0", "0"}},
      {"V", "real", 64, {"0.5", "0.5", "1"}}};
  ASSERT_EQ(dump.variables.size(), wires.size());
  for (std::size_t k = 0; k < wires.size(); ++k) {
    const auto& [reference, type, width, values] = wires[k];
    SCOPED_TRACE(reference);
    EXPECT_EQ(std::make_tuple(dump.variables[k].reference, dump.variables[k].type,
                              dump.variables[k].width),
              std::make_tuple(reference, type, width));
    for (std::size_t r = 0; r < values.size(); ++r)
      EXPECT_EQ(dump.value_at(k, static_cast<std::int64_t>(r)), values[r]) << r;
  }
  // Bit 2 of the bus is 1 in all three rows, so it changes only once, at time 0.
  EXPECT_EQ(dump.variable("B_1[2]").changes.size(), 1u);
  EXPECT_EQ(dump.comments.at(1), "B_1 is the label \"B 1\"");
}

// The timescale is the coarsest unit that holds every time as a whole number of units; time 0 is
// the first row; rows at one time keep the last value.
TEST(VcdOutput, TimesInSecondsGetAFittingTimescale) {
  // times, timescale, the time stamp of each row
  const kn::test::table<std::vector<double>, std::string, std::vector<std::int64_t>> rows = {
      {__LINE__, {0, 2e-9, 4e-9}, "1 ns", {0, 2, 4}},
      {__LINE__, {-2.048e-6, -2.046e-6, -2.044e-6}, "1 ns", {0, 2, 4}},
      {__LINE__, {3, 3.5, 4}, "100 ms", {0, 5, 10}},
      {__LINE__, {0, 10, 30}, "1 s", {0, 10, 30}},
      {__LINE__, {1e-12, 4e-12, 4e-12, 5e-12}, "1 ps", {0, 3, 3, 4}},
      {__LINE__, {0, 1e-17, 2e-15}, "1 fs", {0, 0, 2}},
  };
  kn::test::for_each_row(rows, [](const std::vector<double>& times, const std::string& timescale,
                                  const std::vector<std::int64_t>& stamps) {
    // Each row's value equals its index, so the value read at a stamp tells which row was written
    // last there.
    std::vector<std::int32_t> counter(times.size());
    for (std::size_t r = 0; r < counter.size(); ++r) counter[r] = static_cast<std::int32_t>(r);
    const typed_column values(counter), seconds(times);
    const kn::test::vcd_dump dump =
        kn::test::read_vcd(dump_of({{"N", &values}}, {.seconds = &seconds}));
    EXPECT_EQ(dump.timescale, timescale);
    for (std::size_t r = 0; r < stamps.size(); ++r) {
      // Only the last row at each stamp is checked, because a later row at the same time replaces
      // an earlier one; for example with 4e-12 twice, rows 1 and 2 share stamp 3 and the value
      // there is 2.
      const bool last_at_time = r + 1 == stamps.size() || stamps[r + 1] != stamps[r];
      if (last_at_time) {
        EXPECT_EQ(vcd_bits(dump.value_at(0, stamps[r])), r) << r;
      }
    }
  });
}

// Labels named against the VCD rules get safe, distinct references, the original in a comment
// that nothing in the name can end early.
TEST(VcdOutput, NamesThatAreNoIdentifiersGetSafeNamesAndACommentWithTheOriginal) {
  const typed_column one(std::vector<std::uint8_t>{1});
  // label, reference, comment ("" for none)
  const kn::test::table<std::string, std::string, std::string> rows = {
      {__LINE__, "ADDR", "ADDR", ""},
      {__LINE__, "State Number", "State_Number", R"(State_Number is the label "State Number")"},
      {__LINE__, "a[3]", "a_3_", R"(a_3_ is the label "a[3]")"},
      {__LINE__, "a_3_", "a_3__2", R"(a_3__2 is the label "a_3_")"},
      {__LINE__, "3x", "_3x", R"(_3x is the label "3x")"},
      {__LINE__, "", "_", R"(_ is the label "")"},
      {__LINE__, "q $end \"\t", "q__end___", R"(q__end___ is the label "q \$end \"\x09")"},
  };
  // One variable per table row, in order, all sharing one single-row column.
  std::vector<vcd::variable> variables;
  for (const auto& row : rows) variables.push_back({std::get<0>(row.values), &one});
  const kn::test::vcd_dump dump = kn::test::read_vcd(dump_of(variables, {}));
  ASSERT_EQ(dump.variables.size(), rows.size());
  // k walks the declared variables alongside the table rows, since for_each_row passes no index.
  std::size_t k = 0;
  kn::test::for_each_row(
      rows, [&](const std::string&, const std::string& reference, const std::string& comment) {
        EXPECT_EQ(dump.variables[k++].reference, reference);
        if (!comment.empty()) {
          EXPECT_NE(std::find(dump.comments.begin(), dump.comments.end(), comment),
                    dump.comments.end());
        }
      });
}

// The naming rule every output shares: the first of a name keeps it, later ones take the first
// free suffix, and a name that already looks suffixed is a name like any other.
TEST(VcdOutput, DistinctNamesKeepTheFirstAndSuffixTheLater) {
  // The third DATA cannot take DATA_2, because that name is already used, so it becomes DATA_3.
  // The literal DATA_2 comes later, finds its own name taken and becomes DATA_2_2.
  EXPECT_EQ(vcd::distinct_names({"DATA", "ADDR", "DATA", "DATA", "DATA_2"}),
            (std::vector<std::string>{"DATA", "ADDR", "DATA_2", "DATA_3", "DATA_2_2"}));
  // Here the literal DATA_2 comes first and keeps its name, so the second DATA skips to DATA_3.
  EXPECT_EQ(vcd::distinct_names({"DATA_2", "DATA", "DATA"}),
            (std::vector<std::string>{"DATA_2", "DATA", "DATA_3"}));
  EXPECT_TRUE(vcd::distinct_names({}).empty());
}

TEST(VcdOutput, IdentifierCodesAreDistinctAndPrintable) {
  std::set<std::string> seen;
  // Runs past 94 times 94 indices, checking that every code uses only the printable characters !
  // to ~ and that no code repeats.
  for (std::size_t i = 0; i < 94 * 94 + 200; ++i) {
    const std::string code = vcd::identifier_code(i);
    for (char c : code) ASSERT_TRUE(c >= '!' && c <= '~') << i;
    ASSERT_TRUE(seen.insert(code).second) << i;
  }
  EXPECT_EQ(vcd::identifier_code(0), "!");
  EXPECT_EQ(vcd::identifier_code(93), "~");
  // 94 is the first index that needs a two-character code.
  EXPECT_EQ(vcd::identifier_code(94).size(), 2u);
}

class VcdFile : public testing::Test {
 protected:
  void SetUp() override {
    // The directory is named after the current test, and anything left from an earlier run is
    // removed before it is recreated.
    dir_ =
        std::filesystem::path(testing::TempDir()) /
        ("vcd_file_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    target_ = dir_ / "out.vcd";
    // Known text in the target lets each test see whether it was replaced.
    std::ofstream(target_) << "before";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string target_text() const {
    std::ifstream in(target_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t files_in_dir() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }
  std::filesystem::path dir_, target_;
};

TEST_F(VcdFile, ReplacesTheTargetWhole) {
  const typed_column values(std::vector<std::uint8_t>{1, 2});
  // The path overload writes the file; with empty options the time stamps are row indices.
  vcd::write_vcd(target_, {{"A", &values}}, {});
  // The values 1 and 2 differ, so A has two changes in the text that replaced "before".
  EXPECT_EQ(kn::test::read_vcd(target_text()).variable("A").changes.size(), 2u);
  // Only the target is left, with no temporary file beside it.
  EXPECT_EQ(files_in_dir(), 1u);
}

// Data that cannot be written fails before the target is touched, and leaves no partial file.
TEST_F(VcdFile, DataItCannotWriteLeavesTheTargetAsItWas) {
  const typed_column values(std::vector<std::uint8_t>{1, 2, 3});
  // A NaN time is rejected like a backward step, at its own row.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // times, 64-bit text values, message
  const kn::test::table<std::vector<double>, std::vector<std::string>, std::string> rows = {
      {__LINE__,
       {0, 2, 1},
       {"1", "2", "3"},
       "The time axis goes backwards or is not a number at row 2"},
      {__LINE__,
       {0, nan, 2},
       {"1", "2", "3"},
       "The time axis goes backwards or is not a number at row 1"},
      {__LINE__, {0, 1}, {"1", "2", "3"}, "The time axis has fewer rows than the labels"},
      {__LINE__,
       {-1e300, 0, 1e300},
       {"1", "2", "3"},
       "The time axis spans more than a time stamp can count"},
      {__LINE__,
       {0, 1, 2},
       {"1", "", "3"},
       "The value '' of the label 'W' at row 1 is not a number"},
      {__LINE__,
       {0, 1, 2},
       {"1", "2", "0x3"},
       "The value '0x3' of the label 'W' at row 2 is not a number"},
      {__LINE__,
       {0, 1, 2},
       {"1", "18446744073709551616", "3"},
       "The value '18446744073709551616' of the label 'W' at row 1 is not a number"},
  };
  kn::test::for_each_row(
      rows, [&](const std::vector<double>& times, const std::vector<std::string>& texts,
                const std::string& message) {
        // W is text read as a 64-bit number; 18446744073709551616 is 2 to the 64th, one past the
        // largest unsigned value.
        const typed_column seconds(times), wide(texts);
        try {
          // A is valid in every case, so each failure comes from the time axis or from W.
          vcd::write_vcd(target_, {{"A", &values}, {"W", &wide}}, {.seconds = &seconds});
          ADD_FAILURE() << "no error";
        } catch (const vcd::vcd_error& e) {
          EXPECT_EQ(e.what(), message);
        }
        EXPECT_EQ(target_text(), "before");
        EXPECT_EQ(files_in_dir(), 1u);
      });
}

TEST_F(VcdFile, ATargetThatCannotBeWrittenIsACleanError) {
  const typed_column values(std::vector<std::uint8_t>{1});
  // The parent directory does not exist, so the save itself fails.
  const auto missing = dir_ / "no such dir" / "out.vcd";
  try {
    vcd::write_vcd(missing, {{"A", &values}}, {});
    ADD_FAILURE() << "no error";
  } catch (const kn::sys::save_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot save '" + missing.string() + "': No such file or directory.");
  }
  // The failed save leaves only the seeded target in the directory.
  EXPECT_EQ(files_in_dir(), 1u);
}

}  // namespace
