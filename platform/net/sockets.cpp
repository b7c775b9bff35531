/*
 * Provides a Winsock-style socket layer on top of POSIX calls. Functions return 0 or a count on
 * success, or -1 on failure, and store a Winsock-style code in a per-thread slot that last_error
 * reads. A process-wide eventfd works as an interrupt flag. interrupt_waits raises it; connect_to
 * checks it before connecting and while an interrupted connect finishes, and wait_readable polls
 * it beside the sockets; it stays raised until clear_interrupt reads it. A hook installed with
 * set_before_wait runs just before those waits. Name lookup and address parsing handle IPv4 only.
 */
#include "platform/net/sockets.h"

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kn::net {
namespace {

// Holds the code that last_error returns. Because it is thread_local, a failure on one thread
// never changes what another thread reads.
thread_local int thread_last_error = 0;

// Readable while the process's waits are interrupted; made when the library loads, so that a
// signal handler only writes to it.
const int interrupt_event = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

// The hook is stored with release and loaded with acquire, so a thread that sees a new hook also
// sees whatever was written before it was set.
std::atomic<wait_hook> before_wait{nullptr};

// A null hook means there is nothing to run.
void run_before_wait() {
  if (const wait_hook hook = before_wait.load(std::memory_order_acquire)) hook();
}

// Both helpers store the code and return -1, so callers can end with a single return statement.
int fail_interrupted() {
  thread_last_error = kWsaInterrupted;
  return -1;
}

// Reads errno at once, so it must run before anything else that could change errno.
int fail_errno() {
  thread_last_error = wsa_error_from_errno(errno);
  return -1;
}

// Negative handles are refused here with the not-a-socket code, so no system call ever sees one. A
// closed but non-negative descriptor is left to the call itself, and its EBADF maps to the same
// code.
bool invalid(socket_handle socket) {
  if (socket >= 0) return false;
  thread_last_error = kWsaNotSocket;
  return true;
}

}  // namespace

// Accepts any requested version, reports kVersion11 through granted when that pointer is given,
// and always succeeds.
int startup(std::uint16_t, std::uint16_t* granted) {
  if (granted) *granted = kVersion11;
  return 0;
}

// Does nothing, because startup acquires nothing that needs releasing.
void cleanup() {}

int last_error() {
  return thread_last_error;
}
void set_last_error(int code) {
  thread_last_error = code;
}

int wsa_error_from_errno(int err) {
  // Several errno values can share one code, such as EMFILE and ENFILE. 0 stays 0, and any errno
  // not listed passes through as its own value.
  switch (err) {
    case 0:
      return 0;
    case EINTR:
      return kWsaInterrupted;
    case EBADF:
      return kWsaNotSocket;  // what Winsock reports for a handle that is no socket
    case EACCES:
      return 10013;
    case EPERM:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
      return 10024;
    case ENFILE:
      return 10024;
    case EWOULDBLOCK:
      return 10035;
    case EINPROGRESS:
      return 10036;
    case EALREADY:
      return 10037;
    case ENOTSOCK:
      return kWsaNotSocket;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
      return 10054;
    case EPIPE:
      return 10054;  // the peer is gone: Winsock says reset
    case ENOBUFS:
      return 10055;
    case ENOMEM:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case ESHUTDOWN:
      return 10058;
    case ETOOMANYREFS:
      return 10059;
    case ETIMEDOUT:
      return kWsaTimedOut;
    case ECONNREFUSED:
      return kWsaConnectionRefused;
    case ELOOP:
      return 10062;
    case ENAMETOOLONG:
      return 10063;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return 10065;
    case ENOTEMPTY:
      return 10066;
    case EUSERS:
      return 10068;
    case EDQUOT:
      return 10069;
    case ESTALE:
      return 10070;
    case EREMOTE:
      return 10071;
    default:
      return err;
  }
}

std::optional<std::uint32_t> parse_dotted(std::string_view text) {
  // inet_addr grammar: up to four parts, the last one fills the remaining bytes.
  std::uint64_t parts[4] = {};
  int count = 0;
  std::size_t i = 0;
  while (true) {
    if (count == 4 || i >= text.size()) return std::nullopt;
    unsigned base = 10;
    // A leading 0 selects octal, and 0x or 0X selects hexadecimal, so 010 reads as 8 and 08 fails
    // the digit check. A lone 0 is a valid zero, and 0x must be followed by a hex digit.
    if (text[i] == '0') {
      base = 8;
      ++i;
      if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
        if (i >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])))
          return std::nullopt;
      }
    } else if (text[i] < '1' || text[i] > '9') {
      return std::nullopt;
    }
    std::uint64_t value = 0;
    while (i < text.size() && text[i] != '.') {
      const char ch = text[i];
      unsigned digit;
      if (ch >= '0' && ch <= '9') {
        digit = static_cast<unsigned>(ch - '0');
      } else if (base == 16 && ch >= 'a' && ch <= 'f') {
        digit = static_cast<unsigned>(ch - 'a' + 10);
      } else if (base == 16 && ch >= 'A' && ch <= 'F') {
        digit = static_cast<unsigned>(ch - 'A' + 10);
      } else {
        return std::nullopt;
      }
      if (digit >= base) return std::nullopt;
      value = value * base + digit;
      // Each part is capped at 32 bits, which also keeps the 64-bit accumulator far from overflow.
      if (value > 0xFFFFFFFFu) return std::nullopt;
      ++i;
    }
    parts[count++] = value;
    if (i == text.size()) break;
    ++i;  // the dot; a trailing dot fails at the top of the loop
  }
  std::uint32_t address = 0;
  // Every part except the last is one byte, placed from the top; the last part fills the bits that
  // remain. For 1.2.3 the parts are 1, 2 and 3, the first two land at bits 24 and 16, last_bits is
  // 16, 3 fits, and the result is 0x01020003.
  for (int p = 0; p < count - 1; ++p) {
    if (parts[p] > 0xFF) return std::nullopt;
    address |= static_cast<std::uint32_t>(parts[p]) << (24 - 8 * p);
  }
  const int last_bits = 32 - 8 * (count - 1);
  const std::uint64_t last = parts[count - 1];
  // With one part, last_bits is 32 and the 32-bit cap per part already applies. With four parts,
  // the last one must be below 256.
  if (last_bits < 32 && last >= (std::uint64_t{1} << last_bits)) return std::nullopt;
  return address | static_cast<std::uint32_t>(last);
}

std::string format_dotted(std::uint32_t address) {
  // Sixteen bytes hold the longest form: four three-digit numbers, three dots and the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return text;
}

// Asks getaddrinfo for IPv4 stream addresses only. Returns the first one in host byte order, with
// the canonical name, or the given name when there is no canonical name. A null name is looked up
// as empty text.
std::optional<host_entry> resolve_host(const char* name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(name ? name : "", nullptr, &hints, &list);
  if (rc != 0) {
    // Lookup failures become Winsock-style lookup codes. EAI_SYSTEM carries its cause in errno,
    // and any other unlisted failure counts as host not found.
    switch (rc) {
      case EAI_AGAIN:
        thread_last_error = kWsaTryAgain;
        break;
      case EAI_FAIL:
        thread_last_error = kWsaNoRecovery;
        break;
#ifdef EAI_NODATA
      case EAI_NODATA:
        thread_last_error = kWsaNoData;
        break;
#endif
#ifdef EAI_ADDRFAMILY
      case EAI_ADDRFAMILY:
        thread_last_error = kWsaNoData;
        break;
#endif
      case EAI_SYSTEM:
        thread_last_error = wsa_error_from_errno(errno);
        break;
      case EAI_MEMORY:
        thread_last_error = 10055;
        break;
      default:
        thread_last_error = kWsaHostNotFound;
        break;
    }
    return std::nullopt;
  }
  host_entry entry;
  // Only the first IPv4 entry is used. The list is freed on both paths, and an answer without an
  // IPv4 entry counts as no data.
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_family != AF_INET || !a->ai_addr) continue;
    entry.address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
    entry.official_name = list->ai_canonname ? list->ai_canonname : (name ? name : "");
    freeaddrinfo(list);
    return entry;
  }
  freeaddrinfo(list);
  thread_last_error = kWsaNoData;
  return std::nullopt;
}

socket_handle open_stream() {
  // SOCK_CLOEXEC keeps the socket from passing to programs started with exec.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    fail_errno();
    return kInvalidSocket;
  }
  return s;
}

int set_option(socket_handle socket, socket_option option, int value) {
  if (invalid(socket)) return -1;
  int rc;
  switch (option) {
    // A nonzero value turns lingering off. Zero turns SO_LINGER on with the zero timeout left by
    // the initialization.
    case socket_option::dont_linger: {
      // Winsock's SO_DONTLINGER: closing returns at once, unsent data still goes out.
      linger l{};
      l.l_onoff = value ? 0 : 1;
      rc = ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      break;
    }
    case socket_option::keep_alive:
      rc = ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value);
      break;
    case socket_option::no_delay:
      rc = ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
      break;
    // Any other option fails without a system call.
    default:
      thread_last_error = 10042;
      return -1;
  }
  return rc == 0 ? 0 : fail_errno();
}

// Adds one to the eventfd counter and ignores the write's result. Repeated calls only raise the
// counter, and one clear_interrupt resets it whatever its value.
void interrupt_waits() noexcept {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(interrupt_event, &one, sizeof one);
}

// Reading an eventfd returns its counter and sets it to zero, so one read clears any number of
// interrupts. When nothing is pending, the non-blocking read simply fails and the failure is
// ignored.
void clear_interrupt() noexcept {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(interrupt_event, &count, sizeof count);
}

void set_before_wait(wait_hook hook) noexcept {
  before_wait.store(hook, std::memory_order_release);
}

// Polls with a zero timeout: true while the counter is nonzero. It does not consume the counter,
// so every later wait sees the same interrupt until it is cleared.
bool interrupted() noexcept {
  pollfd p{interrupt_event, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

int connect_to(socket_handle socket, std::uint32_t address, std::uint16_t port) {
  if (invalid(socket)) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  // The interrupt check comes before connect, so an interrupt raised earlier stops the attempt
  // before it begins.
  run_before_wait();
  if (interrupted()) return fail_interrupted();
  int rc = ::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // A blocking connect cut short by a signal keeps going in the kernel. The socket is therefore
  // polled for writability alongside the interrupt event instead of calling connect again.
  if (rc != 0 && errno == EINTR) {
    // The connect goes on in the background; wait for its outcome as a blocking call would.
    pollfd p[2] = {{socket, POLLOUT, 0}, {interrupt_event, POLLIN, 0}};
    // poll may itself be cut short by a signal, and is restarted with no timeout.
    while (::poll(p, 2, -1) < 0 && errno == EINTR) {
    }
    // An interrupt wins even when the connection has completed at the same moment.
    if (p[1].revents & POLLIN) return fail_interrupted();
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the connect's outcome. Copying it into errno lets the shared fail_errno path
    // map it.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail_errno();
    if (err == 0) return 0;
    errno = err;
  }
  return rc == 0 ? 0 : fail_errno();
}

// Loops because send may write fewer bytes than asked. MSG_NOSIGNAL makes a vanished peer fail
// with EPIPE instead of raising SIGPIPE. On failure -1 is returned even if part of the data went
// out, and a size of 0 returns 0 without any call.
long send_all(socket_handle socket, const void* data, std::size_t size) {
  if (invalid(socket)) return -1;
  const char* p = static_cast<const char*>(data);
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(socket, p + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0) {
      // A signal retries the same send; the interrupt event is not consulted here.
      if (errno == EINTR) continue;
      return fail_errno();
    }
    sent += static_cast<std::size_t>(n);
  }
  return static_cast<long>(sent);
}

// Makes one recv, restarted only on EINTR. It may return fewer bytes than size, and returns 0 once
// the peer has closed its side.
long receive(socket_handle socket, void* data, std::size_t size) {
  if (invalid(socket)) return -1;
  while (true) {
    const ssize_t n = ::recv(socket, data, size, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return fail_errno();
  }
}

// Waits until either handle is readable, the timeout passes or an interrupt is raised. Either
// handle may be negative to leave it out, but not both. Returns 1 with the ready flags set, 0 on
// timeout with the timed-out code stored, or -1.
int wait_readable(socket_handle first, socket_handle second, bool* first_ready, bool* second_ready,
                  int timeout_ms) {
  if (first_ready) *first_ready = false;
  if (second_ready) *second_ready = false;
  if (first < 0 && second < 0) {
    thread_last_error = kWsaNotSocket;
    return -1;
  }
  run_before_wait();
  pollfd fds[3] = {{first, POLLIN, 0}, {second, POLLIN, 0}, {interrupt_event, POLLIN, 0}};
  using clock_type = std::chrono::steady_clock;
  // A negative timeout means waiting with no limit. The deadline is fixed once, so restarts after
  // EINTR wait only for what is left: a 500 ms wait cut short after 200 ms polls again for about
  // 300 ms.
  const auto deadline =
      clock_type::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  while (true) {
    int wait = -1;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now())
              .count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    const int rc = ::poll(fds, 3, wait);  // negative descriptors are skipped by poll
    if (rc < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    // The interrupt is checked before the result count, so it wins over a socket that is ready at
    // the same moment.
    if (fds[2].revents & POLLIN) return fail_interrupted();
    if (rc == 0) {
      thread_last_error = kWsaTimedOut;
      return 0;
    }
    // POLLNVAL on a handle that was given means it is no open descriptor.
    for (const pollfd& f : {fds[0], fds[1]}) {
      if (f.fd >= 0 && (f.revents & POLLNVAL)) {
        thread_last_error = kWsaNotSocket;
        return -1;
      }
    }
    // Hang-up and error count as ready, so the caller's next receive reports the close or the
    // error instead of waiting again.
    const short ready = POLLIN | POLLHUP | POLLERR;
    if (first_ready) *first_ready = (fds[0].revents & ready) != 0;
    if (second_ready) *second_ready = (fds[1].revents & ready) != 0;
    return 1;
  }
}

// Reports the socket's local IPv4 address and port in host byte order, and either output pointer
// may be null. A socket of another family fails with the code stored below.
int local_address(socket_handle socket, std::uint32_t* address, std::uint16_t* port) {
  if (invalid(socket)) return -1;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &len) != 0) return fail_errno();
  if (local.sin_family != AF_INET) {
    thread_last_error = 10047;
    return -1;
  }
  if (address) *address = ntohl(local.sin_addr.s_addr);
  if (port) *port = ntohs(local.sin_port);
  return 0;
}

int close_socket(socket_handle socket) {
  if (invalid(socket)) return -1;
  // A close interrupted by a signal has still released the descriptor on Linux: no retry.
  if (::close(socket) != 0 && errno != EINTR) return fail_errno();
  return 0;
}

}  // namespace kn::net
