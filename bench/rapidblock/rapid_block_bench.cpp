// Rapid Block reader costs as ratios against baselines measured in the same run:
// the scan pass against read() of the same file, a transfer against the scan and
// against read(), and the peak memory of a transfer against the element blocks of
// the labels it sends. Times are CPU times (user and system) of this process, so
// that other work on the machine does not enter the figures.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"
#include "Controls/KNLumenDataCtl/RapidBlockFile/rapid_block_file.h"
#include "Controls/KNLumenDataCtl/RapidBlockFile/sample_file.h"

// Counts the bytes the process holds on the heap, and their peak.
namespace {
std::atomic<std::size_t> heap_now{0};
std::atomic<std::size_t> heap_peak{0};
constexpr std::size_t header_bytes = 16;

void* counted_alloc(std::size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + header_bytes));
  if (!p) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(p) = n;
  const std::size_t now = heap_now += n;
  for (std::size_t peak = heap_peak; now > peak && !heap_peak.compare_exchange_weak(peak, now);) {
  }
  return p + header_bytes;
}

void counted_free(void* q) {
  if (!q) return;
  auto* p = static_cast<unsigned char*>(q) - header_bytes;
  heap_now -= *reinterpret_cast<std::size_t*>(p);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) {
  return counted_alloc(n);
}
void* operator new[](std::size_t n) {
  return counted_alloc(n);
}
void operator delete(void* p) noexcept {
  counted_free(p);
}
void operator delete[](void* p) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_free(p);
}

namespace {

constexpr std::int32_t rows = 1'000'000;
constexpr int big_labels = 64;       // 64 x 1M x 4 bytes: 256 MiB of element blocks
constexpr int transfer_labels = 16;  // the transfer file

struct bench_files {
  std::string big = "/tmp/knlumen-rb-bench-" + std::to_string(::getpid()) + "-big.rbk";
  std::string transfer = "/tmp/knlumen-rb-bench-" + std::to_string(::getpid()) + "-16.rbk";
  ~bench_files() {
    std::remove(big.c_str());
    std::remove(transfer.c_str());
  }
};
bench_files* files = nullptr;

void generate(const std::string& path, int labels) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  kn::write_generated_listing(out, rows, labels);
  out.flush();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::remove(files->big.c_str());
    std::remove(files->transfer.c_str());
    std::exit(1);
  }
}

std::size_t read_all(const std::string& path) {
  static std::vector<char> buffer(1 << 20);
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::size_t total = 0;
  for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) total += got;
  ::close(fd);
  return total;
}

struct discarding_destination : kn::raw_data_destination {
  std::vector<std::string> handles;
  std::size_t values = 0;
  std::vector<std::string> selected_data_handles() override { return handles; }
  void put_data(const std::string&, const kn::label_data& data) override { values += data.size(); }
};

std::vector<std::string> generated_labels(int count) {
  std::vector<std::string> out;
  for (int l = 0; l < count; ++l) out.push_back(std::string("L").append(std::to_string(l)));
  return out;
}

void BM_ReadBig(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_all(files->big));
}

void BM_ScanBig(benchmark::State& state) {
  for (auto _ : state) {
    kn::rapid_block_file reader;
    reader.open(files->big);
    benchmark::DoNotOptimize(reader.catalogue().size());
  }
}

void BM_ReadTransferFile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_all(files->transfer));
}

void BM_ScanTransferFile(benchmark::State& state) {
  for (auto _ : state) {
    kn::rapid_block_file reader;
    reader.open(files->transfer);
    benchmark::DoNotOptimize(reader.catalogue().size());
  }
}

void BM_Transfer(benchmark::State& state) {
  kn::rapid_block_file reader;
  reader.open(files->transfer);
  reader.catalogue();
  discarding_destination destination;
  destination.handles = generated_labels(transfer_labels);
  for (auto _ : state) {
    reader.transfer(destination, "Generated", 0, rows, nullptr);
  }
  benchmark::DoNotOptimize(destination.values);
}

BENCHMARK(BM_ReadBig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanBig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTransferFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTransferFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transfer)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench_files owned;
  files = &owned;
  generate(files->big, big_labels);
  generate(files->transfer, transfer_labels);
  read_all(files->big);  // page cache warm
  read_all(files->transfer);

  // Peak memory of one transfer against the element blocks of the 16 labels it
  // sends (what a reader keeping every block it reads would hold), by heap count and
  // by resident set growth.
  double heap_ratio, rss_ratio;
  {
    const double kept = double(transfer_labels) * rows * 4;
    rusage before;
    ::getrusage(RUSAGE_SELF, &before);
    const std::size_t base = heap_now;
    heap_peak = base;
    kn::rapid_block_file reader;
    reader.open(files->transfer);
    discarding_destination destination;
    destination.handles = generated_labels(transfer_labels);
    reader.transfer(destination, "Generated", 0, rows, nullptr);
    rusage after;
    ::getrusage(RUSAGE_SELF, &after);
    heap_ratio = double(heap_peak - base) / kept;
    rss_ratio = double(after.ru_maxrss - before.ru_maxrss) * 1024 / kept;
  }

  benchmark::Initialize(&argc, argv);
  kn::bench::ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto& s = reporter.cpu;
  std::printf("rapidblock_scan_throughput_vs_read: %.2f (>= 0.5)\n",
              s["BM_ReadBig"] / s["BM_ScanBig"]);
  std::printf("rapidblock_transfer_vs_scan: %.2f (<= 2)\n",
              s["BM_Transfer"] / s["BM_ScanTransferFile"]);
  std::printf("rapidblock_transfer_vs_read: %.2f (<= 2)\n",
              s["BM_Transfer"] / s["BM_ReadTransferFile"]);
  std::printf("rapidblock_transfer_peak_heap_vs_sent_blocks: %.2f (< 1.5)\n", heap_ratio);
  std::printf("rapidblock_transfer_peak_rss_vs_sent_blocks: %.2f (< 1.5)\n", rss_ratio);
  return 0;
}
