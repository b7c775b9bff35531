#pragma once

// The LAN link to the instrument's command shell: a session over two TCP connections (command
// on a port, control on port + 1), command lines answered by text up to the shell's prompt,
// message lines collected in one process-wide queue. Plain C++: the automation classes wrap it.
//
// A text exchange returns what it came to (an `exchange`) and puts each human-readable text into
// the message queue; a failure the layer detects itself queues a text and counts as a failure
// with messages. raise_if_failed() turns a failed exchange into the one gateway_error. Out of
// memory is thrown as std::bad_alloc.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/automation/hresult_error.h"
#include "platform/net/sockets.h"

namespace kn::gateway {

// What a text exchange came to. The reasons of a failure wait in the message queue.
struct exchange {
  bool messages = false;  // at least one message line was seen or queued
  bool failed = false;

  exchange& operator|=(exchange other) noexcept {
    messages |= other.messages;
    failed |= other.failed;
    return *this;
  }
  friend exchange operator|(exchange a, exchange b) noexcept { return a |= b; }
  bool operator==(const exchange&) const = default;
};

// Every failure of the instrument or the transport: E_INVALIDARG with the queued texts, or the
// code and description an upload gives.
class gateway_error : public kn::hresult_error {
 public:
  using kn::hresult_error::hresult_error;
};

// Throws a gateway_error: E_INVALIDARG described by the queued texts, oldest first, without
// separator; the queue is drained.
[[noreturn]] void raise_queued();
// Raises the queued texts when `e` failed; returns whether message lines were seen otherwise.
bool raise_if_failed(exchange e);

inline constexpr std::uint16_t kAnalyzerDefaultPort = 6500;    // service "knorca"
inline constexpr std::uint16_t kRunControlDefaultPort = 6470;  // service "knvega"

// Lines longer than the instrument's 1023-character buffers are kept whole up to this many
// characters; beyond it the rest of the line is dropped (the line is cut), so a runaway line
// costs bounded memory.
inline constexpr std::size_t kMaxLineLength = std::size_t{1} << 20;

// Receives each ordinary reply line, without its line end, with the caller's context. The view
// is valid only during the call. Must not throw.
using line_handler = void (*)(std::string_view line, void* context);

struct gateway_connection {
  gateway_connection() = default;
  // A connection destroyed while open withdraws its peer registration and closes its sockets
  // and log without sending close lines.
  ~gateway_connection();
  gateway_connection(const gateway_connection&) = delete;
  gateway_connection& operator=(const gateway_connection&) = delete;

  std::uint32_t address = 0;  // instrument, host byte order
  std::uint16_t port = 0;     // command connection; control is port + 1
  kn::net::socket_handle command_socket = kn::net::kInvalidSocket;
  kn::net::socket_handle control_socket = kn::net::kInvalidSocket;
  std::uint8_t mode_non_zero = 0;
  std::uint8_t analyzer_session = 0;
  std::string host_name;  // official name, or the dotted address as given
  std::FILE* debug_log = nullptr;

  bool sockets_started = false;  // one kn::net::cleanup per successful startup
  int reply_timeout_ms = 0;      // from $KN_REPLY_TIMEOUT_MS at open; 0 waits forever
  bool single_byte = false;      // from $KN_CODEPAGE=1252 at open: commands go out as Windows-1252
};

// Opens a session: mode 0 (lock handshake for a run-control session, nothing for an analyzer
// session), 1 (start line), 2 ("-e"), 3 ("-a"). On failure every socket it made is closed, the
// debug log is closed and the reason is queued.
exchange open_session(gateway_connection& connection, const char* host, int mode,
                      bool analyzer_session, std::uint16_t default_port);

// Sends the close lines (when the session is still connected), withdraws the peer registration,
// closes the log and both sockets. Texts queued by the close lines are discarded: the session is
// over and they would only mislead the next failure's description. Safe to call twice.
void close_session(gateway_connection& connection, bool release) noexcept;

// Sends one command line (a line feed is appended when missing) and reads its reply up to the
// prompt, passing each ordinary line to `handler` when given. Whatever an earlier reply left
// unread is dropped first (see detail::drop_unread). An empty line fails at once.
exchange send_line(gateway_connection& connection, std::string_view line, line_handler handler,
                   void* context, bool keep_hash);

// Reads a text reply up to the prompt, which ends the bytes received so far; `initial` (may be
// empty) is processed first as if it had been received. With `keep_hash` clear a '#' starts a
// comment running to the end of the line.
exchange read_reply(gateway_connection& connection, line_handler handler, void* context,
                    std::string_view initial, bool keep_hash);

// Drains the message lines waiting on the control connection. A line that has begun is read
// to its end before returning. When the connection's transport fails (end of stream, a receive
// error) the failure is queued and the control connection closed; the session goes on.
exchange read_control(gateway_connection& connection);

// Registers the session in its peer slot and sends the reg_rc line to the analyzer session
// when both kinds of session are open.
exchange register_session(gateway_connection& connection);

// Text for this thread's current Windows Sockets error code; valid until the next call on the
// same thread.
const char* winsock_text() noexcept;

// The process-wide message queue. Queuing a text is a failure when the text contains "ERROR".
exchange queue_message(std::string_view text);
std::optional<std::string> pop_message() noexcept;
void clear_messages() noexcept;
// Pops every queued text, oldest first, and concatenates them without separator.
std::string collect_messages();

// The command port of a session kind: the "knorca" (analyzer) or "knvega" service on tcp, else
// `default_port`.
std::uint16_t session_port(bool analyzer_session, std::uint16_t default_port);

// Whether the analyzer or the run-control peer slot holds a registration.
bool peer_registered(bool analyzer_session) noexcept;

namespace detail {

// Outcome of one receive on the command connection.
enum class received { data, closed, error, timed_out };

// Receives up to `size` bytes from the command connection, waiting at most the reply time-out.
received receive_command(gateway_connection& connection, void* data, std::size_t size, long* count);

// Fails a command whose reply did not come in time: queues the text, closes both sockets
// (the reply stream is no longer in step) and returns a failure.
exchange fail_timed_out(gateway_connection& connection);

// The text fail_timed_out queues.
std::string timed_out_text(const gateway_connection& connection);

// After a wait that interrupt_waits() ended: closes both sockets (the reply's rest would come
// after the next command), keeping WSAEINTR as the last error. Does nothing after other failures.
void drop_if_interrupted(gateway_connection& connection);

// Closes both sockets without close lines, withdrawing a registration that names them.
void drop_sockets(gateway_connection& connection);

void write_debug_log(gateway_connection& connection, std::string_view line);

// Drops, without waiting, whatever has arrived on the command connection and was not read (the
// rest of a reply that ended early), writing it to the debug log; runs before every command so
// that one odd reply can never shift the replies of later commands.
void drop_unread(gateway_connection& connection);

}  // namespace detail

}  // namespace kn::gateway
