/*
 * Plays a queued script of socket actions against a gateway under test on a background thread. The
 * constructor binds two consecutive loopback ports and starts play(); the test thread appends
 * steps through the builder methods, and play() pops and runs them in order until finish() sets
 * ending_ and the queue is empty. A failing step records a message and sets failed_ through
 * fail(), which also closes every socket; later steps are then dequeued but skipped. Session
 * sockets and receive buffers are touched only by the playing thread, while steps_, failures_ and
 * lines_ are guarded by mutex_.
 */
#include "tests/support/fake_instrument.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <linux/tcp.h>  // tcp_info with the received-bytes count
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/sys/system_info.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;

// Long enough never to cut a healthy test short; it only keeps a broken one from hanging.
constexpr auto kWatchdog = 20s;
// Compared with tcpi_state; the kernel's TCP state numbering gives an established connection the
// value 1.
constexpr int kTcpEstablished = 1;  // tcp_info's state of an open connection

int listen_on(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Reads back the port the system assigned to a socket bound to port 0, in host byte order.
std::uint16_t port_of(int s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Compares only the fields that identify an IPv4 endpoint; sin_zero is left out.
bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
         a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Waits until `fd` is readable (or closed); false when the watchdog ran out.
bool wait_readable(int fd) {
  // Polls in 100 ms slices so that EINTR just loops; POLLHUP and POLLERR also make rc positive, so
  // a closed peer returns true and the following recv sees the end.
  pollfd p{fd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  while (std::chrono::steady_clock::now() < deadline) {
    const int rc = ::poll(&p, 1, 100);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
  return false;
}

// Escapes bytes for failure messages: line feed and carriage return as \n and \r, and other
// control or non-ASCII bytes as \xHH, so byte 0x1b becomes \x1b.
std::string printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 32 || c >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// Looks for a free pair P, P+1: the system picks P for the command listener, then P+1 is bound for
// control. When P+1 is taken or P is 65535, the command listener is closed and another P is drawn,
// up to 100 attempts; a failing first listen_on ends the search at once.
fake_instrument::fake_instrument() {
  for (int attempt = 0; attempt < 100 && listen_control_ < 0; ++attempt) {
    listen_command_ = listen_on(0);
    if (listen_command_ < 0) break;
    port_ = port_of(listen_command_);
    if (port_ < 65535) listen_control_ = listen_on(static_cast<std::uint16_t>(port_ + 1));
    if (listen_control_ < 0) {
      ::close(listen_command_);
      listen_command_ = -1;
    }
  }
  // The thread still starts without ports; this recorded failure makes finish() return false.
  if (listen_control_ < 0) failures_.push_back("no free pair of loopback ports");
  thread_ = std::thread([this] { play(); });
}

fake_instrument::~fake_instrument() {
  // Joining here keeps the thread from touching members after destruction; after an explicit
  // finish() the thread is no longer joinable and this call only re-reads the failures.
  finish();
}

// Appends under the lock and wakes play(); returning *this lets builder calls chain.
fake_instrument& fake_instrument::add(std::string what, std::function<bool()> action) {
  {
    std::lock_guard lock(mutex_);
    steps_.push_back({std::move(what), std::move(action)});
  }
  wake_.notify_all();
  return *this;
}

// Each loop waits up to the watchdog for a step or for ending_. A time-out records a failure and
// loops again, so a dry script adds a failure every period until finish() is called. ending_ with
// steps still queued plays them first; only an empty queue leaves the loop. Actions run without
// the lock, so the test thread can keep queuing meanwhile.
void fake_instrument::play() {
  while (true) {
    script_step step;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_for(lock, kWatchdog, [this] { return !steps_.empty() || ending_; })) {
        // The test thread queues its steps before each gateway call; a script that stays dry
        // this long means the gateway is waiting for bytes the script will never send.
        lock.unlock();
        fail("no further step came while a session was open");
        continue;
      }
      if (steps_.empty()) break;
      step = std::move(steps_.front());
      steps_.pop_front();
      if (failed_) continue;
    }
    if (!step.action()) fail(step.what);
  }
  // Closes the sockets once the script ends, so a gateway still connected sees the connection end.
  close_all();
}

// Called both from step actions and from play() on a time-out; the lock covers only the failure
// list, not the socket closing.
void fake_instrument::fail(std::string text) {
  {
    std::lock_guard lock(mutex_);
    failed_ = true;
    failures_.push_back(std::move(text));
  }
  close_all();
}

// Each descriptor is reset to -1, so a later call, such as the one when play() ends after fail(),
// closes nothing twice.
void fake_instrument::close_all() {
  for (int* fd : {&command_, &control_, &listen_command_, &listen_control_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// Sets ending_ so play() stops once the queue is empty, joins the thread, then reports whether any
// failure was recorded, including those from the constructor and watchdog time-outs.
bool fake_instrument::finish() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return failures_.empty();
}

std::string fake_instrument::report() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const std::string& f : failures_) text += "fake instrument: " + f + "\n";
  return text;
}

// A copy taken under the lock, since read_line appends to lines_ on the playing thread.
std::vector<std::string> fake_instrument::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// The step first drops any previous session: it closes its sockets and clears the receive buffers,
// cached peer descriptors and sent counts, so nothing of an old session affects matching or
// delivery checks. TCP_NODELAY keeps small script replies from being held back by Nagle's
// algorithm.
fake_instrument& fake_instrument::accept() {
  return add("accept a session", [this] {
    for (int* fd : {&command_, &control_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    command_buffer_.clear();
    control_buffer_.clear();
    peer_command_ = peer_control_ = -1;
    sent_command_ = sent_control_ = 0;
    if (!wait_readable(listen_command_)) return false;
    command_ = ::accept4(listen_command_, nullptr, nullptr, SOCK_CLOEXEC);
    if (command_ < 0 || !wait_readable(listen_control_)) return false;
    control_ = ::accept4(listen_control_, nullptr, nullptr, SOCK_CLOEXEC);
    const int one = 1;
    ::setsockopt(command_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(control_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return control_ >= 0;
  });
}

// Returns the next line from command_buffer_, receiving more chunks only while no line feed is
// buffered; bytes after the line stay for the next read, and each returned line is logged in
// lines_. False when the connection is closed, ended or silent past the watchdog; a partial line
// then stays buffered.
bool fake_instrument::read_line(std::string& line) {
  while (true) {
    const std::size_t end = command_buffer_.find('\n');
    if (end != std::string::npos) {
      line = command_buffer_.substr(0, end + 1);
      command_buffer_.erase(0, end + 1);
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      return true;
    }
    if (command_ < 0 || !wait_readable(command_)) return false;
    char chunk[4096];
    const ssize_t n = ::recv(command_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    command_buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Receives until at least `count` bytes are buffered, hands out the first `count` and keeps the
// rest; with count 0 it returns an empty string without touching the socket.
bool fake_instrument::read_exact(channel_kind channel, std::size_t count, std::string& bytes) {
  std::string& buffer = channel == channel_kind::command ? command_buffer_ : control_buffer_;
  const int fd = socket(channel);
  while (buffer.size() < count) {
    if (fd < 0 || !wait_readable(fd)) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  bytes = buffer.substr(0, count);
  buffer.erase(0, count);
  return true;
}

// The action always returns true and reports mismatches through fail() itself, so the message
// shows both the expected and the received text; the empty step text is therefore never used.
fake_instrument& fake_instrument::expect_line(std::string line) {
  return add("", [this, line] {
    std::string got;
    if (!read_line(got)) {
      fail("expected the line \"" + printable(line) + "\", the connection ended or stayed silent");
      return true;
    }
    if (got != line)
      fail("expected the line \"" + printable(line) + "\", got \"" + printable(got) + "\"");
    return true;
  });
}

// Reads only as many bytes as expected, so any extra bytes stay buffered for the next step.
fake_instrument& fake_instrument::expect_bytes(channel_kind channel, std::string bytes) {
  return add("", [this, channel, bytes] {
    std::string got;
    if (!read_exact(channel, bytes.size(), got)) {
      fail("expected the bytes \"" + printable(bytes) +
           "\", the connection ended or stayed silent");
    } else if (got != bytes) {
      fail("expected the bytes \"" + printable(bytes) + "\", got \"" + printable(got) + "\"");
    }
    return true;
  });
}

fake_instrument& fake_instrument::expect_announce() {
  return add("expected the 6-byte address announcement naming the command connection's client",
             [this] {
               std::string got;
               if (!read_exact(channel_kind::control, 6, got)) return false;
               sockaddr_in peer{};
               socklen_t len = sizeof peer;
               ::getpeername(command_, reinterpret_cast<sockaddr*>(&peer), &len);
               return std::memcmp(got.data(), &peer.sin_addr.s_addr, 4) == 0 &&
                      std::memcmp(got.data() + 4, &peer.sin_port, 2) == 0;
             });
}

// Finds the gateway's own descriptor when the gateway runs in this process: it takes the remote
// address of our socket and scans /proc/self/fd for another socket whose local address equals it.
// The cached result is rechecked on each call, since the gateway may close its end and the number
// be reused; -1 when no such descriptor exists.
int fake_instrument::peer_of(channel_kind channel) {
  int& cached = channel == channel_kind::command ? peer_command_ : peer_control_;
  const int own = socket(channel);
  sockaddr_in wanted{};  // the gateway's end has our peer address as its own address
  socklen_t len = sizeof wanted;
  if (own < 0 || ::getpeername(own, reinterpret_cast<sockaddr*>(&wanted), &len) != 0) return -1;
  auto matches = [&](int fd) {
    sockaddr_in local{};
    socklen_t l = sizeof local;
    return fd != own && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &l) == 0 &&
           l == sizeof local && same_address(local, wanted);
  };
  if (cached >= 0 && matches(cached)) return cached;
  cached = -1;
  // Entries such as "." and ".." fail the full-number check and are skipped.
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(dir)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (*end == '\0' && end != entry->d_name && matches(static_cast<int>(fd))) {
        cached = static_cast<int>(fd);
        break;
      }
    }
    ::closedir(dir);
  }
  return cached;
}

// Sends everything, then waits until it has arrived, so bytes a later step sends on the other
// connection cannot overtake them. The target is the session's cumulative count: after sends of 5
// and 3 bytes it waits for tcpi_bytes_received to reach 8 on the in-process peer.
bool fake_instrument::write_delivered(channel_kind channel, const std::string& bytes) {
  const int fd = socket(channel);
  if (fd < 0) return false;
  // Taken before sending: a peer found now but gone later means the gateway closed its end, so
  // there is nothing to wait for.
  const bool peer_here = peer_of(channel) >= 0;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A gateway that dropped the connection has nothing left to receive.
      return errno == EPIPE || errno == ECONNRESET;
    }
    sent += static_cast<std::size_t>(n);
  }
  std::uint64_t& total = channel == channel_kind::command ? sent_command_ : sent_control_;
  total += bytes.size();
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const int peer = peer_of(channel); peer >= 0) {
      // The gateway's end is in this process: its stack's count of received bytes says when
      // the bytes are there.
      tcp_info info{};
      socklen_t len = sizeof info;
      // The wait also ends when TCP_INFO fails, when the returned tcp_info is too short to hold
      // tcpi_bytes_received, or when the connection has left the established state, since no more
      // bytes can arrive then.
      if (::getsockopt(peer, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
          len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received ||
          info.tcpi_bytes_received >= total || info.tcpi_state != kTcpEstablished)
        return true;
    } else if (peer_here) {
      return true;  // the gateway closed its end meanwhile
    } else {
      // Otherwise an empty send queue says the peer has acknowledged them (slower: the peer
      // may delay its acknowledgement).
      int unsent = 0;
      if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent == 0) return true;
    }
    std::this_thread::sleep_for(50us);
  }
  // False after the watchdog, which records the step's failure.
  return false;
}

// Waits until the gateway has read everything queued on its end (FIONREAD reaches 0), so the next
// chunk lands in a separate receive; without an in-process peer it returns true after a short
// sleep, and the chunks may then merge.
bool fake_instrument::wait_consumed(channel_kind channel) {
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  while (std::chrono::steady_clock::now() < deadline) {
    const int peer = peer_of(channel);
    if (peer < 0) {
      // The gateway's end is not in this process (or is gone): give it a moment instead.
      std::this_thread::sleep_for(5ms);
      return true;
    }
    int unread = 0;
    if (::ioctl(peer, FIONREAD, &unread) != 0 || unread == 0) return true;
    std::this_thread::sleep_for(50us);
  }
  return false;
}

// The step text names the bytes, so a failed delivery says which reply it was.
fake_instrument& fake_instrument::send(channel_kind channel, std::string bytes) {
  return add("could not send \"" + printable(bytes) + "\"",
             [this, channel, bytes] { return write_delivered(channel, bytes); });
}

// Before each chunk after the first it waits for the gateway to drain its receive queue; an empty
// chunk writes nothing but still adds that wait.
fake_instrument& fake_instrument::send_chunks(channel_kind channel,
                                              std::vector<std::string> chunks) {
  return add("could not send chunks", [this, channel, chunks] {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (i > 0 && !wait_consumed(channel)) return false;
      if (!chunks[i].empty() && !write_delivered(channel, chunks[i])) return false;
    }
    return true;
  });
}

// Sleeps on the playing thread, delaying every later step without blocking the test thread.
fake_instrument& fake_instrument::pause(std::chrono::milliseconds time) {
  return add("pause", [time] {
    std::this_thread::sleep_for(time);
    return true;
  });
}

// Half-closes with SHUT_WR so the end of stream follows the bytes already sent, then waits until
// the in-process peer leaves the established state or, without one, until our send queue is empty,
// before closing fully. A channel already closed makes the step a no-op that holds.
fake_instrument& fake_instrument::close(channel_kind channel) {
  return add("close", [this, channel] {
    int& fd = channel == channel_kind::command ? command_ : control_;
    if (fd < 0) return true;
    // The end of the connection reaches the gateway before anything the script sends later.
    const bool peer_here = peer_of(channel) >= 0;
    ::shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (std::chrono::steady_clock::now() < deadline) {
      // Looked up each time: the gateway may close its end and reuse the number meanwhile.
      if (const int peer = peer_of(channel); peer >= 0) {
        tcp_info info{};
        socklen_t len = sizeof info;
        if (::getsockopt(peer, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
            info.tcpi_state != kTcpEstablished)
          break;
      } else if (peer_here) {
        break;  // the gateway has closed its end already
      } else {
        int unsent = 0;
        if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent == 0) break;
      }
      std::this_thread::sleep_for(50us);
    }
    ::close(fd);
    fd = -1;
    return true;
  });
}

// Drains the connection until end of stream; a zero-byte receive is an orderly close and a reset
// counts too. Complete lines on the command connection are logged through read_line, so lines()
// shows what the gateway sent before closing, while control bytes are discarded. False when silent
// past the watchdog or when the socket is already closed.
fake_instrument& fake_instrument::expect_closed(channel_kind channel) {
  return add(std::string("expected the gateway to close the ") +
                 (channel == channel_kind::command ? "command" : "control") + " connection",
             [this, channel] {
               const int fd = socket(channel);
               while (fd >= 0 && wait_readable(fd)) {
                 char chunk[4096];
                 const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                 if (n == 0) return true;
                 if (n < 0) return errno == ECONNRESET;
                 if (channel == channel_kind::command) {
                   command_buffer_.append(chunk, static_cast<std::size_t>(n));
                   std::string line;
                   while (command_buffer_.find('\n') != std::string::npos) read_line(line);
                 }
               }
               return false;
             });
}

// Hands the instrument itself to `action`, so it can use socket() and the public members from the
// playing thread.
fake_instrument& fake_instrument::run(std::string what,
                                      std::function<bool(fake_instrument&)> action) {
  return add(std::move(what), [this, action] { return action(*this); });
}

// An analyzer session with option "-e" gives session -s -e -u "<user>" -h "<host>" and a line
// feed; an empty option leaves two spaces before -u. A fixed name stands in when user_name() has
// none.
std::string start_line(bool analyzer_session, const std::string& option) {
  return std::string(analyzer_session ? "session -s" : "start") + " " + option + " -u \"" +
         kn::sys::user_name().value_or("msdos") + "\" -h \"" + kn::sys::host_name() + "\"\n";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kn::test
