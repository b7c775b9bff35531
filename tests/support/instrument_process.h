#pragma once

// kninstsim run as a process of its own for a test: started on free loopback ports, its printed
// services taken as the test's $KN_SERVICES, stopped with SIGTERM when the object goes.

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/scoped.h"

namespace kn::test {

class instrument_process {
 public:
  // Starts `program` with "--analyzer-port 0 --runcontrol-port 0" and `arguments`, and waits
  // for the ports it prints. started() tells whether that worked.
  explicit instrument_process(const std::string& program, std::vector<std::string> arguments = {});
  ~instrument_process();
  instrument_process(const instrument_process&) = delete;
  instrument_process& operator=(const instrument_process&) = delete;

  bool started() const { return analyzer_port_ != 0 && run_control_port_ != 0; }
  std::uint16_t analyzer_port() const { return analyzer_port_; }
  std::uint16_t run_control_port() const { return run_control_port_; }
  // What the process printed before it was ready (its services lines), or why it did not start.
  const std::string& output() const { return output_; }

  // Sends SIGTERM and waits; returns the exit status (-1 when it did not exit normally).
  int stop();

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string output_;
  std::uint16_t analyzer_port_ = 0;
  std::uint16_t run_control_port_ = 0;
  std::optional<scoped_services> services_;
};

// Runs a program to its end with the given arguments; returns its exit status and, in
// `output`, what it wrote on stdout and stderr.
int run_program(const std::string& program, const std::vector<std::string>& arguments,
                std::string* output);

}  // namespace kn::test
