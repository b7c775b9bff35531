// Shell commands run to their end for a test: their output and exit status, and whether a
// program is installed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace kn::test {

// A shell command's standard output (standard error joined to it) and exit status.
struct command_result {
  int status = -1;
  std::string out;
};
inline command_result shell(const std::string& command) {
  command_result r;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}
inline bool have_program(const std::string& name) {
  return shell("command -v " + name).status == 0;
}

}  // namespace kn::test
