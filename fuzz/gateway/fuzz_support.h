#pragma once

// Feeding fuzz input to the gateway through real sockets, in chunks the input chooses.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kn::fuzz {

// A small deterministic generator of chunk lengths, seeded from the input.
struct Chunker {
  std::uint64_t state;
  std::size_t next(std::size_t limit) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return 1 + static_cast<std::size_t>((state >> 33) % limit);
  }
};

// Both ends of a socket pair holding the data; `reader` sees the peer close after it.
struct Feed {
  int reader = -1;
  int writer = -1;  // stays open so that the reader's own sends succeed; close it when done
};

// With `packets`, each chunk (at most `maxChunk` bytes, which must not exceed the smallest
// receive the reader makes) arrives as one receive: a sequenced-packet pair keeps every write
// a record of its own. Otherwise a stream pair, where the reader's requests cut the data.
inline Feed feed(std::string_view data, std::uint64_t seed, std::size_t maxChunk, bool packets) {
  int pair[2];
  if (::socketpair(AF_UNIX, (packets ? SOCK_SEQPACKET : SOCK_STREAM) | SOCK_CLOEXEC, 0, pair) != 0)
    return {};
  const int big = 4 << 20;
  ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  Chunker chunker{seed};
  while (!data.empty()) {
    const std::size_t n = std::min(data.size(), chunker.next(maxChunk));
    if (::send(pair[1], data.data(), n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
    data.remove_prefix(n);
  }
  ::shutdown(pair[1], SHUT_WR);
  return {pair[0], pair[1]};
}

}  // namespace kn::fuzz
