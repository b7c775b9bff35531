// Throughput of the gateway core against baselines measured in the same run: a module data
// upload against a plain recv() loop over the same bytes from the same server, reply parsing
// against a memchr splitter over the same text, and a long reply against ten short ones.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/gateway/bench_instrument.h"
#include "gateway/gateway_connection.h"
#include "gateway/gateway_upload.h"

namespace {

using namespace kn::gateway;

constexpr std::uint32_t kBlockStates = 65536;
constexpr std::uint32_t kBlockWidth = 1024;  // 64 MiB in all
constexpr std::size_t kBlockBytes = std::size_t{kBlockStates} * kBlockWidth;

kn::bench::BenchInstrument& instrument() {
  static kn::bench::BenchInstrument sim;
  return sim;
}

// One buffer of the block's size, touched once, for both ways of reading the block.
std::vector<unsigned char>& block_buffer() {
  static std::vector<unsigned char> buffer(kBlockBytes + 16, 1);
  return buffer;
}

class BufferDestination : public upload_destination {
 public:
  bool allocate(std::size_t size, unsigned char** data) override {
    if (size > block_buffer().size()) return false;
    *data = block_buffer().data();
    return true;
  }
  void shrink(std::size_t) override {}
};

void connect_session(gateway_connection& c) {
  if (open_session(c, "127.0.0.1", 1, true, kAnalyzerDefaultPort).failed) {
    std::fprintf(stderr, "open failed: %s\n", collect_messages().c_str());
    std::exit(1);
  }
}

void module_data_gateway(benchmark::State& state) {
  instrument();
  gateway_connection c;
  connect_session(c);
  BufferDestination destination;
  const std::string command =
      "sim block " + std::to_string(kBlockStates) + " " + std::to_string(kBlockWidth);
  for (auto _ : state) {
    std::uint32_t n = 0, b = 0;
    try {
      get_module_data(c, command, destination, &n, &b);
    } catch (const gateway_error& e) {
      state.SkipWithError(e.description().c_str());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockBytes));
  close_session(c, true);
}

int connect_port(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(1);
  const int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

// The same session and command, read with nothing but recv() calls into the same buffer.
void module_data_recv_loop(benchmark::State& state) {
  const std::uint16_t port = instrument().analyzer_port();
  const int command = connect_port(port);
  const int control = connect_port(static_cast<std::uint16_t>(port + 1));
  const std::string line =
      "sim block " + std::to_string(kBlockStates) + " " + std::to_string(kBlockWidth) + "\n";
  const std::size_t total = 8 + kBlockBytes + 2;  // header, rows, prompt
  unsigned char* buffer = block_buffer().data();
  for (auto _ : state) {
    ::send(command, line.data(), line.size(), MSG_NOSIGNAL);
    std::size_t got = 0;
    while (got < total) {
      const ssize_t n =
          ::recv(command, buffer + (got < 8 ? 0 : got - 8), got < 8 ? 8 - got : total - got, 0);
      if (n <= 0) {
        state.SkipWithError("recv failed");
        break;
      }
      got += static_cast<std::size_t>(n);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlockBytes));
  ::close(command);
  ::close(control);
}

// About 100 MB of short reply lines ending in a prompt.
const std::string& short_lines() {
  static const std::string text = [] {
    std::string t;
    t.reserve(100'000'100);
    char line[64];
    for (unsigned i = 0; t.size() < 100'000'000; ++i) {
      const int n =
          std::snprintf(line, sizeof line, "label_%06u = 0x%08x\n", i % 1000000, i * 2654435761u);
      t.append(line, static_cast<std::size_t>(n));
    }
    t += "R>";
    return t;
  }();
  return text;
}

// What a caller keeps of each line: its text in one arena.
struct LineSink {
  std::string arena;
  std::vector<std::uint32_t> ends;
  void reserve(std::size_t bytes) {
    arena.reserve(bytes);
    ends.reserve(bytes / 8);
  }
  void clear() {
    arena.clear();
    ends.clear();
  }
  void add(std::string_view line) {
    arena.append(line);
    ends.push_back(static_cast<std::uint32_t>(arena.size()));
  }
};

void sink_line(std::string_view line, void* context) {
  static_cast<LineSink*>(context)->add(line);
}

void reply_parse_gateway(benchmark::State& state) {
  const std::string& text = short_lines();
  LineSink sink;
  sink.reserve(text.size());
  gateway_connection c;  // the whole reply is handed over as already received
  for (auto _ : state) {
    sink.clear();
    const exchange r = read_reply(c, sink_line, &sink, text, true);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void reply_parse_memchr(benchmark::State& state) {
  const std::string& text = short_lines();
  LineSink sink;
  sink.reserve(text.size());
  for (auto _ : state) {
    sink.clear();
    const char* p = text.data();
    const char* end = p + text.size();
    while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
      const char* e = static_cast<const char*>(nl);
      if (e > p) sink_line(std::string_view(p, static_cast<std::size_t>(e - p)), &sink);
      p = e + 1;
    }
    benchmark::DoNotOptimize(sink.ends.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void collect_strings(std::string_view line, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(line);
}

// Replies over loopback, each line kept as a string of its own (as the automation layer keeps
// one string per line): `replies` commands of `lines` lines each per iteration.
void long_reply(benchmark::State& state) {
  instrument();
  gateway_connection c;
  connect_session(c);
  const std::string command = "sim lines " + std::to_string(state.range(1));
  for (auto _ : state) {
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      std::vector<std::string> lines;
      if (send_line(c, command, collect_strings, &lines, true) != exchange{})
        state.SkipWithError("command failed");
      benchmark::DoNotOptimize(lines.data());
    }
  }
  close_session(c, true);
}

BENCHMARK(module_data_recv_loop)->MinTime(1.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(module_data_gateway)->MinTime(1.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(reply_parse_memchr)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(reply_parse_gateway)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK(long_reply)
    ->Args({10, 100000})
    ->Args({1, 1000000})
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kn::bench::ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Network figures by elapsed time; the in-memory parse by processor time, which other load
  // on the machine does not blur.
  auto ratio = [](const char* name, std::map<std::string, double>& t, const std::string& over,
                  const std::string& under, const char* target) {
    if (t.count(over) && t.count(under) && t[under] > 0)
      std::printf("%s: %.2f (%s)\n", name, t[over] / t[under], target);
  };
  ratio("gateway_module_data_64mib_vs_recv_loop", reporter.real,
        "module_data_recv_loop/min_time:1.000/real_time",
        "module_data_gateway/min_time:1.000/real_time", ">= 0.7");
  ratio("gateway_reply_parse_vs_memchr_splitter", reporter.cpu, "reply_parse_memchr/min_time:1.000",
        "reply_parse_gateway/min_time:1.000", ">= 0.5");
  ratio("gateway_reply_1000000_lines_vs_10x100000", reporter.real,
        "long_reply/1/1000000/min_time:1.000/real_time",
        "long_reply/10/100000/min_time:1.000/real_time", "about 1: linear");
  return 0;
}
