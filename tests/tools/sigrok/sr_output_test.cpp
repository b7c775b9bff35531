/*
 * Checks that sigrok's write_session turns typed columns into a session archive and that a failed
 * write leaves the target as it was. read_session reopens the written zip with libzip. It parses
 * the metadata entry's key=value lines into a map, collects the probe names in order, and joins
 * the logic-1-N entries into one sample string. The tests then read channel bits back by name. The
 * fixture gives each test a scoped temporary directory and a target path inside it, and
 * read_session only makes sense after write_session has produced that file.
 */
#include "tools/sigrok/sr_output.h"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sys/pending_file.h"
#include "tests/support/case_table.h"
#include "tests/support/scoped.h"

namespace {

using kn::typed_column;
namespace sigrok = kn::sigrok;

// A session file as its archive holds it: the metadata's keys and the logic samples.
struct session {
  // Every key=value line of the metadata entry; if a key appears twice, the later line overwrites
  // the earlier.
  std::map<std::string, std::string> metadata;
  std::vector<std::string> channels;  // probe1, probe2, ...
  // Bytes per sample row, from unitsize; row r occupies bytes r*unit to r*unit+unit-1 of samples.
  std::size_t unit = 0;
  std::string samples;  // the logic-1-N files in order
  // Channel c of row r is bit c%8 of byte r*unit + c/8, least significant bit first; for example
  // unit 16, row 2, channel 10 reads bit 2 of byte 34. at() throws if the samples are too short.
  bool bit(std::size_t row, std::size_t channel) const {
    return (static_cast<unsigned char>(samples.at(row * unit + channel / 8)) >> (channel % 8)) & 1;
  }
  // The value of the channels named, least significant first.
  std::uint64_t value(std::size_t row, const std::vector<std::string>& names) const {
    std::uint64_t v = 0;
    for (std::size_t b = 0; b < names.size(); ++b) {
      // Channels are found by name, so the bit order comes from the names given, not from the
      // archive order; a name that is absent fails the test and contributes 0.
      const auto at = std::find(channels.begin(), channels.end(), names[b]);
      EXPECT_NE(at, channels.end()) << names[b];
      if (at != channels.end() && bit(row, static_cast<std::size_t>(at - channels.begin())))
        v |= std::uint64_t{1} << b;
    }
    return v;
  }
};

// Returns the whole uncompressed entry, or an empty string when the entry does not exist or cannot
// be opened. The buffer is sized from the stat first, and a short read fails the test.
std::string entry_text(zip_t* archive, const std::string& name) {
  zip_stat_t st;
  if (zip_stat(archive, name.c_str(), 0, &st) != 0) return {};
  std::string text(static_cast<std::size_t>(st.size), '\0');
  zip_file_t* f = zip_fopen(archive, name.c_str(), 0);
  EXPECT_NE(f, nullptr) << name;
  if (!f) return {};
  EXPECT_EQ(zip_fread(f, text.data(), st.size), static_cast<zip_int64_t>(st.size));
  zip_fclose(f);
  return text;
}

session read_session(const std::filesystem::path& path) {
  session s;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr) << path << ": libzip error " << error;
  // On an open failure the empty session is returned, so the test goes on and fails its later
  // expectations instead of crashing here.
  if (!archive) return s;
  std::stringstream meta(entry_text(archive, "metadata"));
  for (std::string line; std::getline(meta, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) s.metadata[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // Probe keys are read from probe1 upward and stop at the first number that is missing.
  for (int k = 1; s.metadata.count("probe" + std::to_string(k)); ++k)
    s.channels.push_back(s.metadata["probe" + std::to_string(k)]);
  // unitsize must be present and numeric, or stoul throws.
  s.unit = std::stoul(s.metadata["unitsize"]);
  // Sample chunks logic-1-1, logic-1-2 and so on are appended in order until the first missing
  // name, which rejoins a split stream into one string.
  for (int k = 1;; ++k) {
    const std::string name = "logic-1-" + std::to_string(k);
    if (zip_name_locate(archive, name.c_str(), 0) < 0) break;
    s.samples += entry_text(archive, name);
  }
  zip_close(archive);
  return s;
}

class SrOutput : public testing::Test {
 protected:
  kn::test::scoped_temp_dir dir_;
  // Initialised after dir_ because it is declared after it, so the temporary directory exists when
  // the path is built.
  std::filesystem::path target_ = std::filesystem::path(dir_.path()) / "out.sr";
};

// Every integer and text kind becomes channels at its width, a bus a channel a bit; each sample
// holds each row's value cut to the width; a shorter column reads 0 after its end; analog labels
// are left out and two labels of one name keep apart.
TEST_F(SrOutput, EveryLabelKindBecomesChannelsHoldingItsValues) {
  const typed_column bit(std::vector<std::uint8_t>{0, 1, 1, 0, 1});
  const typed_column nibble(std::vector<std::uint8_t>{0xF, 0x3, 0xA, 0x0, 0x5});
  const typed_column s8(std::vector<std::int8_t>{-3, 127, -128, 0, 1});
  const typed_column u32(std::vector<std::uint32_t>{4294967295u, 0, 1u << 31, 7, 8});
  const typed_column s64(std::vector<std::string>{"-1", "-9223372036854775808", "0", "42", "1"});
  const typed_column short_one(std::vector<std::uint16_t>{0xFFFF, 0x1234});
  const typed_column analog(std::vector<double>{0.5, 1, 1.5, 2, 2.5});
  // The third field is an explicit width in bits; without it the width follows the column's type.
  // CLK is given twice on purpose.
  const std::vector<sigrok::label> labels = {
      {"CLK", &bit, 1}, {"BUS[3:0]", &nibble, 4}, {"S8", &s8},       {"U32", &u32},
      {"S64", &s64},    {"V", &analog},           {"W", &short_one}, {"CLK", &bit, 1}};
  // Empty options mean there is no time axis, so the rate falls back to one sample a second.
  const sigrok::session_summary summary = sigrok::write_session(target_, labels, {});
  EXPECT_EQ(summary.samplerate, 1u);
  EXPECT_EQ(summary.left_out, std::vector<std::string>{"V"});
  EXPECT_FALSE(summary.uneven_times);
  // 126 channels: CLK 1, the bus 4, S8 8, U32 32, S64 64 (text read as signed 64-bit), W 16 and
  // CLK_2 1; the analog V adds none.
  const std::size_t channels = 1 + 4 + 8 + 32 + 64 + 16 + 1;
  EXPECT_EQ(summary.channels, channels);

  const session s = read_session(target_);
  EXPECT_EQ(s.metadata.at("samplerate"), "1 Hz");
  EXPECT_EQ(s.metadata.at("total probes"), std::to_string(channels));
  // 126 channels round up to 16 bytes per row.
  EXPECT_EQ(s.unit, (channels + 7) / 8);
  // Five rows, the length of the longest column; the two-row W column does not shorten it.
  ASSERT_EQ(s.samples.size(), 5 * s.unit);
  EXPECT_EQ(s.channels.front(), "CLK");
  // A multi-bit label gets one channel per bit, named after the label with [k] appended, starting
  // at bit 0.
  EXPECT_EQ(s.channels[1], "BUS[3:0][0]");
  // The repeated CLK is kept apart as CLK_2.
  EXPECT_EQ(s.channels.back(), "CLK_2");
  // label, its channel names, expected values
  const std::vector<std::tuple<std::string, std::vector<std::string>, std::vector<std::uint64_t>>>
      expected = {{"CLK", sigrok::channel_names("CLK", 1), {0, 1, 1, 0, 1}},
                  {"BUS", sigrok::channel_names("BUS[3:0]", 4), {0xF, 0x3, 0xA, 0x0, 0x5}},
                  {"S8", sigrok::channel_names("S8", 8), {0xFD, 0x7F, 0x80, 0, 1}},
                  {"U32", sigrok::channel_names("U32", 32), {4294967295u, 0, 1u << 31, 7, 8}},
                  {"S64", sigrok::channel_names("S64", 64), {~0ull, 1ull << 63, 0, 42, 1}},
                  {"W", sigrok::channel_names("W", 16), {0xFFFF, 0x1234, 0, 0, 0}},
                  {"CLK_2", sigrok::channel_names("CLK_2", 1), {0, 1, 1, 0, 1}}};
  // S8's -3 reads back as 0xFD, its two's complement cut to 8 bits, and W reads 0 in rows 2 to 4,
  // after its column ends.
  for (const auto& [name, names, values] : expected) {
    SCOPED_TRACE(name);
    for (std::size_t r = 0; r < values.size(); ++r) EXPECT_EQ(s.value(r, names), values[r]) << r;
  }
}

// The samplerate is the time axis's when it steps evenly; otherwise, and without one, a sample a
// second, said in the summary when there were times.
TEST_F(SrOutput, TheSamplerateComesFromAnEvenTimeAxis) {
  // times, samplerate, uneven
  const kn::test::table<std::vector<double>, std::uint64_t, bool> rows = {
      {__LINE__, {-2.048e-6, -2.046e-6, -2.044e-6, -2.042e-6}, 500'000'000, false},
      {__LINE__, {0, 1e-3, 2e-3, 3e-3}, 1000, false},
      {__LINE__, {0, 1e-9, 3e-9, 4e-9}, 1, true},
      {__LINE__, {0, 2, 4, 6}, 1, true},  // slower than a sample a second
      {__LINE__, {5, 5, 5, 5}, 1, true},
  };
  // A single four-row one-bit column is written against each time axis in turn.
  const typed_column values(std::vector<std::uint8_t>{1, 0, 1, 0});
  kn::test::for_each_row(rows, [&](const std::vector<double>& times, std::uint64_t rate,
                                   bool uneven) {
    const typed_column seconds(times);
    // The seconds field names the time axis; the samplerate is derived from its step.
    const auto summary = sigrok::write_session(target_, {{"A", &values, 1}}, {.seconds = &seconds});
    // For example, a step of 2e-9 s gives 500000000 Hz. The 1e-9 then 2e-9 steps are uneven, a 2 s
    // step is slower than 1 Hz, and constant times have no step; each of these falls back to 1
    // with uneven set.
    EXPECT_EQ(summary.samplerate, rate);
    EXPECT_EQ(summary.uneven_times, uneven);
    // One channel needs one byte per row, so four rows give four sample bytes whatever the rate.
    EXPECT_EQ(read_session(target_).samples.size(), 4u);
  });
}

// Data it cannot write, and a target it cannot write, leave what was there and no other file.
TEST_F(SrOutput, FailuresLeaveTheTargetAsItWas) {
  // The target is seeded with known text, so every failing case can check that the file was left
  // untouched.
  std::ofstream(target_) << "before";
  const typed_column analog(std::vector<double>{1});
  const typed_column text(std::vector<std::string>{"1", "0x2"});
  const typed_column seconds(std::vector<double>{0});
  // labels, time axis, message
  const kn::test::table<std::vector<sigrok::label>, const typed_column*, std::string> rows = {
      {__LINE__,
       {{"V", &analog}},
       nullptr,
       "No label holds logic values for a session file (analog labels are left out)"},
      {__LINE__,
       {{"W", &text}},
       nullptr,
       "The value '0x2' of the label 'W' at row 1 is not a number"},
      {__LINE__,
       {{"W", &text}},
       &seconds,
       "The time axis is not in seconds or has fewer rows than the labels"},
      {__LINE__, {{"N", nullptr}}, nullptr, "The label 'N' has no values"},
  };
  // For each case the exact sr_error text is checked, then that the target still reads "before".
  kn::test::for_each_row(rows, [&](const std::vector<sigrok::label>& labels,
                                   const typed_column* time, const std::string& message) {
    try {
      sigrok::write_session(target_, labels, {.seconds = time});
      ADD_FAILURE() << "no error";
    } catch (const sigrok::sr_error& e) {
      EXPECT_EQ(e.what(), message);
    }
    std::ifstream in(target_);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "before");
    // Exactly one entry in the directory means the failed write left no temporary or partial file
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
  });
  const typed_column one(std::vector<std::uint8_t>{1});
  // The parent directory does not exist, so the failure comes from saving the file as a
  // save_error, not from the data as an sr_error.
  const auto missing = std::filesystem::path(dir_.path()) / "no such dir" / "out.sr";
  try {
    sigrok::write_session(missing, {{"A", &one}}, {});
    ADD_FAILURE() << "no error";
  } catch (const kn::sys::save_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot save '" + missing.string() + "': No such file or directory.");
  }
}

}  // namespace
