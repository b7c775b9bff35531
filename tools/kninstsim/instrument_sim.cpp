#include "tools/kninstsim/instrument_sim.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kn::sim {
namespace {

// A client that opened a command connection gets this long to open its control connection.
constexpr auto kPairingTime = std::chrono::seconds(10);

int listen_on(const std::string& address, std::uint16_t port) {
  // Returns -1 on any failure, closing the socket once it exists; SO_REUSEADDR lets a restarted
  // simulator bind ports that still have connections in TIME_WAIT.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  const int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) {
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

// Binds port and port + 1 (any free pair when port is 0).
bool listen_pair(const std::string& address, std::uint16_t port, int* command, int* control) {
  // A fixed port gets a single attempt. With port 0 the kernel picks the command port, and up to
  // 200 tries look for one whose next port is also free. A chosen port of 65535 has no next port,
  // so that try counts as failed.
  for (int attempt = 0; attempt < (port ? 1 : 200); ++attempt) {
    *command = listen_on(address, port);
    if (*command < 0) return false;
    const std::uint16_t chosen = port_of(*command);
    *control = chosen < 65535 ? listen_on(address, static_cast<std::uint16_t>(chosen + 1)) : -1;
    if (*control >= 0) return true;
    ::close(*command);
    *command = -1;
  }
  return false;
}

}  // namespace

instrument_sim::instrument_sim(instrument_options options) : options_(std::move(options)) {
  command_set::register_all(commands_);
}

instrument_sim::~instrument_sim() {
  stop();
  for (int& fd : listeners_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

bool instrument_sim::listen(std::string* error) {
  const std::uint16_t wanted[2] = {options_.analyzer_port, options_.run_control_port};
  for (int service = 0; service < 2; ++service) {
    if (!listen_pair(options_.address, wanted[service], &listeners_[2 * service],
                     &listeners_[2 * service + 1])) {
      if (error) {
        *error = "cannot listen on " + options_.address + " port " +
                 std::to_string(wanted[service]) + " and the next one: " + std::strerror(errno);
      }
      return false;
    }
    // Records the port actually bound, which differs from the wanted one when 0 was asked for.
    ports_[service] = port_of(listeners_[2 * service]);
  }
  return true;
}

void instrument_sim::start() {
  // Without the wake pipe no acceptor starts, so stop later finds no thread to join and only reaps
  // sessions.
  if (::pipe2(wake_, O_CLOEXEC) != 0) return;
  acceptor_ = std::thread([this] { accept_loop(); });
}

void instrument_sim::stop() {
  if (acceptor_.joinable()) {
    // One byte on the wake pipe makes the acceptor's poll report the read end and its loop end;
    // the result of the write is not acted on.
    const char byte = 0;
    if (::write(wake_[1], &byte, 1) < 0) {
    }
    acceptor_.join();
  }
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Runs after the acceptor is joined, so no session can be added while all of them are being
  // stopped and joined.
  reap(true);
}

void instrument_sim::begin_session(service_kind service, int command, int control) {
  const int one = 1;
  ::setsockopt(command, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(control, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The list entry owns the session and the thread only holds the raw pointer; reap joins the
  // thread before the entry holding the session is destroyed.
  auto session = std::make_unique<client_session>(*this, service, command, control);
  client_session* raw = session.get();
  std::lock_guard lock(sessions_mutex_);
  sessions_.push_back({std::move(session), std::thread([raw] { raw->run(); })});
}

void instrument_sim::reap(bool all) {
  std::vector<running_session> done;
  {
    std::lock_guard lock(sessions_mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (all || it->session->finished()) {
        // With all set, each session is told to stop first so that its thread can end and the join
        // below can return.
        if (all) it->session->stop();
        done.push_back(std::move(*it));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (running_session& r : done) r.thread.join();
}

void instrument_sim::accept_loop() {
  using clock_type = std::chrono::steady_clock;
  std::deque<std::pair<int, clock_type::time_point>> waiting[2];  // command connections per service
  while (true) {
    // Slot 0 is the wake pipe; slots 1 to 4 follow listeners_, so service s has its command
    // listener at 1 + 2s and its control listener at 2 + 2s. The one-second timeout lets stale
    // command connections expire and finished sessions be reaped even when nothing arrives.
    pollfd fds[5] = {{wake_[0], POLLIN, 0}};
    for (int i = 0; i < 4; ++i) fds[i + 1] = {listeners_[i], POLLIN, 0};
    const int rc = ::poll(fds, 5, 1000);
    // EINTR only repeats the pass; any other poll failure ends the loop, as does any event on the
    // wake pipe.
    if (rc < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    for (int service = 0; service < 2; ++service) {
      // Command connections first: a client opens its control connection only afterwards.
      if (fds[1 + 2 * service].revents & POLLIN) {
        const int c = ::accept4(listeners_[2 * service], nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) waiting[service].emplace_back(c, clock_type::now());
      }
      if (fds[2 + 2 * service].revents & POLLIN) {
        const int c = ::accept4(listeners_[2 * service + 1], nullptr, nullptr, SOCK_CLOEXEC);
        // A control connection is paired with the oldest waiting command connection of its
        // service; with none waiting it is closed at once.
        if (c >= 0 && waiting[service].empty()) {
          ::close(c);  // a control connection without a session
        } else if (c >= 0) {
          const int command = waiting[service].front().first;
          waiting[service].pop_front();
          begin_session(service == 0 ? service_kind::analyzer : service_kind::run_control, command,
                        c);
        }
      }
      // The queue is in arrival order, so expiry stops at the first connection still inside the
      // pairing time.
      while (!waiting[service].empty() &&
             clock_type::now() - waiting[service].front().second > kPairingTime) {
        ::close(waiting[service].front().first);
        waiting[service].pop_front();
      }
    }
    reap(false);
  }
  // Command connections still waiting for their control connection are closed when the loop ends.
  for (auto& queue : waiting) {
    for (auto& [fd, since] : queue) ::close(fd);
  }
}

}  // namespace kn::sim
