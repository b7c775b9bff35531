// VCD and sigrok session export against CSV of the same data, each written to a file in the same
// run: 1,000,000 states x 16 labels of an analyzer (one-bit lines, bytes, words, a 32-bit bus),
// every label changing at its own rate, on a 2 ns time axis.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "platform/data/column_output.h"
#include "tools/sigrok/sr_output.h"
#include "tools/vcd/vcd_output.h"

namespace {

// Every column and the time axis get this many entries.
constexpr std::size_t rows = 1'000'000;

// The three vectors are parallel by index: label k is names[k] with values columns[k] and bit
// width widths[k].
struct trace {
  std::vector<std::string> names;
  std::vector<kn::typed_column> columns;
  std::vector<int> widths;
  kn::typed_column seconds;
};

const trace& data() {
  // Built once on first call and shared by all three benchmarks. The fixed seed makes every run
  // export identical data.
  static const trace t = [] {
    trace t;
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int k = 0; k < 4; ++k) {  // one-bit lines: a clock, then slower strobes
      std::vector<std::uint8_t> v(rows);
      // LINE k flips every 2^k states: LINE0 alternates 0,1,0,1 and LINE2 holds each value for
      // four states.
      for (std::size_t r = 0; r < rows; ++r) v[r] = (r >> k) & 1;
      t.names.push_back("LINE" + std::to_string(k));
      t.columns.emplace_back(std::move(v));
      t.widths.push_back(1);
    }
    for (int k = 0; k < 4; ++k) {  // bytes that change every few states
      std::vector<std::uint8_t> v(rows);
      // Byte k draws a fresh random value at rows that are multiples of k+2 and repeats the
      // previous value elsewhere. Row 0 is such a multiple, so v[r-1] is never read at r=0. BYTE0
      // changes at rows 0,2,4 and BYTE3 at rows 0,5,10.
      for (std::size_t r = 0; r < rows; ++r) v[r] = r % (k + 2) ? (r ? v[r - 1] : 0) : next() >> 24;
      t.names.push_back("BYTE" + std::to_string(k));
      t.columns.emplace_back(std::move(v));
      t.widths.push_back(8);
    }
    for (int k = 0; k < 4; ++k) {  // 16-bit counters
      std::vector<std::uint16_t> v(rows);
      // Wraps modulo 65536: WORD1 at row 40000 is 80000, which is stored as 14464.
      for (std::size_t r = 0; r < rows; ++r) v[r] = static_cast<std::uint16_t>(r * (k + 1));
      t.names.push_back("WORD" + std::to_string(k));
      t.columns.emplace_back(std::move(v));
      t.widths.push_back(16);
    }
    for (int k = 0; k < 4; ++k) {  // a 32-bit bus of random values
      std::vector<std::uint32_t> v(rows);
      for (std::size_t r = 0; r < rows; ++r) v[r] = next();
      t.names.push_back("BUS" + std::to_string(k));
      t.columns.emplace_back(std::move(v));
      t.widths.push_back(32);
    }
    std::vector<double> s(rows);
    // Starts at -2.048 µs and steps 2 ns, so row 1024 falls at time zero.
    for (std::size_t r = 0; r < rows; ++r) s[r] = -2.048e-6 + static_cast<double>(r) * 2e-9;
    t.seconds = kn::typed_column(std::move(s));
    return t;
  }();
  return t;
}

// All three outputs share this base name, and each iteration overwrites the file of the last.
const std::string target = (std::filesystem::temp_directory_path() / "kn_vcd_bench").string();

void BM_Csv(benchmark::State& state) {
  const trace& t = data();
  for (auto _ : state) {
    // The stream is created inside the loop, so opening the file and the flush when it closes are
    // part of each timed iteration.
    std::ofstream out(target + ".csv", std::ios::binary);
    kn::write_columns(t.names, t.columns, kn::column_format::csv, out);
  }
}

void BM_Vcd(benchmark::State& state) {
  const trace& t = data();
  std::vector<kn::vcd::variable> variables;
  for (std::size_t k = 0; k < t.names.size(); ++k)
    variables.push_back({t.names[k], &t.columns[k], t.widths[k]});
  for (auto _ : state) kn::vcd::write_vcd(target + ".vcd", variables, {.seconds = &t.seconds});
}

void BM_Sr(benchmark::State& state) {
  const trace& t = data();
  std::vector<kn::sigrok::label> labels;
  for (std::size_t k = 0; k < t.names.size(); ++k)
    labels.push_back({t.names[k], &t.columns[k], t.widths[k]});
  for (auto _ : state) kn::sigrok::write_session(target + ".sr", labels, {.seconds = &t.seconds});
}

// Wall-clock time captures the file writes, which CPU time would undercount.
BENCHMARK(BM_Csv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vcd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sr)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Builds the data before any timing starts, so no benchmark's first iteration pays for
  // generating it.
  data();
  benchmark::Initialize(&argc, argv);
  kn::bench::ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::remove((target + ".csv").c_str());
  std::remove((target + ".vcd").c_str());
  std::remove((target + ".sr").c_str());
  auto& t = reporter.real;
  // The ratios compare real times against CSV; the printed bound in parentheses is for reading
  // only and is not enforced.
  std::printf("vcd_export_vs_csv: %.2f (<= 2)\n", t["BM_Vcd/real_time"] / t["BM_Csv/real_time"]);
  std::printf("sr_export_vs_csv: %.2f (<= 1.5)\n", t["BM_Sr/real_time"] / t["BM_Csv/real_time"]);
  return 0;
}
