#pragma once

// Stream sockets with the Windows Sockets 1.1 behaviour the gateway relies on, over POSIX
// sockets: blocking calls, no SIGPIPE, interrupted calls resumed, and every failure recorded
// as a Windows Sockets error number (WSA numbering) that last_error() returns, so that the
// gateway's error texts come out as the instrument's users know them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kn::net {

using socket_handle = int;
inline constexpr socket_handle kInvalidSocket = -1;

// Windows Sockets error numbers that callers test for by name.
inline constexpr int kWsaBaseError = 10000;
inline constexpr int kWsaInterrupted = 10004;
inline constexpr int kWsaNotSocket = 10038;
inline constexpr int kWsaTimedOut = 10060;
inline constexpr int kWsaConnectionRefused = 10061;
inline constexpr int kWsaHostNotFound = 11001;
inline constexpr int kWsaTryAgain = 11002;
inline constexpr int kWsaNoRecovery = 11003;
inline constexpr int kWsaNoData = 11004;

// The version word of Windows Sockets 1.1 (major in the low byte).
inline constexpr std::uint16_t kVersion11 = 0x0101;

// Starts the use of sockets, granting `requested` as the only version there is. Returns 0;
// `granted` receives the version. Every successful start is paired with one cleanup().
int startup(std::uint16_t requested, std::uint16_t* granted);
void cleanup();

// The error number of this thread's last failed call (0 when none), and its setter.
int last_error();
void set_last_error(int code);

// Maps an errno value to the WSA numbering; values without a counterpart pass unchanged.
int wsa_error_from_errno(int err);

// Parses an IPv4 address in the forms the classic inet_addr takes (a.b.c.d, a.b.c, a.b, a;
// decimal, octal or hex parts) and nothing else: no blanks, no trailing text. Host byte order.
std::optional<std::uint32_t> parse_dotted(std::string_view text);
std::string format_dotted(std::uint32_t address);

struct host_entry {
  std::string official_name;
  std::uint32_t address = 0;  // the first IPv4 address, host byte order
};

// Looks a name up in the name service (IPv4 only). On failure sets 11001..11004.
std::optional<host_entry> resolve_host(const char* name);

// A TCP or UDP service's port: the services file named by $KN_SERVICES first (when set and
// readable), then the system's services table. Host byte order.
std::optional<std::uint16_t> lookup_service(std::string_view name, std::string_view protocol);

// Looks `name` (or one of its aliases) up in the text of a services file (/etc/services format).
std::optional<std::uint16_t> find_service(std::string_view services_text, std::string_view name,
                                          std::string_view protocol);

// An IPv4 stream socket, or kInvalidSocket.
socket_handle open_stream();

enum class socket_option { dont_linger, keep_alive, no_delay };
// Returns 0 or -1.
int set_option(socket_handle socket, socket_option option, int value);

// Blocking connect to address:port (host byte order). Returns 0 or -1.
int connect_to(socket_handle socket, std::uint32_t address, std::uint16_t port);

// Sends all bytes (a blocking send does not return early). Returns the count or -1.
long send_all(socket_handle socket, const void* data, std::size_t size);

// Receives at most `size` bytes: the count, 0 when the peer closed, -1 on failure.
long receive(socket_handle socket, void* data, std::size_t size);

// Waits until `first` or `second` (either may be kInvalidSocket, not both) is readable, closed
// or failed. timeout_ms < 0 waits without limit. Returns 1 with the ready flags set, 0 when the
// time ran out, -1 on failure (WSAEINTR when interrupt_waits() was called).
int wait_readable(socket_handle first, socket_handle second, bool* first_ready, bool* second_ready,
                  int timeout_ms);

// Ctrl-C for blocking calls. interrupt_waits() makes every wait of the process (wait_readable,
// the wait of an interrupted connect_to) fail at once with WSAEINTR (10004), the ones under way
// and the ones to come, until clear_interrupt(). interrupt_waits() is async-signal-safe: a
// SIGINT handler calls it.
void interrupt_waits() noexcept;
void clear_interrupt() noexcept;
bool interrupted() noexcept;

// Called by wait_readable and by connect_to before they wait, on the waiting thread (never in a
// signal handler): whoever calls interrupt_waits() from a SIGINT handler makes sure there that
// its handler is still in place. One for the process; nullptr removes it.
using wait_hook = void (*)() noexcept;
void set_before_wait(wait_hook hook) noexcept;

// The local address and port of a bound socket, host byte order. Returns 0 or -1.
int local_address(socket_handle socket, std::uint32_t* address, std::uint16_t* port);

// Returns 0 or -1; closing kInvalidSocket is a failure that sets kWsaNotSocket.
int close_socket(socket_handle socket);

}  // namespace kn::net
