// knlumen's waveforms as sigrok reads them: sigrok sessions (--sr) and dumps of one-bit wires
// (--vcd-bits) read back with sigrok-cli, from kninstsim run as a process and from the sample
// Rapid Block file, every label's values those of --csv; and PulseView opening a session on a
// virtual display.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/instrument_process.h"
#include "tests/support/scoped.h"
#include "tests/support/vcd_reader.h"
#include "tests/support/x_display.h"
#include "tests/tools/knlumen/knlumen_run.h"
#include "tests/tools/knlumen/vcd_check.h"

namespace {

using namespace std::chrono_literals;
using kn::test::csv_table;
using kn::test::run;
using kn::test::run_result;

const std::string kHost = "127.0.0.1";
const std::string kSample = KN_SAMPLE_DIR "/rapid_block_demo.rbk";

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// sigrok-cli's CSV output: the channel names of its header and each sample's bits.
struct sigrok_samples {
  std::vector<std::string> channels;
  std::string samplerate;
  std::vector<std::vector<bool>> rows;

  // The label's value at a sample from its channels (NAME, or NAME[0] the least significant
  // upwards), and how many channels it has.
  std::uint64_t value(std::size_t sample, const std::string& name, int& width) const {
    std::uint64_t v = 0;
    width = 0;
    for (std::size_t c = 0; c < channels.size(); ++c) {
      if (channels[c] == name) {
        width = 1;
        return rows.at(sample).at(c);
      }
      const std::string prefix = name + "[";
      if (channels[c].rfind(prefix, 0) != 0) continue;
      const int bit = std::stoi(channels[c].substr(prefix.size()));
      if (rows.at(sample).at(c)) v |= std::uint64_t{1} << bit;
      width = std::max(width, bit + 1);
    }
    return v;
  }
};

sigrok_samples read_sigrok(const std::string& input) {
  const kn::test::command_result r = kn::test::shell("sigrok-cli " + input + " -O csv");
  EXPECT_EQ(r.status, 0) << r.out;
  sigrok_samples s;
  std::stringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("; Channels (", 0) == 0) {
      std::stringstream names(line.substr(line.find(": ") + 2));
      for (std::string name; std::getline(names, name, ',');)
        s.channels.push_back(name.substr(name.find_first_not_of(' ')));
    } else if (line.rfind("; Samplerate: ", 0) == 0) {
      s.samplerate = line.substr(14);
    } else if (!line.empty() && (line[0] == '0' || line[0] == '1')) {
      std::vector<bool> bits;
      for (std::size_t i = 0; i < line.size(); i += 2) bits.push_back(line[i] == '1');
      s.rows.push_back(std::move(bits));
    }
  }
  return s;
}

// Every label of the CSV but those left out holds, at the sample of each row, the row's value
// cut to its channels; names maps a label to its channels' name where that differs.
void expect_samples_match_csv(const sigrok_samples& s, const csv_table& csv,
                              const std::vector<std::int64_t>& sample_of_row,
                              const std::vector<std::string>& left_out,
                              const std::map<std::string, std::string>& names = {}) {
  ASSERT_FALSE(csv.rows.empty());
  for (std::size_t k = 0; k < csv.names.size(); ++k) {
    if (std::find(left_out.begin(), left_out.end(), csv.names[k]) != left_out.end()) continue;
    const auto renamed = names.find(csv.names[k]);
    const std::string name = renamed == names.end() ? csv.names[k] : renamed->second;
    SCOPED_TRACE("label " + csv.names[k]);
    for (std::size_t r = 0; r < csv.rows.size(); ++r) {
      const auto sample = static_cast<std::size_t>(sample_of_row[r]);
      if (sample >= s.rows.size()) continue;
      int width = 0;
      const std::uint64_t value = s.value(sample, name, width);
      ASSERT_GT(width, 0) << "no channel";
      const std::string& cell = csv.rows[r].at(k);
      const std::uint64_t number =
          cell.front() == '-' ? static_cast<std::uint64_t>(std::stoll(cell)) : std::stoull(cell);
      const std::uint64_t mask = width >= 64 ? ~0ull : (1ull << width) - 1;
      EXPECT_EQ(value, number & mask) << "row " << r;
    }
  }
}

std::vector<std::int64_t> row_numbers(std::size_t rows) {
  std::vector<std::int64_t> numbers(rows);
  for (std::size_t r = 0; r < rows; ++r) numbers[r] = static_cast<std::int64_t>(r);
  return numbers;
}

class KnlumenWaveform : public testing::Test {
 protected:
  void SetUp() override {
    if (!kn::test::have_program("sigrok-cli"))
      GTEST_SKIP() << "sigrok-cli is not installed (scripts/deps)";
  }
  // The CSV of args, and the session and the one-bit dump of the same.
  csv_table csv_of(std::vector<std::string> args) {
    args.push_back("--csv");
    const run_result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return kn::test::parse_csv(r.out);
  }
  run_result write(std::vector<std::string> args, const std::vector<std::string>& output) {
    args.insert(args.end(), output.begin(), output.end());
    return run(args);
  }
  kn::test::scoped_temp_dir dir_;
  const std::string sr_ = dir_.path() + "/out.sr";
  const std::string vcd_ = dir_.path() + "/out.vcd";
};

// An acquisition of the instrument: every label (buses and a 40-bit label as their bits, a name
// that is no identifier) in the session at the acquisition's samplerate and in the one-bit dump
// at its times; a module of analog labels alone has nothing a session can hold.
TEST_F(KnlumenWaveform, SigrokReadsEveryLabelOfAnAcquisition) {
  const std::string frame = dir_.path() + "/waveform.frame";
  std::ofstream(frame) << kn::test::kDumpFrame;
  kn::test::instrument_process sim(KNINSTSIM_EXE, {"--frame", frame});
  ASSERT_TRUE(sim.started()) << sim.output();
  const std::vector<std::string> data = {"data", kHost, "A"};
  const csv_table csv = csv_of(data);
  ASSERT_EQ(csv.rows.size(), 32u);

  const run_result sr = write(data, {"--sr", sr_});
  ASSERT_EQ(sr.status, 0) << sr.err;
  EXPECT_EQ(sr.err, "wrote 32 rows x 6 labels to " + sr_ + "\n");
  const sigrok_samples session = read_sigrok("-i '" + sr_ + "'");
  EXPECT_EQ(session.samplerate, "500 MHz");
  EXPECT_EQ(session.channels.size(), 1u + 1 + 4 + 8 + 40);
  EXPECT_EQ(session.rows.size(), csv.rows.size());
  expect_samples_match_csv(session, csv, row_numbers(csv.rows.size()), {"Time"});

  const run_result bits = write(data, {"--vcd", vcd_, "--vcd-bits"});
  ASSERT_EQ(bits.status, 0) << bits.err;
  const kn::test::vcd_dump dump = kn::test::read_vcd(file_text(vcd_));
  EXPECT_EQ(dump.timescale, "1 ns");
  for (const auto& v : dump.variables) EXPECT_EQ(v.width, 1) << v.reference;
  const sigrok_samples wires = read_sigrok("-I vcd -i '" + vcd_ + "'");
  // A sample a nanosecond; sigrok-cli ends at the last time stamp, so the last row has none.
  expect_samples_match_csv(wires, csv, kn::test::row_stamps(dump, csv, "Time"), {"Time"},
                           {{"BUS[3:0]", "BUS_3_0_"}});
  EXPECT_EQ(wires.rows.size(), 62u);

  const run_result analog = write({"data", kHost, "B"}, {"--sr", sr_});
  EXPECT_EQ(analog.status, 1);
  EXPECT_EQ(analog.err,
            "knlumen: No label holds logic values for a session file (analog labels are left "
            "out)\n");
}

// The sample file's data sets: bit fields at their widths (one-bit ones one channel, one wire),
// 64-bit labels, state numbers; the timing set at its samplerate, its analog label left out.
TEST_F(KnlumenWaveform, SigrokReadsEveryLabelOfTheSampleFile) {
  for (const std::string set : {"State Listing", "Timing"}) {
    SCOPED_TRACE(set);
    const std::vector<std::string> data = {"file", "data", kSample, "--dataset", set};
    const csv_table csv = csv_of(data);
    const bool timing = set == "Timing";

    const run_result sr = write(data, {"--sr", sr_});
    ASSERT_EQ(sr.status, 0) << sr.err;
    const sigrok_samples session = read_sigrok("-i '" + sr_ + "'");
    EXPECT_EQ(session.samplerate, timing ? "250 MHz" : "1 Hz");
    EXPECT_EQ(session.rows.size(), csv.rows.size());
    const std::vector<std::string> left_out = {"Time", "VOUT"};
    expect_samples_match_csv(session, csv, row_numbers(csv.rows.size()), left_out);
    EXPECT_EQ(sr.err.find("'VOUT' holds analog values") != std::string::npos, timing) << sr.err;

    ASSERT_EQ(write(data, {"--vcd", vcd_, "--vcd-bits"}).status, 0);
    const kn::test::vcd_dump dump = kn::test::read_vcd(file_text(vcd_));
    const sigrok_samples wires = read_sigrok("-I vcd -i '" + vcd_ + "'");
    expect_samples_match_csv(wires, csv, kn::test::row_stamps(dump, csv, timing ? "Time" : ""),
                             left_out, {{"State Number", "State_Number"}});
  }
  // The bit fields of the status byte keep their widths.
  ASSERT_EQ(write({"file", "data", kSample, "--dataset", "State Listing", "--labels",
                   "RW,SIZE,IRQ,OPCODE"},
                  {"--vcd", vcd_})
                .status,
            0);
  const kn::test::vcd_dump dump = kn::test::read_vcd(file_text(vcd_));
  std::vector<int> widths;
  for (const auto& v : dump.variables) widths.push_back(v.width);
  EXPECT_EQ(widths, (std::vector<int>{1, 2, 3, 12}));
}

// --vcd - writes the dump on standard output, the summary on standard error.
TEST_F(KnlumenWaveform, ADumpGoesToStandardOutput) {
  const std::vector<std::string> data = {"file", "data", kSample, "--dataset", "Timing"};
  ASSERT_EQ(write(data, {"--vcd", vcd_}).status, 0);
  const run_result out = write(data, {"--vcd", "-"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.err, "wrote 256 rows x 5 labels to stdout\n");
  // The same dump but for its date.
  auto undated = [](std::string text) { return text.substr(text.find("$version")); };
  EXPECT_EQ(undated(out.out), undated(file_text(vcd_)));
  EXPECT_FALSE(std::filesystem::exists("-"));
}

// Options that do nothing together are refused before anything is read.
TEST_F(KnlumenWaveform, WaveformOptionsThatDoNotGoTogether) {
  const std::vector<std::string> data = {"file", "data", kSample, "--dataset", "Timing"};
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--sr", "a.sr", "--csv"},
       "--sr writes a file of its own: leave out --csv, --xlsx and --vcd"},
      {{"--sr", "a.sr", "--vcd", "a.vcd"},
       "--sr writes a file of its own: leave out --csv, --xlsx and --vcd"},
      {{"--sr", "a.sr", "--format", "hex"},
       "--format hex is for tables and CSV: leave it out with --sr"},
      {{"--vcd-bits"}, "--vcd-bits shapes a value change dump: give --vcd FILE too"},
  };
  for (const auto& [options, message] : cases) {
    const run_result r = write(data, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "knlumen: " + message + "\n");
  }
}

// PulseView opens a session on a virtual display: its window names the file, and a screenshot
// of the screen lands in the build tree (pulseview_session.png).
TEST_F(KnlumenWaveform, PulseViewOpensASession) {
  if (!kn::test::have_program("pulseview"))
    GTEST_SKIP() << "pulseview is not installed (scripts/deps)";
  if (const std::string m = kn::test::x_display::missing_program(); !m.empty())
    GTEST_SKIP() << m << " is not installed (scripts/deps)";
  const std::string session = dir_.path() + "/timing.sr";
  ASSERT_EQ(run({"file", "data", kSample, "--dataset", "Timing", "--sr", session}).status, 0);
  kn::test::x_display display(std::filesystem::current_path());
  ASSERT_TRUE(display.up()) << display.why();
  kn::test::x_program viewer = display.start(
      {"pulseview", session}, {"HOME=" + dir_.path(), "XDG_CONFIG_HOME=" + dir_.path()});
  // The main window among PulseView's (a helper window also bears its name).
  const std::string window = display.wait_window("timing.sr - PulseView", 30s);
  ASSERT_FALSE(window.empty()) << viewer.output();
  const std::string title = display.xdotool("getwindowname " + window);
  // The traces are drawn after the window shows.
  std::this_thread::sleep_for(2s);
  const std::string png = display.shot("pulseview_session");
  EXPECT_NE(title.find("timing.sr - PulseView"), std::string::npos) << "window title: " << title;
  ASSERT_FALSE(png.empty());
  EXPECT_GT(std::filesystem::file_size(png), 10'000u);
}

}  // namespace
