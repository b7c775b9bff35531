// The reply reader over every way of cutting a reply. A status character and '>' or '$' at a
// line's start are the prompt only at the end of what has arrived, so a reply whose only such
// pair ends it reads the same whatever the chunks (lines, result and queued messages), and no
// byte after the prompt is taken; with a pair before the end the outcome may depend on the
// cuts, and only the queued texts are checked.

#include <cctype>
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
  exchange result;
  std::string after;  // what the instrument sent after the prompt

  bool operator==(const Outcome&) const = default;
};

void collect(std::string_view line, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(line);
}

Outcome parse(std::string_view reply, std::uint64_t seed, std::size_t maxChunk, bool keep_hash,
              std::string_view initial) {
  const kn::fuzz::Feed f = kn::fuzz::feed(reply, seed, maxChunk, true);
  Outcome o;
  {
    gateway_connection c;
    c.command_socket = f.reader;
    o.result = read_reply(c, collect, &o.lines, initial, keep_hash);
    while (auto text = pop_message()) o.queued.push_back(*text);
    // Whatever followed the prompt is still in the socket.
    char chunk[1023];
    for (long n; (n = kn::net::receive(c.command_socket, chunk, sizeof chunk)) > 0;)
      o.after.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(f.writer);
  return o;
}

// The byte rules of the instrument's shell, one byte at a time and nothing clever: what the
// reader must agree with when the bytes arrive whole. `early_pair` tells that a prompt-like pair
// stands before the end, where a cut right after it would make it the prompt.
Outcome reference(std::string_view bytes, bool keep_hash, bool* early_pair) {
  Outcome o;
  std::string line;
  bool message = false, comment = false;
  unsigned char previous = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n' || c == '\r') {
      if (!line.empty()) {
        if (message) {
          o.queued.push_back(line);
          o.result |= {.messages = true, .failed = line.find("ERROR") != std::string::npos};
        } else {
          o.lines.push_back(line);
        }
      }
      line.clear();
      message = comment = false;
    } else if (c != 0) {
      if (c == '!' && line.empty()) {
        o.result.messages = true;
        message = true;
      }
      const bool pair = (c == '>' || c == '$') && line.size() == 1 &&
                        (std::isalpha(previous) || previous == '?' || previous == '-');
      if (c == '#' && !keep_hash) {
        comment = true;
      } else if (pair && i + 1 == bytes.size()) {
        return o;
      } else {
        *early_pair |= pair;
        if (!comment) line.push_back(static_cast<char>(c));
      }
    }
    previous = c;
  }
  o.queued.push_back("LAN Socket closed unexpectedly\n");
  o.result = {.messages = true, .failed = true};
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool keep_hash = data[0] & 1;
  const std::size_t initialSize = data[1] % 5;  // as an upload hands over its first bytes
  const std::uint64_t seed = data[2];
  std::string_view all(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::string_view initial = all.substr(0, std::min(initialSize, all.size()));
  const std::string_view reply = all.substr(initial.size());

  clear_messages();
  const Outcome whole = parse(reply, 0, 1023, keep_hash, initial);
  const Outcome cut = parse(reply, seed * 2654435761u + size, 1 + seed % 7, keep_hash, initial);
  std::string all_bytes(initial);
  all_bytes += reply;
  bool early_pair = false;
  const Outcome expected = reference(all_bytes, keep_hash, &early_pair);
  if (!early_pair && !(whole == expected && cut == expected)) std::abort();
  // Every queued message is a whole message line.
  for (const std::string& t : whole.queued) {
    if (t.empty() || (t[0] != '!' && t != "LAN Socket closed unexpectedly\n")) std::abort();
  }
  return 0;
}
