/*
 * Starts an instrument program as a child process with its standard output on a pipe, reads what
 * it prints until two lines have arrived, takes the two ports from that text and installs the same
 * text as the services file for the object's life. stop() sends SIGTERM and reaps the child.
 * run_program uses the same spawning for a one-shot run whose stdout and stderr are collected
 * until end of output.
 */
#include "tests/support/instrument_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn so the child inherits the current environment, including variables a test
// has set.
extern char** environ;

namespace kn::test {
namespace {

constexpr auto kWatchdog = std::chrono::seconds(20);

// The pipe is close-on-exec; dup2 in the child clears that flag on the copy at fd 1 (and 2), so
// only those stay open there. The parent closes its write end right after spawning, so the read
// end reports end of output once the child and its descendants close theirs.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, int* out,
            bool merge_stderr) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  if (merge_stderr) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return -1;
  }
  *out = pipe_fds[0];
  return pid;
}

// Reads what is there within the watchdog period; false at end of output or time-out.
bool read_some(int fd, std::string& into) {
  // One poll with the whole watchdog as timeout, then a single read that may return part of a
  // line, which is why callers loop.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWatchdog).count())) <= 0)
    return false;
  char chunk[4096];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  into.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// Parses the number after "<name> "; a missing name gives 0. For "svc 40123/tcp" and name "svc"
// the result is 40123, since strtoul stops at the slash.
std::uint16_t port_after(const std::string& text, const std::string& name) {
  const std::size_t at = text.find(name + " ");
  if (at == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::strtoul(text.c_str() + at + name.size() + 1, nullptr, 10));
}

}  // namespace

instrument_process::instrument_process(const std::string& program,
                                       std::vector<std::string> arguments) {
  // Port 0 for both services lets the program pick free ports, which it then prints.
  arguments.insert(arguments.begin(), {"--analyzer-port", "0", "--runcontrol-port", "0"});
  pid_ = spawn(program, arguments, &stdout_, false);
  if (pid_ < 0) {
    output_ = "cannot start " + program;
    return;
  }
  // Stops at the second line feed, at end of output, or after a watchdog period of silence.
  while (std::count(output_.begin(), output_.end(), '\n') < 2 && read_some(stdout_, output_)) {
  }
  analyzer_port_ = port_after(output_, "knorca");
  run_control_port_ = port_after(output_, "knvega");
  // What it printed is a services file naming its two services.
  if (started()) services_.emplace(output_);
}

instrument_process::~instrument_process() {
  stop();
}

int instrument_process::stop() {
  // Drops the services file and its variable first, even when the process never started.
  services_.reset();
  if (pid_ < 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Retries waitpid when a signal interrupts it, so the child is always reaped before the pid is
  // forgotten.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (stdout_ >= 0) ::close(stdout_);
  stdout_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_program(const std::string& program, const std::vector<std::string>& arguments,
                std::string* output) {
  int out = -1;
  const pid_t pid = spawn(program, arguments, &out, true);
  if (pid < 0) return -1;
  std::string text;
  while (read_some(out, text)) {
  }
  ::close(out);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kn::test
