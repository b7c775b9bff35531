// knlumen send and knlumen shell as users run them, against kninstsim as a process of its own:
// output lines on stdout, message lines and error descriptions on stderr, the exit status.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/instrument_process.h"
#include "tests/support/case_table.h"

// Passed to posix_spawn so that knlumen runs with the test's own environment.
extern char** environ;

namespace {

using kn::test::InstrumentProcess;
using kn::test::ScopedServices;

// status keeps -1 when knlumen could not be started or did not exit normally.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs knlumen with `args`, feeding `input` on its stdin.
Outcome knlumen(std::vector<std::string> args, const std::string& input = "") {
  // args is taken by value, so putting the program path in front changes no caller's vector. argv
  // points into these strings, which live until the function returns.
  args.insert(args.begin(), KNLUMEN_PATH);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The pipes are close-on-exec so that no stray descriptor reaches the child. The dup2 actions
  // give the child copies on 0, 1 and 2 without that flag.
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent closes the child's ends next. Its own copies of the write ends would otherwise keep
  // the output pipes from ever reporting end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  Outcome r;
  // If the spawn failed, the parent's ends are closed too and status stays -1.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return r;
  }
  std::size_t written = 0;
  // Output is read and input written in one poll loop, so neither side can block forever on a full
  // pipe while the other waits.
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  // With no input, stdin is closed at once so that knlumen sees end of input. A negative fd makes
  // poll skip the entry.
  if (input.empty()) {
    ::close(in[1]);
    fds[2].fd = -1;
  }
  std::string* sinks[2] = {&r.out, &r.err};
  // The loop ends only when both stdout and stderr have reached end of file.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 3, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts too, so a pipe closed by the child is read once more, returns 0 and is
      // closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    // Writes may be partial, so written tracks the offset. stdin is closed once all input is sent
    // or a write fails, which gives knlumen end of input.
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(fds[2].fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n <= 0 || written == input.size()) {
        ::close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal reports -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// For example, numbered("row", 2) gives "row 1\nrow 2\n".
std::string numbered(const std::string& prefix, int count) {
  std::string text;
  for (int k = 1; k <= count; ++k) text += prefix + " " + std::to_string(k) + "\n";
  return text;
}

// Each test starts its own simulator process, and SetUp stops the test with the simulator's output
// if it did not start.
class SendCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.started()) << sim.output(); }
  InstrumentProcess sim{KNINSTSIM_PATH};
};

// The command may come as one argument or as separate words, with the same result. Message replies
// go to stderr as lines starting with "!". An error reply or a local failure becomes one "knlumen:
// " line with status 1.
TEST_F(SendCommandTest, SendPrintsTheOutputLinesAndMessages) {
  // arguments, exit status, stdout, stderr
  const kn::test::table<std::vector<std::string>, int, std::string, std::string> cases = {
      {__LINE__, {"send", "127.0.0.1", "sim lines 120 row"}, 0, numbered("row", 120), ""},
      {__LINE__, {"send", "localhost", "sim", "lines", "3", "word"}, 0, numbered("word", 3), ""},
      {__LINE__, {"send", "127.0.0.1", "sim message careful"}, 0, "", "!careful\n"},
      {__LINE__,
       {"send", "127.0.0.1", "no_such_command"},
       1,
       "",
       "knlumen: !ERROR unknown command \"no_such_command\"\n"},
      {__LINE__,
       {"send", "127.0.0.1", ""},
       1,
       "",
       "knlumen: Empty command line: nothing was sent\n"},
      {__LINE__,
       {"send", "no-such-host.invalid", "sim lines 1 x"},
       1,
       "",
       "knlumen: Unable to convert 'no-such-host.invalid' to an IP Address\n"},
  };
  kn::test::for_each_row(cases, [&](const std::vector<std::string>& args, int status,
                                    const std::string& out, const std::string& err) {
    const Outcome r = knlumen(args);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
  });
}

TEST_F(SendCommandTest, SendWithoutAnInstrumentFailsOnTheConnect) {
  // The port is read before the simulator is stopped and handed, with "knorca", to a
  // ScopedServices that lives to the end of the test. The send then finds no simulator and fails
  // on the connect.
  const std::uint16_t port = sim.analyzer_port();
  ASSERT_EQ(sim.stop(), 0);
  ScopedServices gone{{"knorca", port}};
  const Outcome r = knlumen({"send", "127.0.0.1", "sim lines 1 x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "knlumen: Command port connect failed, Logic Analysis session not started\n");
}

// CRLF endings and blank lines are accepted, and a failing command is reported while the shell
// goes on. "exit" with blanks around it ends the session, so the last line never runs. Error
// replies here carry no "knlumen: " prefix, unlike send.
TEST_F(SendCommandTest, ShellRunsOneCommandPerLineUntilExit) {
  const Outcome r =
      knlumen({"shell", "127.0.0.1"},
              "sim lines 2 a\r\nsim message hi\n\n  \nbogus\n  exit  \nsim lines 1 z\n");
  EXPECT_EQ(r.status, 1);  // one command failed
  EXPECT_EQ(r.out, numbered("a", 2));
  EXPECT_EQ(r.err, "!hi\n!ERROR unknown command \"bogus\"\n");
}

// A last line without a newline still runs, and end of input ends the shell with status 0.
TEST_F(SendCommandTest, ShellEndsAtEndOfInput) {
  const Outcome r = knlumen({"shell", "127.0.0.1"}, "sim lines 1 a\nsim lines 2 b");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, numbered("a", 1) + numbered("b", 2));
  EXPECT_EQ(r.err, "");
}

// Started with "--chunk 1", the simulator replies in one-byte pieces; knlumen must join them into
// the same lines as a whole reply.
TEST(SendCommandMisbehaviour, ReplyInOneByteChunksPrintsTheSame) {
  InstrumentProcess sim(KNINSTSIM_PATH, {"--chunk", "1"});
  ASSERT_TRUE(sim.started()) << sim.output();
  const Outcome r = knlumen({"send", "127.0.0.1", "sim lines 30 row"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, numbered("row", 30));
  EXPECT_EQ(r.err, "");
}

}  // namespace
