// knlumen send and knlumen shell as users run them, against kninstsim as a process of its own:
// output lines on stdout, message lines and error descriptions on stderr, the exit status.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/instrument_process.h"
#include "tests/support/case_table.h"
#include "tests/support/scoped.h"

// Passing environ to posix_spawn lets every variable set in this process's environment at the time
// of the call reach knlumen.
extern char** environ;

namespace {

using kn::test::instrument_process;
using kn::test::scoped_services;

// A status of -1 means the process was not started or did not exit normally, for example after the
// deadline kill. out and err hold everything read from the two pipes.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A command that has not ended by then hangs.
constexpr int kDeadlineMs = 20000;

// Runs knlumen with `args`, feeding `input` on its stdin; its stdout goes to `stdout_path` when
// given. A run that outlives the deadline is killed and fails the test.
Outcome knlumen(std::vector<std::string> args, const std::string& input = "",
                const std::string& stdout_path = "") {
  // The program's path becomes argv[0]. posix_spawn, unlike posix_spawnp, runs exactly that path
  // with no PATH search.
  args.insert(args.begin(), KNLUMEN_PATH);
  std::vector<char*> argv;
  // The pointers point into the strings of `args`, a copy owned by this call, so they stay valid
  // until the spawn has returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The parent's pipe ends carry O_CLOEXEC, so the child does not inherit them. dup2 clears that
  // flag on the copies placed at 0, 1 and 2, so those copies survive the exec.
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  // With a stdout_path, stdout is opened on that file without O_CREAT, so the file must already
  // exist, as /dev/full does. The out pipe then never gets data and reads end of file as soon as
  // the parent closes out[1].
  if (stdout_path.empty())
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  // posix_spawn returns an error number rather than setting errno.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // After the spawn the parent closes its copies of the child's ends. While the parent still holds
  // a write end of out or err, read never returns 0, and the loop below would run until the
  // deadline.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  Outcome r;
  // If the spawn failed, the remaining parent ends are closed and status stays at -1.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return r;
  }
  // Input is written in pieces, driven by poll. A child that writes a lot before it reads its
  // stdin therefore never blocks against a full pipe. For example, if 4 of 10 bytes go through,
  // the next write starts at offset 4.
  std::size_t written = 0;
  // fds[0] and fds[1] line up with sinks[0] and sinks[1]. A negative fd makes poll skip its entry,
  // which is how a finished stream is retired.
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  // Empty input closes stdin at once, so the child sees end of input straight away.
  if (input.empty()) {
    ::close(in[1]);
    fds[2].fd = -1;
  }
  std::string* sinks[2] = {&r.out, &r.err};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  bool hung = false;
  // The loop runs until both stdout and stderr have reached end of file.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    // The poll timeout is recomputed every round, so it shrinks toward the deadline. For example,
    // with 19990 of 20000 ms gone, poll waits at most 10 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The child is killed and every open descriptor closed. waitpid below then reaps a process
    // killed by a signal, so status becomes -1.
    if (left.count() <= 0) {
      hung = true;
      ::kill(pid, SIGKILL);
      for (pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
      break;
    }
    // If poll fails, the loop ends and the output read so far is kept.
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is accepted along with POLLIN because a pipe whose writer has gone may report only
      // a hangup. The read then returns 0 and the stream is retired.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // A read returning 0 or -1 closes that stream.
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    // An error or hangup on stdin is also handled by the write attempt. A failed write, or the
    // last byte written, closes stdin, and the child sees that as end of input.
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::write(fds[2].fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n <= 0 || written == input.size()) {
        ::close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  // waitpid runs only after both output pipes have closed or the kill was sent, so it collects the
  // final status.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only a normal exit yields an exit code from 0 to 255. Any other end gives -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The hang is reported after the child is reaped, so the test still sees whatever output
  // arrived.
  if (hung) ADD_FAILURE() << "knlumen did not end within " << kDeadlineMs << " ms";
  return r;
}

// Builds the text expected from the simulator's lines command. numbered("row", 3) gives "row
// 1\nrow 2\nrow 3\n", and a count of 0 gives "".
std::string numbered(const std::string& prefix, int count) {
  std::string text;
  for (int k = 1; k <= count; ++k) text += prefix + " " + std::to_string(k) + "\n";
  return text;
}

// Each test gets its own kninstsim process and its own state directory.
class SendCommandTest : public ::testing::Test {
 protected:
  // If the simulator did not start, the test stops here and prints the simulator's output.
  void SetUp() override { ASSERT_TRUE(sim.started()) << sim.output(); }
  instrument_process sim{KNINSTSIM_PATH};
  // The shell's history stays out of the user's own.
  kn::test::scoped_temp_dir state;
  // This member must stay declared after state: members are built in declaration order, and this
  // initializer reads state.path().
  kn::test::scoped_env xdg{"XDG_STATE_HOME", state.path()};
};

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
  // The rows show that a command works the same as one argument or as several words. They also
  // show that '!' message lines go to stderr without the knlumen: prefix, while failures carry the
  // prefix and exit with 1.
  kn::test::for_each_row(cases, [&](const std::vector<std::string>& args, int status,
                                    const std::string& out, const std::string& err) {
    const Outcome r = knlumen(args);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
  });
}

// The analyzer port is read before the simulator stops, so the expected error can name the port
// given for knorca, where nothing listens any more.
TEST_F(SendCommandTest, SendWithoutAnInstrumentFailsOnTheConnect) {
  const std::uint16_t port = sim.analyzer_port();
  ASSERT_EQ(sim.stop(), 0);
  scoped_services gone{{"knorca", port}};
  const Outcome r = knlumen({"send", "127.0.0.1", "sim lines 1 x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "knlumen: Command port connect failed, Logic Analysis session not started "
            "(tried 127.0.0.1 port " +
                std::to_string(port) + ")\n");
}

// The input mixes a CRLF line, an empty line, a line of spaces, an unknown command, and an exit
// padded with spaces. A command after exit must not run. Shell messages carry no knlumen: prefix.
TEST_F(SendCommandTest, ShellRunsOneCommandPerLineUntilExit) {
  const Outcome r =
      knlumen({"shell", "127.0.0.1"},
              "sim lines 2 a\r\nsim message hi\n\n  \nbogus\n  exit  \nsim lines 1 z\n");
  EXPECT_EQ(r.status, 1);  // one command failed
  EXPECT_EQ(r.out, numbered("a", 2));
  EXPECT_EQ(r.err, "!hi\n!ERROR unknown command \"bogus\"\n");
}

TEST_F(SendCommandTest, ShellEndsAtEndOfInput) {
  // The last line has no newline and still runs. End of input then ends the shell with status 0.
  const Outcome r = knlumen({"shell", "127.0.0.1"}, "sim lines 1 a\nsim lines 2 b");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, numbered("a", 1) + numbered("b", 2));
  EXPECT_EQ(r.err, "");
}

TEST(SendCommandMisbehaviour, ReplyInOneByteChunksPrintsTheSame) {
  // With --chunk 1, the reply must still be put back together into the same 30 lines.
  instrument_process sim(KNINSTSIM_PATH, {"--chunk", "1"});
  ASSERT_TRUE(sim.started()) << sim.output();
  const Outcome r = knlumen({"send", "127.0.0.1", "sim lines 30 row"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, numbered("row", 30));
  EXPECT_EQ(r.err, "");
}

// Commands answered with binary data are fetched through the upload members and shown as hex,
// or refused; none waits for a prompt hidden in the bytes.
TEST_F(SendCommandTest, BinaryAnswersAreShownOrRefusedNeverAwaited) {
  // arguments after the host, exit status, stdout, stderr
  const kn::test::table<std::vector<std::string>, int, std::string, std::string> cases = {
      {__LINE__,
       {"analyzer", "-slot", "\"A\"", "-d", "-l", "\"ADDR\"", "-r", "0..3"},
       0,
       "4 rows x 4 bytes\n0: 00 00 1F 00\n1: 00 00 1F 01\n2: 00 00 1F 02\n3: 00 00 1F 03\n",
       ""},
      {__LINE__, {"sim block 2 3"}, 0, "2 rows x 3 bytes\n0: 00 01 02\n1: 03 04 05\n", ""},
      {__LINE__,
       {"tlist", "-b", "0..1"},
       0,
       "2 records\n0 (7 bytes): 73 74 61 74 65 20 30\n1 (7 bytes): 73 74 61 74 65 20 31\n",
       ""},
      {__LINE__,
       {"sim", "records", "3", "4"},
       1,
       "",
       "knlumen: sim records answers with a binary record stream, which only the lister upload "
       "reads (tlist -b FIRST..LAST); for label data use knlumen data\n"},
      {__LINE__,
       {"scope -slot \"B\" -d -l \"NONE\" -r 0..1"},
       1,
       "",
       "knlumen: !ERROR module B has no label \"NONE\"\n"},
  };
  // The words are taken by value so that "send" and the host can be put in front of them. Rows
  // pass the command either as separate words or as a single argument.
  kn::test::for_each_row(cases, [&](std::vector<std::string> words, int status,
                                    const std::string& out, const std::string& err) {
    words.insert(words.begin(), {"send", "127.0.0.1"});
    const Outcome r = knlumen(words);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
  });
  // The session stays in step after a block: the next reply is the next command's.
  const Outcome r = knlumen({"shell", "127.0.0.1"}, "sim block 1 2\nsim lines 1 a\nquit\n");
  // Streaming r.err shows stderr whenever the status check fails.
  EXPECT_EQ(r.status, 0) << r.err;
  // The block's bytes are followed directly by the lines reply. This proves that no byte of the
  // block was left behind to be read as the next reply.
  EXPECT_EQ(r.out, "1 row x 2 bytes\n0: 00 01\na 1\n");
}

TEST_F(SendCommandTest, AReplyThatNeverComesEndsAtTheTimeout) {
  // "sim silent" never answers, so the one-second timeout decides the outcome.
  Outcome r = knlumen({"send", "--timeout", "1", "127.0.0.1", "sim", "silent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "knlumen: No reply from 127.0.0.1 within 1 s (--timeout); connection closed\n");
  // The shell ends with the session the time-out closed.
  r = knlumen({"shell", "--timeout", "0.5", "127.0.0.1"},
              "sim lines 1 a\nsim silent\nsim lines 1 b\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "a 1\n");
  EXPECT_EQ(r.err, "No reply from 127.0.0.1 within 0.5 s (--timeout); connection closed\n");
  // The range in the error message is 0 to 86400 seconds, so -1 is refused.
  r = knlumen({"send", "--timeout", "-1", "127.0.0.1", "sim", "silent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "knlumen: --timeout wants 0 (wait for ever) up to 86400 seconds, got -1\n");
}

TEST_F(SendCommandTest, TheWordsAfterTheHostAreTheCommandAsTheyAre) {
  Outcome r = knlumen({"send", "127.0.0.1", "analyzer", "-slot", "\"A\"", "-i"});
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind with position 0 checks only whether the output starts with "Run ID: ".
  EXPECT_EQ(r.out.rfind("Run ID: ", 0), 0u) << r.out;
  // Words after the host that look like knlumen options go to the instrument unparsed.
  r = knlumen({"send", "127.0.0.1", "sim", "echo", "--timeout", "-h", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "--timeout -h x\n");
  r = knlumen({"send", "127.0.0.1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "knlumen: send wants a command line after the host\n");
}

TEST_F(SendCommandTest, ShellEndsAtQuitOrExit) {
  // Each ending word is padded with spaces, and the command after it must not run.
  for (const char* word : {"quit", "exit"}) {
    const Outcome r = knlumen({"shell", "127.0.0.1"},
                              std::string("sim lines 1 a\n ") + word + " \nsim lines 1 b\n");
    EXPECT_EQ(r.status, 0) << word;
    EXPECT_EQ(r.out, "a 1\n") << word;
  }
}

// HOST:PORT names the command port; the control connection is on the next port, as the
// instrument serves them. The services file goes on naming every other service.
TEST_F(SendCommandTest, APortAfterTheHostNamesTheCommandPort) {
  const std::string port = std::to_string(sim.analyzer_port());
  {
    // knorca is pointed at port 1, so each success shows that the port in the target was used
    // instead of the services entry.
    scoped_services elsewhere{{"knorca", 1}, {"knvega", sim.run_control_port()}};
    // The targets cover plain IPv4, bracketed IPv4, bracketed IPv4-mapped IPv6, and a host name.
    for (const std::string& target : {"127.0.0.1:" + port, "[127.0.0.1]:" + port,
                                      "[::ffff:127.0.0.1]:" + port, "localhost:" + port}) {
      const Outcome r = knlumen({"send", target, "sim lines 1 x"});
      EXPECT_EQ(r.status, 0) << target << ": " << r.err;
      EXPECT_EQ(r.out, "x 1\n") << target;
    }
  }
  {
    // With KN_SERVICES unset, an explicit port still reaches the simulator.
    kn::test::scoped_env none("KN_SERVICES", std::nullopt);
    const Outcome r = knlumen({"send", "127.0.0.1:" + port, "sim lines 1 x"});
    EXPECT_EQ(r.out, "x 1\n") << r.err;
  }
  // target, error
  const kn::test::table<std::string, std::string> cases = {
      {__LINE__, "127.0.0.1:0", "'127.0.0.1:0': the port must be a number from 1 to 65535"},
      {__LINE__, "127.0.0.1:65536", "'127.0.0.1:65536': the port must be a number from 1 to 65535"},
      {__LINE__, "127.0.0.1:", "'127.0.0.1:': the port must be a number from 1 to 65535"},
      {__LINE__, "127.0.0.1:x1", "'127.0.0.1:x1': the port must be a number from 1 to 65535"},
      {__LINE__, ":6500", "':6500': no host before the port"},
      {__LINE__, "::1", "'::1': an IPv6 address goes in brackets, [ADDRESS]:PORT"},
      {__LINE__, "[::1", "'[::1': no ']' after the address"},
      {__LINE__, "[::1]6500", "'[::1]6500': ':PORT' or nothing after ']'"},
      {__LINE__, "[nohost]:6500", "'[nohost]:6500': 'nohost' is no IP address"},
      {__LINE__, "[::1]:" + port,
       "'[::1]:" + port +
           "': the instrument's LAN session runs over IPv4 only; give its IPv4 address or host "
           "name"},
  };
  // Every malformed or unusable target exits with 1, and the error is prefixed with knlumen:. For
  // example, 65536 lies one past the largest port.
  kn::test::for_each_row(cases, [&](const std::string& target, const std::string& error) {
    const Outcome r = knlumen({"send", target, "sim lines 1 x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "knlumen: " + error + "\n");
  });
}

TEST_F(SendCommandTest, AServicesFileThatCannotBeReadIsAnError) {
  // One path does not exist and the other is a directory, so the expected error text differs
  // between them.
  for (const std::string& path : {std::string("/nonexistent/services"), std::string("/")}) {
    kn::test::scoped_env services("KN_SERVICES", path);
    const Outcome r = knlumen({"send", "127.0.0.1", "sim lines 1 x"});
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.out, "") << path;
    EXPECT_EQ(r.err, "knlumen: $KN_SERVICES names '" + path + "', which cannot be read: " +
                         (path == "/" ? "Is a directory" : "No such file or directory") + "\n");
  }
}

// Output that cannot be written fails the command: a full disk is never a success.
TEST_F(SendCommandTest, OutputThatCannotBeWrittenIsAnError) {
  // The commands range from 5000 lines down to a single line. Even a few bytes that cannot be
  // written must fail the run.
  const std::vector<std::vector<std::string>> commands = {
      {"send", "127.0.0.1", "sim lines 5000 row"},
      {"send", "127.0.0.1", "sim lines 1 row"},
      {"modules", "127.0.0.1"},
      {"data", "127.0.0.1", "A", "--states", "0..3", "--csv"},
  };
  for (const auto& args : commands) {
    // Every write to /dev/full fails with ENOSPC. stdout_path opens it in place of the pipe.
    const Outcome r = knlumen(args, "", "/dev/full");
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "knlumen: cannot write the output: No space left on device\n") << args[0];
  }
  // The shell must report the failed write and exit with 1 as well.
  const Outcome r = knlumen({"shell", "127.0.0.1"}, "sim lines 1 a\nsim lines 1 b\n", "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "knlumen: cannot write the output: No space left on device\n");
}

struct TerminalRun {
  int status = -1;
  std::string screen;  // everything the terminal was sent
  // When each key was typed and when each prompt showed, in order.
  std::vector<std::chrono::steady_clock::time_point> typed_at, prompt_at;
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Each search restarts one character after the last match, so overlapping matches are counted:
  // count("aaa", "aa") is 2.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A key typed once the prompt has shown one more time, or, with after_ms, that long after the
// key before it, prompt or not.
struct key {
  // The implicit conversion lets a bare string literal in a list become a key that waits for a
  // prompt. {"\x03", 200} picks the second constructor instead.
  key(const char* text) : text(text) {}
  key(std::string text, int after_ms = -1) : text(std::move(text)), after_ms(after_ms) {}
  std::string text;
  // A value of -1 means the key waits for a prompt. Any other value is a delay in milliseconds.
  int after_ms = -1;
};

long ms_between(std::chrono::steady_clock::time_point from,
                std::chrono::steady_clock::time_point to) {
  // The conversion truncates toward zero.
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Runs knlumen on a terminal of its own, typing `keys`; killed at the deadline.
TerminalRun on_terminal(std::vector<std::string> args, const std::string& prompt,
                        const std::vector<key>& keys) {
  args.insert(args.begin(), KNLUMEN_PATH);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int master = -1;
  // forkpty makes the new pty the child's controlling terminal and its stdin, stdout and stderr,
  // so the screen mixes both output streams. master is the parent's side.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::setenv("TERM", "xterm", 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  TerminalRun r;
  if (pid < 0) {
    ADD_FAILURE() << "no terminal for knlumen";
    return r;
  }
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(kDeadlineMs);
  // prompts_awaited counts the prompts already used by keys that wait for one.
  std::size_t typed = 0, prompts_awaited = 0;
  while (true) {
    const auto now = clock::now();
    if (typed < keys.size()) {
      const key& k = keys[typed];
      // A prompt key is due once one more prompt has been seen than has been used. A timed key is
      // due that many milliseconds after the previous key, or at once if it is the first key.
      const bool due = k.after_ms < 0 ? r.prompt_at.size() > prompts_awaited
                                      : ms_between(r.typed_at.empty() ? now : r.typed_at.back(),
                                                   now) >= k.after_ms;
      if (due) {
        // Only prompt keys use up a prompt. In the Ctrl-C test, the first key uses prompt 1,
        // Ctrl-C follows 200 ms later, and the next key waits for prompt 2.
        if (k.after_ms < 0) ++prompts_awaited;
        ++typed;
        r.typed_at.push_back(now);
        // If a key cannot be written in full, the run stops.
        if (::write(master, k.text.data(), k.text.size()) != static_cast<ssize_t>(k.text.size()))
          break;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (left.count() <= 0) {
      ADD_FAILURE() << "knlumen did not end within " << kDeadlineMs << " ms: " << r.screen;
      ::kill(pid, SIGKILL);
      break;
    }
    // While a timed key is pending, poll wakes every 10 ms to check its delay. Otherwise only
    // output can make the next key due, so poll waits up to the deadline.
    const bool timed_key = typed < keys.size() && keys[typed].after_ms >= 0;
    pollfd fd{master, POLLIN, 0};
    const int ready = ::poll(&fd, 1, timed_key ? 10 : static_cast<int>(left.count()));
    if (ready < 0) break;
    // Nothing arrived in time, so the loop goes back to check keys and the deadline.
    if (ready == 0) continue;  // the deadline decides
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has ended
    r.screen.append(buffer, static_cast<std::size_t>(n));
    // Prompts are recounted over the whole screen, so a prompt split across two reads is timed
    // once it is complete. Several prompts in one read share one timestamp.
    if (!prompt.empty())
      while (count(r.screen, prompt) > r.prompt_at.size()) r.prompt_at.push_back(clock::now());
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The status follows the same rule as in knlumen(): -1 unless the program exited normally.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// On a terminal the shell edits lines and remembers them: Ctrl-P brings the last command back,
// Ctrl-H takes back a character.
TEST_F(SendCommandTest, ShellOnATerminalEditsAndRecallsLines) {
  const TerminalRun r =
      on_terminal({"shell", "127.0.0.1"}, "127.0.0.1> ",
                  {"sim lines 1 a\r", "\x10\r", "sim lines 1 bx\x08\r", "quit\r"});
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(count(r.screen, "a 1\r\n"), 2u) << r.screen;
  EXPECT_EQ(count(r.screen, "b 1\r\n"), 1u) << r.screen;
  EXPECT_EQ(count(r.screen, "bx 1"), 0u) << r.screen;
}

// Ctrl-C drops the line being edited: a fresh prompt, the session goes on.
TEST_F(SendCommandTest, CtrlCOnTheShellsLineGivesAFreshPrompt) {
  const TerminalRun r = on_terminal({"shell", "127.0.0.1"}, "127.0.0.1> ",
                                    {"sim lines 1 zz", {"\x03", 200}, "sim lines 1 b\r", "quit\r"});
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(count(r.screen, "b 1\r\n"), 1u) << r.screen;
  EXPECT_EQ(count(r.screen, "zz 1"), 0u) << r.screen;
  EXPECT_EQ(r.prompt_at.size(), 3u) << r.screen;
}

// Ctrl-C while a reply is awaited ends the wait at once; the gateway has closed that session,
// so the next command opens a new one and works.
TEST(SendCommandInterrupt, CtrlCDuringAReplyReturnsToThePrompt) {
  // Started with --delay 2000, and with Ctrl-C sent 300 ms after the first command.
  instrument_process sim(KNINSTSIM_PATH, {"--delay", "2000"});
  ASSERT_TRUE(sim.started()) << sim.output();
  // This test has no fixture, so it sets up its own state directory.
  kn::test::scoped_temp_dir state;
  kn::test::scoped_env xdg("XDG_STATE_HOME", state.path());
  const TerminalRun r =
      on_terminal({"shell", "127.0.0.1"}, "127.0.0.1> ",
                  {"sim lines 1 a\r", {"\x03", 300}, "sim lines 1 b\r", "quit\r"});
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(count(r.screen, "a 1\r\n"), 0u) << r.screen;
  EXPECT_EQ(count(r.screen, "b 1\r\n"), 1u) << r.screen;
  EXPECT_EQ(count(r.screen, "interrupted; the next command opens a new session with 127.0.0.1\r\n"),
            1u)
      << r.screen;
  ASSERT_EQ(r.typed_at.size(), 4u) << r.screen;
  ASSERT_GE(r.prompt_at.size(), 2u) << r.screen;
  // typed_at[1] is the Ctrl-C and prompt_at[1] the prompt after it. The gap must stay well under
  // the 2000 ms delay.
  EXPECT_LT(ms_between(r.typed_at[1], r.prompt_at[1]), 1000) << r.screen;
}

// History is kept between sessions, in a file and folder of the user's alone; a place where it
// cannot be kept is a warning, and the shell works on.
TEST_F(SendCommandTest, ShellHistoryIsKeptBetweenSessions) {
  ASSERT_FALSE(state.path().empty());
  {
    // The "state" folder does not exist yet, so knlumen has to make the whole path.
    kn::test::scoped_env in_state("XDG_STATE_HOME", state.path() + "/state");
    TerminalRun r =
        on_terminal({"shell", "127.0.0.1"}, "127.0.0.1> ", {"sim lines 1 kept\r", "quit\r"});
    EXPECT_EQ(r.status, 0) << r.screen;
    // \x1b[A is the terminal's Up arrow. It recalls the line kept by the first session.
    r = on_terminal({"shell", "127.0.0.1"}, "127.0.0.1> ", {"\x1b[A\r", "quit\r"});
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(count(r.screen, "kept 1\r\n"), 1u) << r.screen;
    EXPECT_EQ(count(r.screen, "knlumen:"), 0u) << r.screen;
  }
  struct stat folder {
  }, file{};
  ASSERT_EQ(::stat((state.path() + "/state/knlumen").c_str(), &folder), 0);
  ASSERT_EQ(::stat((state.path() + "/state/knlumen/shell_history").c_str(), &file), 0);
  // Masking with 0777 keeps only the permission bits of st_mode.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);

  // A file where the folder should be: the folder cannot be made.
  const std::string blocked = state.path() + "/state/knlumen/shell_history";
  kn::test::scoped_env nowhere("XDG_STATE_HOME", blocked);
  const TerminalRun r =
      on_terminal({"shell", "127.0.0.1"}, "127.0.0.1> ", {"sim lines 1 c\r", "quit\r"});
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_EQ(count(r.screen, "c 1\r\n"), 1u) << r.screen;
  EXPECT_EQ(count(r.screen, "knlumen: the shell history is not kept: cannot make the folder '" +
                                blocked + "/knlumen': Not a directory\r\n"),
            1u)
      << r.screen;
}

// On a terminal a transfer shows its progress, takes the bar away before the table and ends
// with one summary line.
TEST_F(SendCommandTest, DataOnATerminalShowsProgressThenTheTable) {
  const TerminalRun r =
      on_terminal({"data", "127.0.0.1", "A", "--labels", "ADDR,Sym", "--states", "0..1"}, "", {});
  EXPECT_EQ(r.status, 0) << r.screen;
  EXPECT_NE(r.screen.find("] 100% Sym"), std::string::npos) << r.screen;
  // "\r\x1b[K" returns to the start of the line and erases it, which removes the progress bar
  // before the table's header.
  EXPECT_NE(r.screen.find("\r\x1b[KADDR   Sym\r\n7936  IDLE\r\n7937  READ\r\n"
                          "wrote 2 rows x 2 labels to stdout\r\n"),
            std::string::npos)
      << r.screen;
}

}  // namespace
