// Peak memory of a 64 MiB module data upload against the block's size: the rows go straight
// into the destination, so the process grows by the block and little more.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/gateway/bench_instrument.h"
#include "gateway/gateway_connection.h"
#include "gateway/gateway_upload.h"

namespace {

using namespace kn::gateway;

// The process's peak resident size so far, in bytes.
std::size_t peak_resident() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

class VectorDestination : public upload_destination {
 public:
  bool allocate(std::size_t size, unsigned char** data) override {
    bytes.resize(size);
    *data = bytes.data();
    return true;
  }
  void shrink(std::size_t size) override { bytes.resize(size); }
  std::vector<unsigned char> bytes;
};

}  // namespace

int main() {
  constexpr std::size_t kBlock = std::size_t{64} << 20;
  kn::bench::BenchInstrument sim;
  gateway_connection c;
  if (open_session(c, "127.0.0.1", 1, true, kAnalyzerDefaultPort).failed) {
    std::fprintf(stderr, "open failed: %s\n", collect_messages().c_str());
    return 1;
  }
  const std::size_t before = peak_resident();
  {
    VectorDestination destination;
    std::uint32_t n = 0, b = 0;
    std::string failure;
    try {
      get_module_data(c, "sim block 65536 1024", destination, &n, &b);
    } catch (const kn::hresult_error& e) {
      failure = e.description();
    }
    if (!failure.empty() || destination.bytes.size() != kBlock) {
      std::fprintf(stderr, "upload failed: %s\n", failure.c_str());
      return 1;
    }
  }
  const std::size_t grown = peak_resident() - before;
  close_session(c, true);
  std::printf("gateway_module_data_64mib_peak_memory_vs_block: %.2f (< 1.3)\n",
              static_cast<double>(grown) / kBlock);
  return 0;
}
