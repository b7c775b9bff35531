// Runs the knlumen program as users do: its output and errors apart, and its exit status; and
// reads back what it saved into a workbook.
#pragma once

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace kn::test {

// Exit status and all output of one run, with stdout and stderr kept in separate strings.
struct run_result {
  // Stays -1 if the program did not start or did not exit normally.
  int status = -1;
  std::string out;
  std::string err;
};

// Starts KNLUMEN_EXE before args, drains both pipes to end of file, then waits for the child.
inline run_result run(std::vector<std::string> args) {
  args.insert(args.begin(), KNLUMEN_EXE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(pipe(out_pipe), 0);
  EXPECT_EQ(pipe(err_pipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write ends; while it held them, read would never report end of file and
  // the loop below would not end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  run_result r;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    close(out_pipe[0]);
    close(err_pipe[0]);
    return r;
  }
  // Reading both pipes as data arrives keeps a child that fills one pipe while the other sits
  // unread from blocking forever.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Counts newline characters, so text lacking a final newline counts one short.
inline std::size_t lines(const std::string& s) {
  std::size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Pastes xlsx and expression into a python3 command where ws is the active sheet; stderr is merged
// in, so a Python error comes back as the returned text.
inline std::string read_back(const std::string& xlsx, const std::string& expression) {
  // openpyxl reads the saved workbook: a reader nobody here wrote.
  std::string cmd = "/usr/bin/python3 -c \"import openpyxl; wb = openpyxl.load_workbook('" + xlsx +
                    "'); ws = wb.active; print(" + expression + ")\" 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

}  // namespace kn::test
