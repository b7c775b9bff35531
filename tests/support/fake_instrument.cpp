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

std::uint16_t port_of(int s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
         a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Waits until `fd` is readable (or closed); false when the watchdog ran out.
bool wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  while (std::chrono::steady_clock::now() < deadline) {
    const int rc = ::poll(&p, 1, 100);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
  return false;
}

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

FakeInstrument::FakeInstrument() {
  for (int attempt = 0; attempt < 100 && listenControl_ < 0; ++attempt) {
    listenCommand_ = listen_on(0);
    if (listenCommand_ < 0) break;
    port_ = port_of(listenCommand_);
    if (port_ < 65535) listenControl_ = listen_on(static_cast<std::uint16_t>(port_ + 1));
    if (listenControl_ < 0) {
      ::close(listenCommand_);
      listenCommand_ = -1;
    }
  }
  if (listenControl_ < 0) failures_.push_back("no free pair of loopback ports");
  thread_ = std::thread([this] { play(); });
}

FakeInstrument::~FakeInstrument() {
  finish();
}

FakeInstrument& FakeInstrument::add(std::string what, std::function<bool()> action) {
  {
    std::lock_guard lock(mutex_);
    steps_.push_back({std::move(what), std::move(action)});
  }
  wake_.notify_all();
  return *this;
}

void FakeInstrument::play() {
  while (true) {
    Step step;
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
  close_all();
}

void FakeInstrument::fail(std::string text) {
  {
    std::lock_guard lock(mutex_);
    failed_ = true;
    failures_.push_back(std::move(text));
  }
  close_all();
}

void FakeInstrument::close_all() {
  for (int* fd : {&command_, &control_, &listenCommand_, &listenControl_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

bool FakeInstrument::finish() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return failures_.empty();
}

std::string FakeInstrument::report() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const std::string& f : failures_) text += "fake instrument: " + f + "\n";
  return text;
}

std::vector<std::string> FakeInstrument::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

FakeInstrument& FakeInstrument::accept() {
  return add("accept a session", [this] {
    for (int* fd : {&command_, &control_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    commandBuffer_.clear();
    controlBuffer_.clear();
    peerCommand_ = peerControl_ = -1;
    sentCommand_ = sentControl_ = 0;
    if (!wait_readable(listenCommand_)) return false;
    command_ = ::accept4(listenCommand_, nullptr, nullptr, SOCK_CLOEXEC);
    if (command_ < 0 || !wait_readable(listenControl_)) return false;
    control_ = ::accept4(listenControl_, nullptr, nullptr, SOCK_CLOEXEC);
    const int one = 1;
    ::setsockopt(command_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(control_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return control_ >= 0;
  });
}

bool FakeInstrument::read_line(std::string& line) {
  while (true) {
    const std::size_t end = commandBuffer_.find('\n');
    if (end != std::string::npos) {
      line = commandBuffer_.substr(0, end + 1);
      commandBuffer_.erase(0, end + 1);
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      return true;
    }
    if (command_ < 0 || !wait_readable(command_)) return false;
    char chunk[4096];
    const ssize_t n = ::recv(command_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    commandBuffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool FakeInstrument::read_exact(Channel channel, std::size_t count, std::string& bytes) {
  std::string& buffer = channel == Channel::Command ? commandBuffer_ : controlBuffer_;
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

FakeInstrument& FakeInstrument::expect_line(std::string line) {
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

FakeInstrument& FakeInstrument::expect_bytes(Channel channel, std::string bytes) {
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

FakeInstrument& FakeInstrument::expect_announce() {
  return add("expected the 6-byte address announcement naming the command connection's client",
             [this] {
               std::string got;
               if (!read_exact(Channel::Control, 6, got)) return false;
               sockaddr_in peer{};
               socklen_t len = sizeof peer;
               ::getpeername(command_, reinterpret_cast<sockaddr*>(&peer), &len);
               return std::memcmp(got.data(), &peer.sin_addr.s_addr, 4) == 0 &&
                      std::memcmp(got.data() + 4, &peer.sin_port, 2) == 0;
             });
}

int FakeInstrument::peer_of(Channel channel) {
  int& cached = channel == Channel::Command ? peerCommand_ : peerControl_;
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

bool FakeInstrument::write_delivered(Channel channel, const std::string& bytes) {
  const int fd = socket(channel);
  if (fd < 0) return false;
  const bool peerHere = peer_of(channel) >= 0;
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
  std::uint64_t& total = channel == Channel::Command ? sentCommand_ : sentControl_;
  total += bytes.size();
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const int peer = peer_of(channel); peer >= 0) {
      // The gateway's end is in this process: its stack's count of received bytes says when
      // the bytes are there.
      tcp_info info{};
      socklen_t len = sizeof info;
      if (::getsockopt(peer, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
          len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received ||
          info.tcpi_bytes_received >= total || info.tcpi_state != kTcpEstablished)
        return true;
    } else if (peerHere) {
      return true;  // the gateway closed its end meanwhile
    } else {
      // Otherwise an empty send queue says the peer has acknowledged them (slower: the peer
      // may delay its acknowledgement).
      int unsent = 0;
      if (::ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent == 0) return true;
    }
    std::this_thread::sleep_for(50us);
  }
  return false;
}

bool FakeInstrument::wait_consumed(Channel channel) {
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

FakeInstrument& FakeInstrument::send(Channel channel, std::string bytes) {
  return add("could not send \"" + printable(bytes) + "\"",
             [this, channel, bytes] { return write_delivered(channel, bytes); });
}

FakeInstrument& FakeInstrument::send_chunks(Channel channel, std::vector<std::string> chunks) {
  return add("could not send chunks", [this, channel, chunks] {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (i > 0 && !wait_consumed(channel)) return false;
      if (!chunks[i].empty() && !write_delivered(channel, chunks[i])) return false;
    }
    return true;
  });
}

FakeInstrument& FakeInstrument::pause(std::chrono::milliseconds time) {
  return add("pause", [time] {
    std::this_thread::sleep_for(time);
    return true;
  });
}

FakeInstrument& FakeInstrument::close(Channel channel) {
  return add("close", [this, channel] {
    int& fd = channel == Channel::Command ? command_ : control_;
    if (fd < 0) return true;
    // The end of the connection reaches the gateway before anything the script sends later.
    const bool peerHere = peer_of(channel) >= 0;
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
      } else if (peerHere) {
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

FakeInstrument& FakeInstrument::expect_closed(Channel channel) {
  return add(std::string("expected the gateway to close the ") +
                 (channel == Channel::Command ? "command" : "control") + " connection",
             [this, channel] {
               const int fd = socket(channel);
               while (fd >= 0 && wait_readable(fd)) {
                 char chunk[4096];
                 const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                 if (n == 0) return true;
                 if (n < 0) return errno == ECONNRESET;
                 if (channel == Channel::Command) {
                   commandBuffer_.append(chunk, static_cast<std::size_t>(n));
                   std::string line;
                   while (commandBuffer_.find('\n') != std::string::npos) read_line(line);
                 }
               }
               return false;
             });
}

FakeInstrument& FakeInstrument::run(std::string what, std::function<bool(FakeInstrument&)> action) {
  return add(std::move(what), [this, action] { return action(*this); });
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

namespace {
std::string make_temp_file(const std::string& text) {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/kn-services-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return {};
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}
}  // namespace

ScopedServices::ScopedServices(
    std::initializer_list<std::pair<std::string, std::uint16_t>> entries) {
  std::ostringstream text;
  text << "# services of a test\n";
  for (const auto& [name, port] : entries) text << name << "\t" << port << "/tcp\n";
  path_ = make_temp_file(text.str());
  env_.emplace("KN_SERVICES", path_);
}

ScopedServices::ScopedServices(const std::string& text) {
  path_ = make_temp_file(text);
  env_.emplace("KN_SERVICES", path_);
}

ScopedServices::~ScopedServices() {
  env_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
}

ScopedTempDir::ScopedTempDir(bool enter) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/kn-test-XXXXXX";
  if (::mkdtemp(pattern.data())) path_ = pattern;
  if (enter && !path_.empty()) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) previous_ = cwd;
    if (::chdir(path_.c_str()) != 0) previous_.clear();
  }
}

ScopedTempDir::~ScopedTempDir() {
  if (!previous_.empty() && ::chdir(previous_.c_str()) != 0) {
  }
  if (path_.empty()) return;
  if (DIR* dir = ::opendir(path_.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") ::unlink((path_ + "/" + name).c_str());
    }
    ::closedir(dir);
  }
  ::rmdir(path_.c_str());
}

std::string start_line(bool analyzerSession, const std::string& option) {
  return std::string(analyzerSession ? "session -s" : "start") + " " + option + " -u \"" +
         kn::sys::user_name().value_or("msdos") + "\" -h \"" + kn::sys::host_name() + "\"\n";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kn::test
