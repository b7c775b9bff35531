// Late-bound calls against direct virtual calls of the same member, and BSTR-carrying calls.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/ratio_reporter.h"
#include "tests/testlib/KNTestWidget.h"

namespace {
// The widget is created once, on the first call, and kept by the function-local static, so its
// construction stays out of every timed loop.
kn::com_ptr<IKNTestWidget> widget() {
  static kn::com_ptr<IKNTestWidget> w = kn::make<CKNTestWidget>();
  return w;
}

void direct_get(benchmark::State& state) {
  // The raw pointer is kept after the temporary com_ptr goes, because the static inside widget()
  // still holds the same object.
  IKNTestWidget* w = widget().get();
  LONG v = 0;
  for (auto _ : state) {
    // Marking the pointer as used in each iteration keeps the compiler from hoisting or resolving
    // the virtual call ahead of the loop.
    benchmark::DoNotOptimize(w);
    w->get_Count(&v);
    benchmark::DoNotOptimize(v);
  }
}

void invoke_get(benchmark::State& state) {
  auto d = widget().as<IDispatch>();
  // A property get takes no arguments: null arrays and zero counts.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  for (auto _ : state) {
    // The DISPID is passed as a constant, so this loop times Invoke alone, with no name lookup.
    d->Invoke(4, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
    benchmark::DoNotOptimize(result);
  }
}

void names_and_invoke_get(benchmark::State& state) {
  auto d = widget().as<IDispatch>();
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  // The name is looked up anew in every iteration, so this loop times GetIDsOfNames plus Invoke.
  LPOLESTR name = const_cast<LPOLESTR>(u"count");
  for (auto _ : state) {
    DISPID id;
    d->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id);
    d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK(direct_get);
BENCHMARK(invoke_get);
BENCHMARK(names_and_invoke_get);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kn::bench::ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.real;
  // The ratios print only when the direct baseline ran without error and took nonzero time, which
  // avoids dividing by zero.
  if (t.count("direct_get") && t["direct_get"] > 0) {
    std::printf("invoke_property_get_vs_virtual_call: %.2f (<= 5)\n",
                t["invoke_get"] / t["direct_get"]);
    std::printf("getidsofnames_and_invoke_vs_virtual_call: %.2f (<= 20)\n",
                t["names_and_invoke_get"] / t["direct_get"]);
  }
}
