// GetTypedLabelData of 1,000,000 states of one 32-bit label against the raw GetModuleData of the
// same bytes, both through the real gateway library from the stand-in instrument over loopback;
// and the peak memory of the typed call against the raw data size. Prints ratios only.
//
// The stand-in instrument runs as a process of its own (so that its reply buffers do not count
// in the peak memory) and serves a frame with one analyzer of 1,000,000 states; the acquisition
// reads its information and requests its rows with the lines it sends to any instrument.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "instrument/acquisition.h"
#include "tests/support/instrument_process.h"
#include "platform/com/server.h"

namespace {

constexpr LONG kStates = 1000000;
constexpr LONG kWidth = 4;
// What the acquisition sends for the label's rows.
const char* const kBlockCommand = "analyzer -slot \"A\" -d -l \"ADDR\" -r 0..999999";

std::size_t peak_resident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

[[noreturn]] void fail(const char* what, HRESULT hr) {
  auto e = kn::take_error_info(hr);
  std::fprintf(stderr, "%s failed (0x%08X): %s\n", what, static_cast<unsigned>(hr),
               e.description.c_str());
  std::exit(1);
}

kn::com_ptr<IKNGatewayTrace> gateway_trace() {
  void* lib = dlopen(KN_GATEWAYSVR_PATH, RTLD_NOW);
  if (!lib) {
    std::fprintf(stderr, "%s\n", dlerror());
    std::exit(1);
  }
  auto get = reinterpret_cast<DllGetClassObjectFn>(dlsym(lib, "DllGetClassObject"));
  kn::com_ptr<IClassFactory> factory;
  HRESULT hr = get(CLSID_GatewayTrace, IClassFactory::iid, factory.put_void());
  if (FAILED(hr)) fail("DllGetClassObject", hr);
  kn::com_ptr<IKNGatewayTrace> gateway;
  hr = factory->CreateInstance(nullptr, IKNGatewayTrace::iid, gateway.put_void());
  if (FAILED(hr)) fail("CreateInstance", hr);
  return gateway;
}

struct Setup {
  kn::test::instrument_process sim{KNINSTSIM_EXE, {"--frame", KN_FRAME_FILE}};
  kn::com_ptr<IKNGatewayTrace> gateway = gateway_trace();
  kn::com_ptr<kn::inst::CAcquisition> acquisition = kn::make_self<kn::inst::CAcquisition>();
  Setup() {
    if (!sim.started()) {
      std::fprintf(stderr, "kninstsim did not start: %s\n", sim.output().c_str());
      std::exit(1);
    }
    HRESULT hr = gateway->Open(kn::bstr("127.0.0.1").get());
    if (FAILED(hr)) fail("Open", hr);
    hr = acquisition->Init(kn::bstr("Analyzer").get(), kn::bstr("analyzer -slot \"A\"").get(),
                           gateway.get());
    if (SUCCEEDED(hr)) hr = acquisition->Update();
    if (FAILED(hr)) fail("the acquisition's update", hr);
  }
  // The calls hand their arrays out to be released outside the timing: both figures then cover
  // the call alone, not the platform's release of what it returned.
  void typed(kn::variant& values) {
    HRESULT hr = acquisition->GetTypedLabelData(kn::bstr("ADDR").get(), kn::variant(LONG{0}),
                                                kn::variant(kStates - 1), &values);
    if (FAILED(hr) || values.vt != (VT_ARRAY | VT_UI4) ||
        values.parray->rgsabound[0].cElements != static_cast<ULONG>(kStates))
      fail("GetTypedLabelData", FAILED(hr) ? hr : E_UNEXPECTED);
  }
  void raw(kn::safearray& data) {
    LONG n = 0, b = 0;
    HRESULT hr = gateway->GetModuleData(kn::bstr(kBlockCommand).get(), &n, &b, data.put());
    if (FAILED(hr) || n != kStates || b != kWidth) fail("GetModuleData", FAILED(hr) ? hr : E_FAIL);
  }
};

Setup* setup = nullptr;

void raw_module_data(benchmark::State& state) {
  for (auto _ : state) {
    kn::safearray data;
    setup->raw(data);
    state.PauseTiming();
    data.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(raw_module_data)->MinTime(1.0)->UseRealTime();

void typed_label_data(benchmark::State& state) {
  for (auto _ : state) {
    kn::variant values;
    setup->typed(values);
    state.PauseTiming();
    values.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(typed_label_data)->MinTime(1.0)->UseRealTime();

// Collects the times without printing them: only ratios are reported.
class Collector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Setup s;
  setup = &s;
  // Peak memory first, while the process has not yet grown for the timed runs.
  const std::size_t before = peak_resident();
  {
    kn::variant values;
    s.typed(values);
  }
  const double grown = static_cast<double>(peak_resident() - before);
  std::printf("instrument_typed_data_peak_memory_vs_raw_size: %.2f (< 3)\n",
              grown / (static_cast<double>(kStates) * kWidth));
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  auto& t = collector.times;
  if (t["raw_module_data"] > 0) {
    std::printf("instrument_typed_data_vs_module_data: %.2f (<= 1.5)\n",
                t["typed_label_data"] / t["raw_module_data"]);
  }
  setup = nullptr;
  return 0;
}
