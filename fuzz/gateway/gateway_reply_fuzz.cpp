// The reply reader over every way of cutting a reply: whatever the chunks, the lines, result
// bits and queued messages are the same, and no byte after the prompt is lost.

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/gateway/fuzz_support.h"
#include "gateway/gateway_connection.h"

namespace {

using namespace kn::gateway;

struct Outcome {
  std::vector<std::string> lines;
  std::vector<std::string> queued;
  unsigned result = 0;
  std::string after;  // what the instrument sent after the prompt

  bool operator==(const Outcome&) const = default;
};

void collect(std::string_view line, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(line);
}

Outcome parse(std::string_view reply, std::uint64_t seed, std::size_t maxChunk, bool keepHash,
              std::string_view initial) {
  const kn::fuzz::Feed f = kn::fuzz::feed(reply, seed, maxChunk, true);
  Outcome o;
  {
    GatewayConnection c;
    c.commandSocket = f.reader;
    o.result = gw_read_reply(c, collect, &o.lines, initial, keepHash);
    while (auto text = gw_message_pop()) o.queued.push_back(*text);
    if (!(o.result & GW_FAILED)) {
      // Whatever followed the prompt is still there: first in `pending`, then in the socket.
      o.after = c.pending;
      char chunk[1023];
      for (long n; (n = kn::net::receive(c.commandSocket, chunk, sizeof chunk)) > 0;)
        o.after.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(f.writer);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool keepHash = data[0] & 1;
  const std::size_t initialSize = data[1] % 5;  // as an upload hands over its first bytes
  const std::uint64_t seed = data[2];
  std::string_view all(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::string_view initial = all.substr(0, std::min(initialSize, all.size()));
  const std::string_view reply = all.substr(initial.size());

  gw_message_clear();
  const Outcome whole = parse(reply, 0, 1023, keepHash, initial);
  const Outcome cut = parse(reply, seed * 2654435761u + size, 1 + seed % 7, keepHash, initial);
  if (!(whole == cut)) std::abort();
  // Every queued message is a whole message line.
  for (const std::string& t : whole.queued) {
    if (t.empty() || (t[0] != '!' && t != "LAN Socket closed unexpectedly\n")) std::abort();
  }
  return 0;
}
