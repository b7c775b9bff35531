#pragma once

// A scripted stand-in for the instrument inside the test process: it listens on two loopback
// ports (command P, control P + 1) and plays a script of expected lines and byte chunks on both
// connections, so that tests can check the gateway to the byte and choose where the network
// cuts a reply.
//
// Steps are queued from the test thread (before the gateway call that needs them) and played in
// order by the instrument's own thread. A step that does not hold is recorded, and the instrument
// then closes everything, listening sockets included, so the gateway fails fast instead of
// waiting. Every wait of the instrument gives up after a generous watchdog period.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/automation/hresult_error.h"

namespace kn::test {

enum class Channel { Command, Control };

class FakeInstrument {
 public:
  FakeInstrument();
  ~FakeInstrument();
  FakeInstrument(const FakeInstrument&) = delete;
  FakeInstrument& operator=(const FakeInstrument&) = delete;

  // The command port; the control port is port() + 1.
  std::uint16_t port() const { return port_; }

  // Accepts the next session: the command connection, then the control connection. Connections
  // of an earlier session are closed.
  FakeInstrument& accept();
  // The next line on the command connection, line feed included, must equal `line`.
  FakeInstrument& expect_line(std::string line);
  // The next bytes on a connection must equal `bytes`.
  FakeInstrument& expect_bytes(Channel channel, std::string bytes);
  // The 6 bytes a run-control client announces on the control connection must name the
  // command connection's client address and port.
  FakeInstrument& expect_announce();
  // Writes `bytes` in one send and waits until the peer's network stack has them, so that
  // writes on the two connections arrive in script order.
  FakeInstrument& send(Channel channel, std::string bytes);
  FakeInstrument& reply(std::string bytes) { return send(Channel::Command, std::move(bytes)); }
  // Writes each chunk only after the gateway has read everything sent before it, so that each
  // chunk is one receive of the gateway (chunks up to its receive size).
  FakeInstrument& send_chunks(Channel channel, std::vector<std::string> chunks);
  FakeInstrument& pause(std::chrono::milliseconds time);
  FakeInstrument& close(Channel channel);
  // Waits until the gateway closed a connection, after reading whatever it still sent there.
  FakeInstrument& expect_closed(Channel channel);
  // Any other action on the instrument's thread; return false to record a failure.
  FakeInstrument& run(std::string what, std::function<bool(FakeInstrument&)> action);

  // Plays the script to its end and stops; true when every step held.
  bool finish();
  std::string report() const;
  // Every line received on the command connection so far, in order.
  std::vector<std::string> lines() const;

  // For run(): the sockets of the current session.
  int socket(Channel channel) const { return channel == Channel::Command ? command_ : control_; }

 private:
  struct Step {
    std::string what;
    std::function<bool()> action;
  };
  FakeInstrument& add(std::string what, std::function<bool()> action);
  void play();
  void fail(std::string text);
  void close_all();
  bool read_line(std::string& line);
  bool read_exact(Channel channel, std::size_t count, std::string& bytes);
  bool write_delivered(Channel channel, const std::string& bytes);
  bool wait_consumed(Channel channel);
  int peer_of(Channel channel);

  std::uint16_t port_ = 0;
  int listenCommand_ = -1;
  int listenControl_ = -1;
  int command_ = -1;
  int control_ = -1;
  int peerCommand_ = -1;  // the gateway's end, found in this process
  int peerControl_ = -1;
  std::uint64_t sentCommand_ = 0;  // bytes written on the session's connections
  std::uint64_t sentControl_ = 0;
  std::string commandBuffer_;  // received on the command connection, not yet matched
  std::string controlBuffer_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Step> steps_;
  bool ending_ = false;
  bool failed_ = false;
  std::vector<std::string> failures_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

// Sets an environment variable for the life of the object and restores the former value.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A temporary services file (/etc/services format) named by $KN_SERVICES while the object lives.
class ScopedServices {
 public:
  // Each entry maps a service name to a tcp port.
  explicit ScopedServices(std::initializer_list<std::pair<std::string, std::uint16_t>> entries);
  explicit ScopedServices(const std::string& text);
  ~ScopedServices();
  ScopedServices(const ScopedServices&) = delete;
  ScopedServices& operator=(const ScopedServices&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<ScopedEnv> env_;
};

// A fresh temporary directory, removed with its files when the object goes; optionally made the
// current directory meanwhile.
class ScopedTempDir {
 public:
  explicit ScopedTempDir(bool enter = false);
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// The start line a gateway sends for a session kind and mode option ("", "-e", "-a").
std::string start_line(bool analyzerSession, const std::string& option = "");

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// What a call that reports failures by throwing came to: S_OK when it did not throw, else the
// error's code and description.
struct error_outcome {
  HRESULT code = S_OK;
  bool described = false;
  std::string description;
};

template <class F>
error_outcome outcome_of(F&& call) {
  try {
    call();
    return {};
  } catch (const kn::hresult_error& e) {
    return {e.code(), e.described(), e.description()};
  }
}

}  // namespace kn::test
