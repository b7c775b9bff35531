#pragma once

// The stand-in instrument: two services (analyzer and run control), each a command port P and a
// control port P + 1, serving every session in a thread of its own until stopped. State shared
// by the sessions (the lock macro, the registered run-control session) lives here.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/kninstsim/command_table.h"
#include "tools/kninstsim/session.h"

namespace kn::sim {

struct instrument_frame;

struct instrument_options {
  std::string address = "127.0.0.1";
  std::uint16_t analyzer_port = 6500;     // 0: any free pair of ports
  std::uint16_t run_control_port = 6470;  // 0: any free pair of ports
  misbehaviour_options misbehaviour;      // what every new session starts with
  std::shared_ptr<const instrument_frame>
      frame;  // the modules and tools (null: the built-in frame)
};

class instrument_sim {
 public:
  explicit instrument_sim(instrument_options options);
  ~instrument_sim();
  instrument_sim(const instrument_sim&) = delete;
  instrument_sim& operator=(const instrument_sim&) = delete;

  // Binds the four ports; false with `error` set when it cannot.
  bool listen(std::string* error);
  std::uint16_t analyzer_port() const { return ports_[0]; }
  std::uint16_t run_control_port() const { return ports_[1]; }

  // Serves sessions in the background until stop().
  void start();
  void stop();

  command_table& commands() { return commands_; }
  const misbehaviour_options& misbehaviour() const { return options_.misbehaviour; }
  const instrument_frame& frame() const;

  // Shared state of the instrument, guarded by `mutex`.
  std::mutex mutex;
  std::map<std::string, std::string> macros;                          // name -> {body}
  std::optional<std::pair<std::string, int>> registered_run_control;  // from reg_rc

  // State a part of the vocabulary keeps for this instrument, made on first use; call with
  // `mutex` held.
  template <typename T>
  T& part(const std::string& name) {
    std::shared_ptr<void>& slot = parts_[name];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  struct running_session {
    std::unique_ptr<client_session> session;
    std::thread thread;
  };
  void accept_loop();
  void begin_session(service_kind service, int command, int control);
  void reap(bool all);

  instrument_options options_;
  command_table commands_;
  std::map<std::string, std::shared_ptr<void>> parts_;
  int listeners_[4] = {-1, -1, -1, -1};  // analyzer command, control; run control command, control
  std::uint16_t ports_[2] = {0, 0};
  int wake_[2] = {-1, -1};
  std::thread acceptor_;
  std::mutex sessions_mutex_;
  std::vector<running_session> sessions_;
};

}  // namespace kn::sim
