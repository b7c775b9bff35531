#pragma once

// Binary uploads on the command connection: the module data block (8-byte big-endian header
// N, B, then N x B row bytes) and the lister record stream (2-byte big-endian lengths, ended by
// a zero length); each is followed by an ordinary text reply up to the prompt.
//
// The bytes are received straight into the caller's destination (the automation layer hands
// out its array's memory there), never through an intermediate copy.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/gateway_connection.h"

namespace kn::gateway {

// The automation layer's HRESULTs: S_OK, E_INVALIDARG, E_FAIL, E_OUTOFMEMORY.
enum class UploadStatus { Ok, InvalidArgument, Failed, OutOfMemory };

struct UploadResult {
  UploadStatus status = UploadStatus::Ok;
  bool hasDescription = false;  // when set, `description` is the error's description
  std::string description;
};

// Where an upload's bytes go. allocate() is called at most once, before any byte is received;
// shrink() at most once, at the end, after which the data is not touched again.
class UploadDestination {
 public:
  // Provides `size` writable bytes in `data` (any value when size is 0); false when it cannot.
  virtual bool allocate(std::size_t size, unsigned char** data) = 0;
  // Keeps only the first `size` bytes.
  virtual void shrink(std::size_t size) = 0;

 protected:
  ~UploadDestination() = default;
};

// Receives exactly `count` bytes into `destination`. Failures are described directly ("LAN
// communication failed: " + Winsock text, "LAN Socket closed unexpectedly") with E_FAIL; the
// message queue is left as it is.
UploadResult gw_read_exact(GatewayConnection& connection, std::size_t count,
                           unsigned char* destination) noexcept;

// Sends `line` as given and reads a record stream into `destination` (at most `capacity`
// bytes), each stored record preceded by its 2-byte length when `keepLengths` is set. Only the
// first records are stored: from the first that does not fit on, records are read and dropped.
// Then reads the trailing reply. An answer beginning with '!' is a refusal (result has
// GW_FAILED). `recordsStored` and `bytesStored` hold what was stored, also on failure.
unsigned gw_upload_records(GatewayConnection& connection, std::string_view line,
                           unsigned char* destination, std::size_t capacity, bool keepLengths,
                           std::uint32_t* recordsStored, std::size_t* bytesStored) noexcept;

// The body of GetListerData: asks for states startState..endState ("tlist -b A..B") with a
// capacity of 100 bytes per state. A message line of any kind fails the upload. On success
// `numStatesReturned` holds the records stored and the destination is shrunk to the bytes
// stored. A request whose capacity does not fit 32 bits is refused before anything is sent.
UploadResult gw_get_lister_data(GatewayConnection& connection, std::int32_t startState,
                                std::int32_t endState, UploadDestination& destination,
                                std::uint32_t* numStatesReturned) noexcept;

// The body of GetModuleData: sends a data command and receives one block of N rows of B bytes.
// `numStates` and `bytesPerState` are set once the header is in. An empty command is refused
// before anything is sent. A block whose size does not fit 32 bits, or whose memory cannot be
// had, is refused and the connection closed, since its bytes would otherwise be read as the
// next reply.
UploadResult gw_get_module_data(GatewayConnection& connection, std::string_view command,
                                UploadDestination& destination, std::uint32_t* numStates,
                                std::uint32_t* bytesPerState) noexcept;

}  // namespace kn::gateway
