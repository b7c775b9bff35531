// The control-port reader: whatever the chunks, it queues exactly the message lines of the
// stream (from a '!' to the next line end, NUL bytes dropped) and nothing else.

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/gateway/fuzz_support.h"
#include "gateway/gateway_connection.h"

using namespace kn::gateway;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The lines a reader must find, worked out over the whole stream at once.
  std::vector<std::string> expected;
  std::string line;
  bool in_line = false;
  for (char c : stream) {
    if (!in_line) {
      if (c == '!') line = "!", in_line = true;
    } else if (c == '\n' || c == '\r') {
      expected.push_back(line);
      in_line = false;
    } else if (c != '\0') {
      line += c;
    }
  }

  clear_messages();
  const kn::fuzz::Feed f = kn::fuzz::feed(stream, data[0], 1 + data[0] % 64, true);
  std::vector<std::string> queued;
  {
    gateway_connection c;
    c.control_socket = f.reader;
    for (int calls = 0; calls <= static_cast<int>(size) + 1; ++calls) {
      const exchange r = read_control(c);
      bool closed = false;
      while (auto text = pop_message()) {
        if (*text == "LAN Socket closed unexpectedly\n") {
          closed = true;
        } else {
          queued.push_back(*text);
        }
      }
      if (closed) {
        if (!r.failed) std::abort();
        break;
      }
      if (calls == static_cast<int>(size) + 1) std::abort();  // it never saw the end
    }
  }
  ::close(f.writer);
  if (queued != expected) std::abort();
  return 0;
}
