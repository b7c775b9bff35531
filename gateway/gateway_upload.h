#pragma once

// Binary uploads on the command connection: the module data block (8-byte big-endian header
// N, B, then N x B row bytes) and the lister record stream (2-byte big-endian lengths, ended by
// a zero length); each is followed by an ordinary text reply up to the prompt.
//
// The bytes are received straight into the caller's destination (the automation layer hands
// out its array's memory there), never through an intermediate copy.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gateway/gateway_connection.h"

namespace kn::gateway {

// Where an upload's bytes go. allocate() is called at most once, before any byte is received;
// shrink() at most once, at the end, after which the data is not touched again.
class upload_destination {
 public:
  // Provides `size` writable bytes in `data` (any value when size is 0); false when it cannot.
  virtual bool allocate(std::size_t size, unsigned char** data) = 0;
  // Keeps only the first `size` bytes.
  virtual void shrink(std::size_t size) = 0;

 protected:
  ~upload_destination() = default;
};

// Failures throw a gateway_error with the automation layer's HRESULT: E_INVALIDARG for a
// refusal or failure of the exchange, E_FAIL for a transport failure amid binary data; a bare
// E_INVALIDARG or E_OUTOFMEMORY (no description) for a refused request or unavailable memory.

// Receives exactly `count` bytes into `destination`. Failures are described directly ("LAN
// communication failed: " + Winsock text, "LAN Socket closed unexpectedly") with E_FAIL; the
// message queue is left as it is.
void read_exact(gateway_connection& connection, std::size_t count, unsigned char* destination);

// Sends `line` as given and reads a record stream into `destination` (at most `capacity`
// bytes), each stored record preceded by its 2-byte length when `keep_lengths` is set. Only the
// first records are stored: from the first that does not fit on, records are read and dropped.
// Then reads the trailing reply. An answer beginning with '!' is a refusal (a failed exchange).
// `records_stored` and `bytes_stored` hold what was stored, also on failure.
exchange upload_records(gateway_connection& connection, std::string_view line,
                        unsigned char* destination, std::size_t capacity, bool keep_lengths,
                        std::uint32_t* records_stored, std::size_t* bytes_stored);

// The body of GetListerData: asks for states start_state..end_state ("tlist -b A..B") with a
// capacity of 100 bytes per state (upload_records, keeping the lengths). A message line of any
// kind fails the upload. On success `num_states_returned` holds the records stored and the
// destination is shrunk to the bytes stored. A request whose capacity does not fit 32 bits is
// refused before anything is sent.
void get_lister_data(gateway_connection& connection, std::int32_t start_state,
                     std::int32_t end_state, upload_destination& destination,
                     std::uint32_t* num_states_returned);

// The body of GetModuleData: sends a data command and receives one block of N rows of B bytes.
// `num_states` and `bytes_per_state` are set once the header is in. An empty command is refused
// before anything is sent. A block whose size does not fit 32 bits, or whose memory cannot be
// had, is refused and the connection closed, since its bytes would otherwise be read as the
// next reply.
void get_module_data(gateway_connection& connection, std::string_view command,
                     upload_destination& destination, std::uint32_t* num_states,
                     std::uint32_t* bytes_per_state);

}  // namespace kn::gateway
