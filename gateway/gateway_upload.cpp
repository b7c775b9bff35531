#include "gateway/gateway_upload.h"

#include <cstring>

namespace kn::gateway {
namespace {

namespace net = kn::net;
using detail::Receive;

constexpr std::size_t kScratch = 128;          // dropped records pass through this much at a time
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;  // array sizes of the automation layer are 32-bit
constexpr std::uint64_t kListerBytesPerState = 100;

UploadResult described(UploadStatus status, std::string description) {
  return {status, true, std::move(description)};
}

UploadResult from_queue() {
  return described(UploadStatus::InvalidArgument, gw_collect_messages());
}

unsigned queue_failure(std::string text) {
  return gw_message_push(text) | GW_FAILED;
}

unsigned queue_recv_failure(GatewayConnection& c, Receive outcome, const char* closedText) {
  switch (outcome) {
    case Receive::Closed:
      return queue_failure(closedText);
    case Receive::TimedOut:
      return detail::fail_timed_out(c);
    default:
      return queue_failure(std::string("LAN Socket recv failed: ") + gw_winsock_text() + "\n");
  }
}

// Receives `count` bytes into `data`; on failure queues the text and returns the result bits.
unsigned receive_all(GatewayConnection& c, unsigned char* data, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    long n = 0;
    const Receive outcome = detail::receive_command(c, data + got, count - got, &n);
    if (outcome != Receive::Data)
      return queue_recv_failure(c, outcome, "LAN Socket closed unexpectedly\n");
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

unsigned discard(GatewayConnection& c, std::size_t count) {
  unsigned char scratch[kScratch];
  while (count > 0) {
    const std::size_t step = count < kScratch ? count : kScratch;
    if (unsigned r = receive_all(c, scratch, step)) return r;
    count -= step;
  }
  return 0;
}

UploadResult module_data(GatewayConnection& c, std::string_view command,
                         UploadDestination& destination, std::uint32_t* numStates,
                         std::uint32_t* bytesPerState) {
  if (command.empty())
    return described(UploadStatus::InvalidArgument, "Empty data command: nothing was sent");
  std::string line(command);
  if (line.find('\n') == std::string::npos) line += '\n';
  detail::write_debug_log(c, line);
  if (net::send_all(c.commandSocket, line.data(), line.size()) < 0)
    return described(UploadStatus::InvalidArgument,
                     std::string("LAN communication failed: ") + gw_winsock_text());

  unsigned char header[8];
  long got = 0;
  switch (detail::receive_command(c, header, 4, &got)) {
    case Receive::Data:
      break;
    case Receive::Closed:
      return described(UploadStatus::Failed, "LAN Socket closed unexpectedly");
    case Receive::Error:
      return described(UploadStatus::InvalidArgument,
                       std::string("LAN communication failed: ") + gw_winsock_text());
    case Receive::TimedOut: {
      std::string text = detail::timed_out_text(c);
      detail::drop_sockets(c);
      text.pop_back();
      return described(UploadStatus::Failed, std::move(text));
    }
  }
  if (header[0] == '!') {
    // A refusal in text form, whatever its message lines say.
    gw_read_reply(
        c, nullptr, nullptr,
        std::string_view(reinterpret_cast<const char*>(header), static_cast<std::size_t>(got)),
        false);
    return from_queue();
  }
  if (got < 4) {
    UploadResult r = gw_read_exact(c, static_cast<std::size_t>(4 - got), header + got);
    if (r.status != UploadStatus::Ok) return r;
  }
  if (UploadResult r = gw_read_exact(c, 4, header + 4); r.status != UploadStatus::Ok) return r;
  const std::uint32_t n = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                          (std::uint32_t{header[2]} << 8) | header[3];
  const std::uint32_t b = (std::uint32_t{header[4]} << 24) | (std::uint32_t{header[5]} << 16) |
                          (std::uint32_t{header[6]} << 8) | header[7];
  *numStates = n;
  *bytesPerState = b;

  const std::uint64_t size = std::uint64_t{n} * b;
  if (size > kMax32) {
    detail::drop_sockets(c);
    return described(UploadStatus::Failed,
                     "Module data block of " + std::to_string(n) + " states of " +
                         std::to_string(b) +
                         " bytes is larger than 4 GiB and was refused; connection closed");
  }
  unsigned char* data = nullptr;
  if (!destination.allocate(static_cast<std::size_t>(size), &data)) {
    detail::drop_sockets(c);
    return {UploadStatus::OutOfMemory, false, {}};
  }
  if (UploadResult r = gw_read_exact(c, static_cast<std::size_t>(size), data);
      r.status != UploadStatus::Ok)
    return r;
  if (gw_read_reply(c, nullptr, nullptr, {}, false) & GW_FAILED) return from_queue();
  return {};
}

unsigned upload_records(GatewayConnection& c, std::string_view line, unsigned char* destination,
                        std::size_t capacity, bool keepLengths, std::uint32_t* recordsStored,
                        std::size_t* bytesStored) {
  *recordsStored = 0;
  *bytesStored = 0;
  bool fits = true;
  if (net::send_all(c.commandSocket, line.data(), line.size()) < 0)
    return queue_failure(std::string("LAN Socket send failed: ") + gw_winsock_text() + "\n");

  for (bool first = true;; first = false) {
    unsigned char header[2];
    long got = 0;
    Receive outcome = detail::receive_command(c, header, 2, &got);
    if (outcome != Receive::Data)
      return queue_recv_failure(c, outcome, "Socket closed unexpectedly\n");
    if (got == 1) {
      outcome = detail::receive_command(c, header + 1, 1, &got);
      if (outcome != Receive::Data)
        return queue_recv_failure(c, outcome, "LAN Socket closed unexpectedly\n");
    }
    if (first && header[0] == '!') {
      return gw_read_reply(c, nullptr, nullptr,
                           std::string_view(reinterpret_cast<const char*>(header), 2), false) |
             GW_FAILED;
    }
    const std::size_t length = std::size_t{header[0]} * 256 + header[1];
    if (length == 0) return gw_read_reply(c, nullptr, nullptr, {}, false);

    const std::size_t needed = keepLengths ? length + 2 : length;
    if (fits && needed <= capacity - *bytesStored) {
      if (keepLengths) {
        std::memcpy(destination + *bytesStored, header, 2);
        *bytesStored += 2;
      }
      if (unsigned r = receive_all(c, destination + *bytesStored, length)) return r;
      *bytesStored += length;
      ++*recordsStored;
    } else {
      // Once one record is dropped all later ones are: the stored records stay the first ones.
      fits = false;
      if (unsigned r = discard(c, length)) return r;
    }
  }
}

}  // namespace

UploadResult gw_read_exact(GatewayConnection& c, std::size_t count,
                           unsigned char* destination) noexcept {
  try {
    std::size_t got = 0;
    while (got < count) {
      long n = 0;
      switch (detail::receive_command(c, destination + got, count - got, &n)) {
        case Receive::Data:
          got += static_cast<std::size_t>(n);
          break;
        case Receive::Closed:
          return described(UploadStatus::Failed, "LAN Socket closed unexpectedly");
        case Receive::Error:
          return described(UploadStatus::Failed,
                           std::string("LAN communication failed: ") + gw_winsock_text());
        case Receive::TimedOut: {
          std::string text = detail::timed_out_text(c);
          detail::drop_sockets(c);
          text.pop_back();
          return described(UploadStatus::Failed, std::move(text));
        }
      }
    }
    return {};
  } catch (...) {
    return {UploadStatus::OutOfMemory, false, {}};
  }
}

unsigned gw_upload_records(GatewayConnection& c, std::string_view line, unsigned char* destination,
                           std::size_t capacity, bool keepLengths, std::uint32_t* recordsStored,
                           std::size_t* bytesStored) noexcept {
  try {
    return upload_records(c, line, destination, capacity, keepLengths, recordsStored, bytesStored);
  } catch (...) {
    return gw_message_push("Out of memory during an upload\n") | GW_FAILED;
  }
}

UploadResult gw_get_lister_data(GatewayConnection& c, std::int32_t startState,
                                std::int32_t endState, UploadDestination& destination,
                                std::uint32_t* numStatesReturned) noexcept {
  try {
    *numStatesReturned = 0;
    if (endState < startState) return {UploadStatus::InvalidArgument, false, {}};
    const std::uint64_t states =
        static_cast<std::uint64_t>(std::int64_t{endState} - startState) + 1;
    const std::uint64_t capacity = states * kListerBytesPerState;
    if (capacity > kMax32) {
      return described(UploadStatus::InvalidArgument,
                       "Lister request of " + std::to_string(states) +
                           " states needs more than 4 GiB and was refused");
    }
    unsigned char* data = nullptr;
    if (!destination.allocate(static_cast<std::size_t>(capacity), &data))
      return {UploadStatus::OutOfMemory, false, {}};

    unsigned result;
    std::uint32_t records = 0;
    std::size_t bytes = 0;
    if (!c.analyzerSession) {
      result = queue_failure("Trace upload is illegal for a run control connection.");
    } else {
      const std::string line =
          "tlist -b " + std::to_string(startState) + ".." + std::to_string(endState) + "\n";
      result = gw_upload_records(c, line, data, static_cast<std::size_t>(capacity), true, &records,
                                 &bytes);
    }
    // Unlike a text command, a message line of any kind fails an upload.
    if (result & (GW_MESSAGES | GW_FAILED)) return from_queue();
    *numStatesReturned = records;
    if (bytes < capacity) destination.shrink(bytes);
    return {};
  } catch (...) {
    return {UploadStatus::OutOfMemory, false, {}};
  }
}

UploadResult gw_get_module_data(GatewayConnection& c, std::string_view command,
                                UploadDestination& destination, std::uint32_t* numStates,
                                std::uint32_t* bytesPerState) noexcept {
  try {
    *numStates = 0;
    *bytesPerState = 0;
    return module_data(c, command, destination, numStates, bytesPerState);
  } catch (...) {
    return {UploadStatus::OutOfMemory, false, {}};
  }
}

}  // namespace kn::gateway
