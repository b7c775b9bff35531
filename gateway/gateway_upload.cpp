/*
 * Receives binary uploads on the command connection: a lister stream of length-prefixed records,
 * and a module data block with an 8-byte count header. Each is written straight into memory that
 * the caller's upload_destination provides, and each is followed by a text reply read through
 * read_reply. There are two failure styles. upload_records and its helpers queue message text and
 * return a failed exchange, which get_lister_data then raises. read_exact and get_module_data
 * throw at once through fail and fail_transport. Both entry points call drop_unread before
 * sending.
 */
#include "gateway/gateway_upload.h"

#include <cstring>
#include <string>

namespace kn::gateway {
namespace {

namespace net = kn::net;
using detail::received;

// A 300-byte dropped record passes through this buffer as reads of 128, 128 and 44 bytes.
constexpr std::size_t kScratch = 128;          // dropped records pass through this much at a time
// Sizes above this are refused, so the later casts of capacity and size to std::size_t never
// truncate.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;  // array sizes of the automation layer are 32-bit
constexpr std::uint64_t kListerBytesPerState = 100;

[[noreturn]] void fail(HRESULT hr, std::string description) {
  throw gateway_error(hr, std::move(description));
}

// A transport failure amid binary data, described directly.
[[noreturn]] void fail_transport(gateway_connection& c, received outcome, HRESULT error_code) {
  // Every case throws through fail, so no case falls into the next one even without a break.
  switch (outcome) {
    case received::closed:
      fail(E_FAIL, "LAN Socket closed unexpectedly");
    // The timeout text is fetched before the sockets are dropped. Its last character is then
    // removed, because the direct descriptions in this file end without the newline that queued
    // texts carry.
    case received::timed_out: {
      std::string text = detail::timed_out_text(c);
      detail::drop_sockets(c);
      text.pop_back();
      fail(E_FAIL, std::move(text));
    }
    default:
      fail(error_code, std::string("LAN communication failed: ") + winsock_text());
  }
}

exchange queue_failure(std::string text) {
  return queue_message(text) | exchange{.failed = true};
}

exchange queue_recv_failure(gateway_connection& c, received outcome, const char* closed_text) {
  switch (outcome) {
    case received::closed:
      return queue_failure(closed_text);
    case received::timed_out:
      return detail::fail_timed_out(c);
    default:
      return queue_failure(std::string("LAN Socket recv failed: ") + winsock_text() + "\n");
  }
}

// Receives `count` bytes into `data`; on failure queues the text and returns the failure.
exchange receive_all(gateway_connection& c, unsigned char* data, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    long n = 0;
    // receive_command may deliver fewer bytes than asked for. The loop asks again for the rest, at
    // data + got.
    const received outcome = detail::receive_command(c, data + got, count - got, &n);
    if (outcome != received::data)
      return queue_recv_failure(c, outcome, "LAN Socket closed unexpectedly\n");
    got += static_cast<std::size_t>(n);
  }
  return {};
}

exchange discard(gateway_connection& c, std::size_t count) {
  unsigned char scratch[kScratch];
  while (count > 0) {
    const std::size_t step = count < kScratch ? count : kScratch;
    if (exchange r = receive_all(c, scratch, step); r.failed) return r;
    count -= step;
  }
  return {};
}

}  // namespace

exchange upload_records(gateway_connection& c, std::string_view line, unsigned char* destination,
                        std::size_t capacity, bool keep_lengths, std::uint32_t* records_stored,
                        std::size_t* bytes_stored) {
  *records_stored = 0;
  *bytes_stored = 0;
  bool fits = true;
  detail::drop_unread(c);
  if (net::send_all(c.command_socket, line.data(), line.size()) < 0)
    return queue_failure(std::string("LAN Socket send failed: ") + winsock_text() + "\n");

  for (bool first = true;; first = false) {
    unsigned char header[2];
    long got = 0;
    received outcome = detail::receive_command(c, header, 2, &got);
    if (outcome != received::data)
      return queue_recv_failure(c, outcome, "Socket closed unexpectedly\n");
    // A two-byte header can arrive split. One retry is enough because at most one byte is still
    // missing.
    if (got == 1) {
      outcome = detail::receive_command(c, header + 1, 1, &got);
      if (outcome != received::data)
        return queue_recv_failure(c, outcome, "LAN Socket closed unexpectedly\n");
    }
    // The two header bytes are handed to read_reply as the start of the text reply. The exchange
    // is then forced to failed, whatever read_reply finds.
    if (first && header[0] == '!') {
      return read_reply(c, nullptr, nullptr,
                        std::string_view(reinterpret_cast<const char*>(header), 2), false) |
             exchange{.failed = true};
    }
    // The length is big-endian: bytes 0x01 0x2C give 1 × 256 + 44 = 300, and the largest possible
    // length is 65535.
    const std::size_t length = std::size_t{header[0]} * 256 + header[1];
    if (length == 0) return read_reply(c, nullptr, nullptr, {}, false);

    const std::size_t needed = keep_lengths ? length + 2 : length;
    // bytes_stored never exceeds capacity, so the subtraction cannot wrap. For example, capacity
    // 1600 with 1400 stored leaves room for a need of up to 200.
    if (fits && needed <= capacity - *bytes_stored) {
      if (keep_lengths) {
        std::memcpy(destination + *bytes_stored, header, 2);
        *bytes_stored += 2;
      }
      if (exchange r = receive_all(c, destination + *bytes_stored, length); r.failed) return r;
      *bytes_stored += length;
      ++*records_stored;
    } else {
      // Once one record is dropped all later ones are: the stored records stay the first ones.
      fits = false;
      if (exchange r = discard(c, length); r.failed) return r;
    }
  }
}

void read_exact(gateway_connection& c, std::size_t count, unsigned char* destination) {
  std::size_t got = 0;
  while (got < count) {
    long n = 0;
    const received outcome = detail::receive_command(c, destination + got, count - got, &n);
    if (outcome != received::data) fail_transport(c, outcome, E_FAIL);
    got += static_cast<std::size_t>(n);
  }
}

void get_lister_data(gateway_connection& c, std::int32_t start_state, std::int32_t end_state,
                     upload_destination& destination, std::uint32_t* num_states_returned) {
  *num_states_returned = 0;
  if (end_state < start_state) throw kn::hresult_error::bare(E_INVALIDARG);
  // The count is computed in 64 bits. The full range -2147483648..2147483647 gives 4294967296
  // states, which 32-bit arithmetic could not hold.
  const std::uint64_t states =
      static_cast<std::uint64_t>(std::int64_t{end_state} - start_state) + 1;
  const std::uint64_t capacity = states * kListerBytesPerState;
  // The cutoff is 42949672 states, which need 4294967200 bytes. One more state needs 4294967300
  // bytes and is refused.
  if (capacity > kMax32) {
    fail(E_INVALIDARG, "Lister request of " + std::to_string(states) +
                           " states needs more than 4 GiB and was refused");
  }
  unsigned char* data = nullptr;
  if (!destination.allocate(static_cast<std::size_t>(capacity), &data))
    throw kn::hresult_error::bare(E_OUTOFMEMORY);

  exchange result;
  std::uint32_t records = 0;
  std::size_t bytes = 0;
  if (!c.analyzer_session) {
    result = queue_failure("Trace upload is illegal for a run control connection.");
  } else {
    const std::string line =
        "tlist -b " + std::to_string(start_state) + ".." + std::to_string(end_state) + "\n";
    result =
        upload_records(c, line, data, static_cast<std::size_t>(capacity), true, &records, &bytes);
  }
  // Unlike a text command, a message line of any kind fails an upload.
  if (result.messages || result.failed) raise_queued();
  *num_states_returned = records;
  if (bytes < capacity) destination.shrink(bytes);
}

void get_module_data(gateway_connection& c, std::string_view command,
                     upload_destination& destination, std::uint32_t* num_states,
                     std::uint32_t* bytes_per_state) {
  *num_states = 0;
  *bytes_per_state = 0;
  if (command.empty()) fail(E_INVALIDARG, "Empty data command: nothing was sent");
  std::string line(command);
  // A newline is appended only when the command contains none. A command with '\n' anywhere in it
  // is sent unchanged.
  if (line.find('\n') == std::string::npos) line += '\n';
  detail::drop_unread(c);
  detail::write_debug_log(c, line);
  if (net::send_all(c.command_socket, line.data(), line.size()) < 0)
    fail(E_INVALIDARG, std::string("LAN communication failed: ") + winsock_text());

  unsigned char header[8];
  long got = 0;
  if (const received outcome = detail::receive_command(c, header, 4, &got);
      outcome != received::data)
    fail_transport(c, outcome, E_INVALIDARG);
  if (header[0] == '!') {
    // A refusal in text form, whatever its message lines say.
    read_reply(
        c, nullptr, nullptr,
        std::string_view(reinterpret_cast<const char*>(header), static_cast<std::size_t>(got)),
        false);
    raise_queued();
  }
  // First completes the four count bytes if the first receive returned fewer, then reads the four
  // bytes of B.
  if (got < 4) read_exact(c, static_cast<std::size_t>(4 - got), header + got);
  read_exact(c, 4, header + 4);
  const std::uint32_t n = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                          (std::uint32_t{header[2]} << 8) | header[3];
  const std::uint32_t b = (std::uint32_t{header[4]} << 24) | (std::uint32_t{header[5]} << 16) |
                          (std::uint32_t{header[6]} << 8) | header[7];
  *num_states = n;
  *bytes_per_state = b;

  // Each factor is below 2^32, so the 64-bit product cannot wrap. For example, 500 states of 16
  // bytes give 8000.
  const std::uint64_t size = std::uint64_t{n} * b;
  if (size > kMax32) {
    detail::drop_sockets(c);
    fail(E_FAIL, "Module data block of " + std::to_string(n) + " states of " + std::to_string(b) +
                     " bytes is larger than 4 GiB and was refused; connection closed");
  }
  unsigned char* data = nullptr;
  if (!destination.allocate(static_cast<std::size_t>(size), &data)) {
    detail::drop_sockets(c);
    throw kn::hresult_error::bare(E_OUTOFMEMORY);
  }
  read_exact(c, static_cast<std::size_t>(size), data);
  // Only a failed trailing reply raises here. Message lines alone do not, unlike in
  // get_lister_data.
  if (read_reply(c, nullptr, nullptr, {}, false).failed) raise_queued();
}

}  // namespace kn::gateway
