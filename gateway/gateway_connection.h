#pragma once

// The LAN link to the instrument's command shell: a session over two TCP connections (command
// on a port, control on port + 1), command lines answered by text up to the shell's prompt,
// message lines collected in one process-wide queue. Plain C++: the automation classes wrap it.
//
// Every operation returns result bits (GW_MESSAGES, GW_FAILED) and puts each human-readable
// text into the MessageQueue; a failure the layer detects itself queues a text and returns 3.
// Operations never throw.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/sockets.h"

namespace kn::gateway {

inline constexpr unsigned GW_MESSAGES = 1;  // at least one message line was seen or queued
inline constexpr unsigned GW_FAILED = 2;    // the operation failed

inline constexpr std::uint16_t kAnalyzerDefaultPort = 6500;    // service "knorca"
inline constexpr std::uint16_t kRunControlDefaultPort = 6470;  // service "knvega"

// Lines longer than the instrument's 1023-character buffers are kept whole up to this many
// characters; beyond it the rest of the line is dropped (the line is cut), so a runaway line
// costs bounded memory.
inline constexpr std::size_t kMaxLineLength = std::size_t{1} << 20;

// Receives each ordinary reply line, without its line end, with the caller's context. The view
// is valid only during the call. Must not throw.
using LineHandler = void (*)(std::string_view line, void* context);

struct GatewayConnection {
  GatewayConnection() = default;
  // A connection destroyed while open withdraws its peer registration and closes its sockets
  // and log without sending close lines.
  ~GatewayConnection();
  GatewayConnection(const GatewayConnection&) = delete;
  GatewayConnection& operator=(const GatewayConnection&) = delete;

  std::uint32_t address = 0;  // instrument, host byte order
  std::uint16_t port = 0;     // command connection; control is port + 1
  kn::net::Socket commandSocket = kn::net::kInvalidSocket;
  kn::net::Socket controlSocket = kn::net::kInvalidSocket;
  std::uint8_t modeNonZero = 0;
  std::uint8_t analyzerSession = 0;
  std::string hostName;  // official name, or the dotted address as given
  std::FILE* debugLog = nullptr;

  bool socketsStarted = false;  // one kn::net::cleanup per successful startup
  int replyTimeoutMs = 0;       // from $KN_REPLY_TIMEOUT_MS at open; 0 waits forever
  // Bytes that arrived after a reply's prompt: the start of whatever the instrument sends next,
  // so a reply parses the same however the network cut it.
  std::string pending;
};

// Opens a session: mode 0 (lock handshake for a run-control session, nothing for an analyzer
// session), 1 (start line), 2 ("-e"), 3 ("-a"). On failure every socket it made is closed, the
// debug log is closed and the reason is queued.
unsigned gw_open(GatewayConnection& connection, const char* host, int mode, bool analyzerSession,
                 std::uint16_t defaultPort) noexcept;

// Sends the close lines (when the session is still connected), withdraws the peer registration,
// closes the log and both sockets. Texts queued by the close lines are discarded: the session is
// over and they would only mislead the next failure's description. Safe to call twice.
void gw_close(GatewayConnection& connection, bool release) noexcept;

// Sends one command line (a line feed is appended when missing) and reads its reply up to the
// prompt, passing each ordinary line to `handler` when given. An empty line fails at once.
unsigned gw_send_line(GatewayConnection& connection, std::string_view line, LineHandler handler,
                      void* context, bool keepHash) noexcept;

// Reads a text reply up to the prompt; `initial` (may be empty) is processed first as if it had
// been received. With `keepHash` clear a '#' starts a comment running to the end of the line.
unsigned gw_read_reply(GatewayConnection& connection, LineHandler handler, void* context,
                       std::string_view initial, bool keepHash) noexcept;

// Drains the message lines waiting on the control connection. A line that has begun is read
// to its end before returning.
unsigned gw_read_control(GatewayConnection& connection) noexcept;

// Registers the session in its peer slot and sends the reg_rc line to the analyzer session
// when both kinds of session are open.
unsigned gw_register_session(GatewayConnection& connection) noexcept;

// Text for this thread's current Windows Sockets error code; valid until the next call on the
// same thread.
const char* gw_winsock_text() noexcept;

// The process-wide message queue. push returns 3 when the text contains "ERROR", else 1, and 2
// when it could not be stored.
unsigned gw_message_push(std::string_view text) noexcept;
std::optional<std::string> gw_message_pop() noexcept;
void gw_message_clear() noexcept;
// Pops every queued text, oldest first, and concatenates them without separator.
std::string gw_collect_messages();

// The command port of a session kind: the "knorca" (analyzer) or "knvega" service on tcp, else
// `defaultPort`.
std::uint16_t gw_session_port(bool analyzerSession, std::uint16_t defaultPort);

// Whether the analyzer or the run-control peer slot holds a registration.
bool gw_peer_registered(bool analyzerSession) noexcept;

namespace detail {

// Outcome of one receive on the command connection (pending bytes first).
enum class Receive { Data, Closed, Error, TimedOut };

// Receives up to `size` bytes from the command connection, waiting at most the reply time-out.
Receive receive_command(GatewayConnection& connection, void* data, std::size_t size, long* count);

// Fails a command whose reply did not come in time: queues the text, closes both sockets
// (the reply stream is no longer in step) and returns 3.
unsigned fail_timed_out(GatewayConnection& connection);

// The text fail_timed_out queues.
std::string timed_out_text(const GatewayConnection& connection);

// Closes both sockets without close lines, withdrawing a registration that names them.
void drop_sockets(GatewayConnection& connection);

void write_debug_log(GatewayConnection& connection, std::string_view line);

}  // namespace detail

}  // namespace kn::gateway
