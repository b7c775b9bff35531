// In-process CPU time of the core's .xlsx path against the plain libxlsxwriter program on the
// same cells. Prints the usual benchmark table, then one ratio line per width:
//   spreadsheet_xlsx_<N>col_time_in_process: <core / plain> (<= 1.2)
// the same for the whole transfer path (the spreadsheet adapter's PutData into libknspreadsheet,
// then saving).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench/ratio_reporter.h"
#include "core_xlsx.h"
#include "plain_xlsx.h"
#ifdef KN_BENCH_ADAPTER
#include "adapter_xlsx.h"
#endif

namespace {

constexpr int rows = 65536;  // the header row and 65535 numbers: the sheet's full height

std::string scratch_file(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string("kn-bench-") + std::to_string(::getpid()) + "-" + name + ".xlsx"))
      .string();
}

void BM_PlainLibxlsxwriter(benchmark::State& state) {
  std::string path = scratch_file("plain");
  for (auto _ : state)
    if (plain_xlsx_write(static_cast<int>(state.range(0)), rows, path.c_str(), 0) != 0)
      state.SkipWithError("plain write failed");
  std::filesystem::remove(path);
}

void BM_Core(benchmark::State& state) {
  std::string path = scratch_file("core");
  for (auto _ : state) {
    std::string error =
        kn::spreadsheet::bench::core_xlsx_write(static_cast<int>(state.range(0)), rows, path);
    if (!error.empty()) state.SkipWithError(error.c_str());
  }
  std::filesystem::remove(path);
}

#ifdef KN_BENCH_ADAPTER
// The transfer's own path: the spreadsheet adapter's PutData into libknspreadsheet, then saving.
void BM_Adapter(benchmark::State& state) {
  std::string path = scratch_file("adapter");
  for (auto _ : state) {
    std::string error =
        kn::spreadsheet::bench::adapter_xlsx_write(static_cast<int>(state.range(0)), rows, path);
    if (!error.empty()) state.SkipWithError(error.c_str());
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_Adapter)->Arg(8)->Arg(256)->Unit(benchmark::kMillisecond)->MinTime(2);
#endif

BENCHMARK(BM_PlainLibxlsxwriter)->Arg(8)->Arg(256)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Core)->Arg(8)->Arg(256)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kn::bench::ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* width : {"8", "256"}) {
    auto plain =
        reporter.cpu.find(std::string("BM_PlainLibxlsxwriter/") + width + "/min_time:2.000");
    auto core = reporter.cpu.find(std::string("BM_Core/") + width + "/min_time:2.000");
    if (plain == reporter.cpu.end()) continue;
    if (core != reporter.cpu.end())
      std::printf("spreadsheet_xlsx_%scol_time_in_process: %.2f (<= 1.2)\n", width,
                  core->second / plain->second);
    auto adapter = reporter.cpu.find(std::string("BM_Adapter/") + width + "/min_time:2.000");
    if (adapter != reporter.cpu.end())
      std::printf("spreadsheet_adapter_xlsx_%scol_time_in_process: %.2f (<= 1.2)\n", width,
                  adapter->second / plain->second);
  }
  benchmark::Shutdown();
  return 0;
}
