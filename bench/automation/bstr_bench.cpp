// BSTR allocation and free against malloc/free of the same byte count, in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "bench/ratio_reporter.h"
#include "platform/automation/bstr.h"

namespace {
// Caches one text of `chars` x characters per size; map nodes do not move, so references returned
// earlier stay valid as later sizes are added.
const std::u16string& text(std::size_t chars) {
  static std::map<std::size_t, std::u16string> texts;
  auto& t = texts[chars];
  if (t.size() != chars) t.assign(chars, u'x');
  return t;
}

// The baseline: a block of the string's byte length, filled with its text.
void malloc_copy_free(benchmark::State& state) {
  const auto chars = static_cast<std::size_t>(state.range(0));
  const char16_t* src = text(chars).data();
  for (auto _ : state) {
    void* p = std::malloc(chars * sizeof(char16_t));
    // DoNotOptimize and ClobberMemory keep the allocation and the copy from being removed as
    // unused.
    benchmark::DoNotOptimize(p);
    std::memcpy(p, src, chars * sizeof(char16_t));
    benchmark::ClobberMemory();
    std::free(p);
  }
}

void bstr_copy_free(benchmark::State& state) {
  const auto chars = static_cast<UINT>(state.range(0));
  const char16_t* src = text(chars).data();
  for (auto _ : state) {
    // Copies chars characters, the same bytes that the malloc baseline copies.
    BSTR s = SysAllocStringLen(src, chars);
    benchmark::DoNotOptimize(s);
    benchmark::ClobberMemory();
    SysFreeString(s);
  }
}

void malloc_free(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0)) * sizeof(char16_t);
  for (auto _ : state) {
    void* p = std::malloc(bytes);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

void bstr_blank_free(benchmark::State& state) {
  const auto chars = static_cast<UINT>(state.range(0));
  for (auto _ : state) {
    // A null source allocates without copying, which pairs it with malloc_free's plain allocation.
    BSTR s = SysAllocStringLen(nullptr, chars);
    benchmark::DoNotOptimize(s);
    SysFreeString(s);
  }
}

// Character counts. Each benchmark runs once per count under a name such as "bstr_copy_free/64",
// the key the ratios look up.
constexpr long kSizes[] = {8, 64, 1024};

}  // namespace

int main(int argc, char** argv) {
  for (long n : kSizes) {
    benchmark::RegisterBenchmark("malloc_copy_free", malloc_copy_free)->Arg(n);
    benchmark::RegisterBenchmark("bstr_copy_free", bstr_copy_free)->Arg(n);
    benchmark::RegisterBenchmark("malloc_free", malloc_free)->Arg(n);
    benchmark::RegisterBenchmark("bstr_blank_free", bstr_blank_free)->Arg(n);
  }
  benchmark::Initialize(&argc, argv);
  kn::bench::ratio_reporter reporter;
  // Runs the benchmarks; the reporter's cpu times are then read by benchmark name.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.cpu;
  for (long n : kSizes) {
    const std::string arg = "/" + std::to_string(n);
    auto ratio = [&](const char* ours, const char* base) {
      // A baseline time not above 0 gives the ratio 0 instead of a division by zero. Example: 30
      // ns against 20 ns prints 1.50.
      const double b = t[base + arg];
      return b > 0 ? t[ours + arg] / b : 0.0;
    };
    std::printf("bstr_alloc_free_vs_malloc_free_%ld_chars: %.2f (<= 2)\n", n,
                ratio("bstr_copy_free", "malloc_copy_free"));
    std::printf("bstr_blank_alloc_free_vs_malloc_free_%ld_chars: %.2f (<= 2)\n", n,
                ratio("bstr_blank_free", "malloc_free"));
  }
}
