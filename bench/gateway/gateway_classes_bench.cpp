// The gateway classes against baselines measured in the same run: SendCommand with a reply of
// 1,000,000 lines against ten replies of 100,000 lines (the output array must grow in linear
// time), and the peak memory of a 64 MiB GetModuleData against the block's size (the rows go
// straight into the caller's array).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "bench/ratio_reporter.h"
#include "bench/gateway/bench_instrument.h"
#include "gateway/gateway_classes.h"

namespace {

using namespace kn::gateway;

kn::bench::BenchInstrument& instrument() {
  static kn::bench::BenchInstrument sim;
  return sim;
}

kn::com_ptr<IKNGatewayTrace> open_gateway() {
  instrument();
  auto gateway = kn::make<CGatewayTrace>();
  if (FAILED(gateway->Open(kn::bstr("127.0.0.1").get()))) {
    std::fprintf(stderr, "open failed: %s\n", kn::take_error_info(E_FAIL).description.c_str());
    std::exit(1);
  }
  return gateway;
}

// The process's peak resident size so far, in bytes.
std::size_t peak_resident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

// Measured before anything else of size has run, so that the peak is the upload's own.
void module_data_peak_memory() {
  constexpr std::size_t kBlock = std::size_t{64} << 20;
  auto gateway = open_gateway();
  const std::size_t before = peak_resident();
  {
    LONG states = 0, width = 0;
    kn::safearray data;
    const HRESULT hr =
        gateway->GetModuleData(kn::bstr("sim block 65536 1024").get(), &states, &width, data.put());
    LONG high = -1;
    if (data) SafeArrayGetUBound(data.get(), 1, &high);
    if (FAILED(hr) || static_cast<std::size_t>(high) + 1 != kBlock) {
      std::fprintf(stderr, "upload failed: %s\n", kn::take_error_info(hr).description.c_str());
      std::exit(1);
    }
  }
  const std::size_t grown = peak_resident() - before;
  std::printf("gateway_class_module_data_64mib_peak_memory_vs_block: %.2f (< 1.3)\n",
              static_cast<double>(grown) / kBlock);
}

// `replies` commands of `lines` lines each per iteration, every line a BSTR of the result array.
void send_command(benchmark::State& state) {
  auto gateway = open_gateway();
  const kn::bstr command("sim lines " + std::to_string(state.range(1)));
  for (auto _ : state) {
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      kn::safearray results;
      if (FAILED(gateway->SendCommand(command.get(), results.put())))
        state.SkipWithError("command failed");
      benchmark::DoNotOptimize(results.get());
    }
  }
}

BENCHMARK(send_command)
    ->Args({10, 100000})
    ->Args({1, 1000000})
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  module_data_peak_memory();
  kn::bench::ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string longer = "send_command/1/1000000/min_time:1.000/real_time";
  const std::string shorter = "send_command/10/100000/min_time:1.000/real_time";
  if (reporter.real.count(longer) && reporter.real.count(shorter) && reporter.real[shorter] > 0)
    std::printf("gateway_class_send_command_1000000_lines_vs_10x100000: %.2f (about 1: linear)\n",
                reporter.real[longer] / reporter.real[shorter]);
  return 0;
}
