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
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/automation/hresult_error.h"

namespace kn::test {

enum class channel_kind { command, control };

class fake_instrument {
 public:
  fake_instrument();
  ~fake_instrument();
  fake_instrument(const fake_instrument&) = delete;
  fake_instrument& operator=(const fake_instrument&) = delete;

  // The command port; the control port is port() + 1.
  std::uint16_t port() const { return port_; }

  // Accepts the next session: the command connection, then the control connection. Connections
  // of an earlier session are closed.
  fake_instrument& accept();
  // The next line on the command connection, line feed included, must equal `line`.
  fake_instrument& expect_line(std::string line);
  // The next bytes on a connection must equal `bytes`.
  fake_instrument& expect_bytes(channel_kind channel, std::string bytes);
  // The 6 bytes a run-control client announces on the control connection must name the
  // command connection's client address and port.
  fake_instrument& expect_announce();
  // Writes `bytes` in one send and waits until the peer's network stack has them, so that
  // writes on the two connections arrive in script order.
  fake_instrument& send(channel_kind channel, std::string bytes);
  fake_instrument& reply(std::string bytes) {
    return send(channel_kind::command, std::move(bytes));
  }
  // Writes each chunk only after the gateway has read everything sent before it, so that each
  // chunk is one receive of the gateway (chunks up to its receive size).
  fake_instrument& send_chunks(channel_kind channel, std::vector<std::string> chunks);
  fake_instrument& pause(std::chrono::milliseconds time);
  fake_instrument& close(channel_kind channel);
  // Waits until the gateway closed a connection, after reading whatever it still sent there.
  fake_instrument& expect_closed(channel_kind channel);
  // Any other action on the instrument's thread; return false to record a failure.
  fake_instrument& run(std::string what, std::function<bool(fake_instrument&)> action);

  // Plays the script to its end and stops; true when every step held.
  bool finish();
  std::string report() const;
  // Every line received on the command connection so far, in order.
  std::vector<std::string> lines() const;

  // For run(): the sockets of the current session.
  int socket(channel_kind channel) const {
    return channel == channel_kind::command ? command_ : control_;
  }

 private:
  struct script_step {
    std::string what;
    std::function<bool()> action;
  };
  fake_instrument& add(std::string what, std::function<bool()> action);
  void play();
  void fail(std::string text);
  void close_all();
  bool read_line(std::string& line);
  bool read_exact(channel_kind channel, std::size_t count, std::string& bytes);
  bool write_delivered(channel_kind channel, const std::string& bytes);
  bool wait_consumed(channel_kind channel);
  int peer_of(channel_kind channel);

  std::uint16_t port_ = 0;
  int listen_command_ = -1;
  int listen_control_ = -1;
  int command_ = -1;
  int control_ = -1;
  int peer_command_ = -1;  // the gateway's end, found in this process
  int peer_control_ = -1;
  std::uint64_t sent_command_ = 0;  // bytes written on the session's connections
  std::uint64_t sent_control_ = 0;
  std::string command_buffer_;  // received on the command connection, not yet matched
  std::string control_buffer_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<script_step> steps_;
  bool ending_ = false;
  bool failed_ = false;
  std::vector<std::string> failures_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

// The start line a gateway sends for a session kind and mode option ("", "-e", "-a").
std::string start_line(bool analyzer_session, const std::string& option = "");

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
