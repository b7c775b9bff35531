/*
 * Tests the gateway's instrument sessions against a fake instrument that serves a command channel
 * and a control channel. The tests cover opening and closing sessions, sending command lines and
 * parsing their replies, reading the control channel, and the shared message queue that collects
 * '!' texts and raises a gateway_error. Each fixture test scripts the fake's steps first, then
 * calls open_session, send_line, read_control or close_session, and TearDown checks that every
 * scripted step was met. Service names are mapped to the fake's port so session_port finds it. The
 * queue is cleared around each test because it lives on between calls.
 */
#include "gateway/gateway_connection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/sys/system_info.h"
#include "tests/support/case_table.h"
#include "tests/support/fake_instrument.h"
#include "tests/support/scoped.h"

namespace kn::gateway {

// Lets gtest print an exchange as its two flags when a comparison of results fails.
void PrintTo(const exchange& e, std::ostream* out) {
  *out << "{messages " << e.messages << ", failed " << e.failed << "}";
}

namespace {

using kn::test::channel_kind;
using kn::test::fake_instrument;
using kn::test::scoped_env;
using kn::test::scoped_services;
using kn::test::scoped_temp_dir;
using kn::test::start_line;

// Line callback for send_line. context must point to a std::vector<std::string>, and each line is
// copied onto its end in arrival order.
void collect(std::string_view line, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(line);
}

// Pops queued messages until pop_message returns empty, so the queue is left empty. The texts stay
// separate, where collect_messages would join them.
std::vector<std::string> drain_queue() {
  std::vector<std::string> texts;
  while (auto text = pop_message()) texts.push_back(*text);
  return texts;
}

using Lines = std::vector<std::string>;

// The three results the tests compare against. kFailed sets both flags, because an ERROR text is
// also a queued message.
constexpr exchange kQuiet{};
constexpr exchange kMessages{.messages = true};
constexpr exchange kFailed{.messages = true, .failed = true};

using namespace std::string_literals;

class GatewayConnectionTest : public ::testing::Test {
 protected:
  // The message queue outlives a single test, so it is emptied at both ends to keep texts from
  // leaking between tests.
  void SetUp() override { clear_messages(); }
  void TearDown() override {
    // finish tells whether every scripted step of the fake was met, and report names the ones that
    // were not.
    EXPECT_TRUE(fake.finish()) << fake.report();
    clear_messages();
  }

  // Opens an analyzer session in mode 1 on the fake instrument.
  void open_analyzer() {
    // The fake is told to accept, check the start line and answer with a bare prompt. The open
    // therefore sees a clean reply and must return kQuiet.
    fake.accept().expect_line(start_line(true)).reply("R>");
    // The default port is only a fallback here. The fixture's service mapping points the session
    // at the fake, as the port checks in later tests show.
    ASSERT_EQ(open_session(connection, "127.0.0.1", 1, true, kAnalyzerDefaultPort), kQuiet)
        << collect_messages();
  }

  fake_instrument fake;
  // Both service names map to the one fake, so analyzer and run-control opens in fixture tests
  // reach the same instrument.
  scoped_services services{{"knorca", fake.port()}, {"knvega", fake.port()}};
  gateway_connection connection;
};

// Each reply is played once for every place where the network could cut it in two; every cut
// must give the same lines, result bits and queued messages.
TEST_F(GatewayConnectionTest, ReplyParsesTheSameWhereverItIsCut) {
  // reply, keep '#' text, lines, result, queued messages
  const kn::test::table<std::string, bool, Lines, exchange, Lines> cases = {
      {__LINE__, "R>", false, {}, kQuiet, {}},
      {__LINE__, "one\ntwo\r\nthree\rS>", false, {"one", "two", "three"}, kQuiet, {}},
      {__LINE__, "\n\r\n\nx\r\n\r\n?$", false, {"x"}, kQuiet, {}},
      {__LINE__, "!note\nout\n-$", false, {"out"}, kMessages, {"!note"}},
      {__LINE__, "out\n!ERROR bad thing\nR>", false, {"out"}, kFailed, {"!ERROR bad thing"}},
      {__LINE__, "a!b\n!\nR>", false, {"a!b"}, kMessages, {"!"}},
      {__LINE__, "ab #c\n#whole\nR>", false, {"ab "}, kQuiet, {}},
      {__LINE__, "ab #c\n#whole\nR>", true, {"ab #c", "#whole"}, kQuiet, {}},
      {__LINE__, "!msg # tail\nR>", false, {}, kMessages, {"!msg "}},
      {__LINE__, "1>x\nab>\n>\n$$\nR>", false, {"1>x", "ab>", ">", "$$"}, kQuiet, {}},
      {__LINE__, "a\0b\n\0R>"s, false, {"ab"}, kQuiet, {}},
  };
  // The rows set out the parsing rules. CR, LF and CRLF each end a line, and empty lines are
  // dropped. A line starting with '!' is queued instead of passed on, and ERROR in it also fails
  // the exchange. Without keep_hash, '#' cuts the rest of the line, and a line left empty is
  // dropped. NUL bytes are removed. The two-byte prompts shown end the reply, while "1>x", "ab>",
  // ">" and "$$" stay lines.
  open_analyzer();
  kn::test::for_each_row(
      cases, [&](const std::string& reply, bool keep_hash, const Lines& expected_lines,
                 exchange result, const Lines& queued) {
        // cut runs from 0 to size inclusive, so the first and last plays send the whole reply next
        // to an empty chunk. For "R>" the splits are ""+"R>", "R"+">" and "R>"+"".
        for (std::size_t cut = 0; cut <= reply.size(); ++cut) {
          SCOPED_TRACE("cut at " + std::to_string(cut));
          // Every play reuses the one open session, so any bytes a parse left unread would spoil
          // the next cut's result.
          fake.expect_line("cmd\n").send_chunks(channel_kind::command,
                                                {reply.substr(0, cut), reply.substr(cut)});
          Lines lines;
          EXPECT_EQ(send_line(connection, "cmd", collect, &lines, keep_hash), result);
          EXPECT_EQ(lines, expected_lines);
          // Draining on each cut keeps one cut's messages from counting toward the next.
          EXPECT_EQ(drain_queue(), queued);
        }
      });
}

// "A>" at a line's start is the prompt only when the bytes received so far end with it; bytes
// after it make it part of the line. When the network cut right after it, the rest of the reply
// is dropped before the next command and written to the command log.
TEST_F(GatewayConnectionTest, PromptLikePairIsThePromptOnlyAtTheEndOfWhatArrived) {
  scoped_temp_dir dir(true);
  // An empty gwdbg.out is created so that the command log is written. A later test shows that
  // nothing is logged when the file did not exist.
  std::fclose(std::fopen("gwdbg.out", "w"));
  open_analyzer();
  const std::string bytes = "x\nA>B\nR>";
  // The log is expected to start with the start line sent by open_analyzer.
  std::string logged = start_line(true);
  // Only cut 4 ends the first chunk exactly at "x\nA>". At cut 5 a 'B' follows it, and at cuts 0,
  // 2 and 3 the pair is not yet complete, so at those cuts "A>B" is read as a line.
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{2}, std::size_t{3}, std::size_t{4}, std::size_t{5}}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // The run step fires once the fake has sent both chunks. Waiting on it ensures the leftover
    // bytes are already there before "two" is sent, so cut 4 really has something to drop.
    std::promise<void> delivered;
    fake.expect_line("one\n")
        .send_chunks(channel_kind::command, {bytes.substr(0, cut), bytes.substr(cut)})
        .run("rest delivered", [&](fake_instrument&) {
          delivered.set_value();
          return true;
        });
    Lines first, second;
    EXPECT_EQ(send_line(connection, "one", collect, &first, false), kQuiet);
    ASSERT_EQ(delivered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    fake.expect_line("two\n").reply("y\nR>");
    EXPECT_EQ(send_line(connection, "two", collect, &second, false), kQuiet);
    // At cut 4 the arrived bytes end with "A>", so it is taken as the prompt and "A>B" never
    // reaches the callback.
    EXPECT_EQ(first, cut == 4 ? Lines{"x"} : (Lines{"x", "A>B"}));
    EXPECT_EQ(second, Lines{"y"});
    // bytes.substr(4) is "B\nR>", the leftover dropped before "two" and written to the log after
    // "one". The other cuts log only the two commands.
    logged += "one\n" + (cut == 4 ? bytes.substr(4) : "") + "two\n";
  }
  EXPECT_EQ(kn::test::read_file("gwdbg.out"), logged);
}

// A 5000-byte line comes back whole. A line longer than kMaxLineLength comes back as exactly
// kMaxLineLength bytes, and its tail does not appear as a third line.
TEST_F(GatewayConnectionTest, LinesPastTheInstrumentBuffersAreKeptWholeUpToTheLimit) {
  open_analyzer();
  const std::string longLine(5000, 'w');
  const std::string hugeLine(kMaxLineLength + 100, 'h');
  fake.expect_line("long\n").reply(longLine + "\n" + hugeLine + "\nR>");
  Lines lines;
  EXPECT_EQ(send_line(connection, "long", collect, &lines, true), kQuiet);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], longLine);
  EXPECT_EQ(lines[1], hugeLine.substr(0, kMaxLineLength));
}

TEST_F(GatewayConnectionTest, CommandLinesGetOneLineFeed) {
  open_analyzer();
  // Both commands must reach the fake ending in a single '\n'. A missing line feed is added, and
  // one already at the end is not doubled.
  fake.expect_line("plain\n").reply("R>").expect_line("ended\n").reply("R>");
  EXPECT_EQ(send_line(connection, "plain", nullptr, nullptr, true), kQuiet);
  EXPECT_EQ(send_line(connection, "ended\n", nullptr, nullptr, true), kQuiet);
}

TEST_F(GatewayConnectionTest, EmptyCommandLineFailsAtOnce) {
  open_analyzer();
  // An empty line fails with its own queued text, which ends in a newline unlike the '!' texts.
  EXPECT_EQ(send_line(connection, "", nullptr, nullptr, true), kFailed);
  EXPECT_EQ(collect_messages(), "Empty command line: nothing was sent\n");
}

TEST_F(GatewayConnectionTest, PeerClosingMidReplyFailsAfterTheLinesSoFar) {
  open_analyzer();
  // "second" has no line end when the peer closes, so only "first" reaches the callback before the
  // exchange fails.
  fake.expect_line("cmd\n").reply("first\nsecond").close(channel_kind::command);
  Lines lines;
  EXPECT_EQ(send_line(connection, "cmd", collect, &lines, true), kFailed);
  EXPECT_EQ(lines, Lines{"first"});
  EXPECT_EQ(collect_messages(), "LAN Socket closed unexpectedly\n");
}

TEST_F(GatewayConnectionTest, CommandOnAClosedConnectionFailsOnTheSend) {
  // With no session opened the socket is invalid, so the send fails and the Winsock text for 10038
  // is queued.
  EXPECT_EQ(send_line(connection, "cmd", nullptr, nullptr, true), kFailed);
  EXPECT_EQ(collect_messages(), "LAN Socket send failed: 10038 (WSAENOTSOCK)\n");
}

TEST_F(GatewayConnectionTest, MessageWithoutErrorStaysQueuedForTheNextFailure) {
  open_analyzer();
  fake.expect_line("a\n").reply("!just saying\nR>").expect_line("b\n").reply("!ERROR no\nR>");
  // A message without ERROR stays queued, and the result shows only the messages flag.
  EXPECT_EQ(send_line(connection, "a", nullptr, nullptr, true), kMessages);
  EXPECT_EQ(send_line(connection, "b", nullptr, nullptr, true), kFailed);
  // collect_messages joins texts with nothing between them, so the text kept from the first
  // exchange leads the second's error.
  EXPECT_EQ(collect_messages(), "!just saying!ERROR no");
}

TEST_F(GatewayConnectionTest, ControlPortErrorFailsACleanCommand) {
  open_analyzer();
  // Text before the '!' on the control channel is dropped. The message up to the line end is
  // queued, and its ERROR fails the command even though the command reply was clean.
  fake.expect_line("cmd\n")
      .send(channel_kind::control, "noise before!ERROR from control\r\n")
      .reply("out\nR>");
  Lines lines;
  EXPECT_EQ(send_line(connection, "cmd", collect, &lines, true), kFailed);
  EXPECT_EQ(lines, Lines{"out"});
  EXPECT_EQ(drain_queue(), Lines{"!ERROR from control"});
}

TEST_F(GatewayConnectionTest, ControlMessageInPiecesIsQueuedOnceWhole) {
  open_analyzer();
  fake.expect_line("cmd\n")
      .send_chunks(channel_kind::control, {"x!fir", "st\n!sec", "ond\r"})
      .reply("R>");
  EXPECT_EQ(send_line(connection, "cmd", nullptr, nullptr, true), kMessages);
  EXPECT_EQ(drain_queue(), (Lines{"!first", "!second"}));
}

TEST_F(GatewayConnectionTest, ControlReaderKeepsOnlyMessageLines) {
  // bytes, queued messages, result
  const kn::test::table<std::string, Lines, exchange> cases = {
      {__LINE__, "no message here\n", {}, kQuiet},
      {__LINE__, "!one\n!two\r\n", {"!one", "!two"}, kMessages},
      {__LINE__, "!ERROR x\n", {"!ERROR x"}, kFailed},
      {__LINE__, "a!b!c\n", {"!b!c"}, kMessages},
      {__LINE__, "!\n", {"!"}, kMessages},
      {__LINE__, "!nul\0led\n"s, {"!nulled"}, kMessages},
  };
  // As the rows show, only text from the first '!' of a line is kept, so "a!b!c" queues "!b!c". A
  // line with no '!' queues nothing, and NULs are removed.
  open_analyzer();
  kn::test::for_each_row(cases, [&](const std::string& bytes, const Lines& expected_queued,
                                    exchange expected_result) {
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      // A last line marks the end, so the reader is called until everything has come.
      fake.send_chunks(channel_kind::control, {bytes.substr(0, cut), bytes.substr(cut) + "!end\n"});
      Lines queued;
      exchange result;
      // One read_control call may return before all bytes have come, so results are ORed over the
      // calls until the "!end" marker has been drained.
      while (queued.empty() || queued.back() != "!end") {
        result |= read_control(connection);
        for (auto& t : drain_queue()) queued.push_back(t);
      }
      // Removes the marker before comparing.
      queued.pop_back();
      EXPECT_EQ(queued, expected_queued);
      // Only failed is compared, because the "!end" marker sets the messages flag on every row.
      EXPECT_EQ(result.failed, expected_result.failed);
    }
  });
}

TEST_F(GatewayConnectionTest, LostControlConnectionFailsOnceThenCommandsGoOn) {
  open_analyzer();
  // Losing the control channel fails only the next command, with the closed-socket text. The
  // command channel keeps working, so the command after that is quiet.
  fake.close(channel_kind::control)
      .expect_line("one\n")
      .reply("R>")
      .expect_line("two\n")
      .reply("R>");
  EXPECT_EQ(send_line(connection, "one", nullptr, nullptr, true), kFailed);
  EXPECT_EQ(collect_messages(), "LAN Socket closed unexpectedly\n");
  EXPECT_EQ(send_line(connection, "two", nullptr, nullptr, true), kQuiet);
}

TEST_F(GatewayConnectionTest, ReplyTimeOutFailsAndClosesThenTheNextOpenWorks) {
  // The reply time-out comes from this variable, and 100 ms keeps the test short.
  scoped_env timeout("KN_REPLY_TIMEOUT_MS", "100");
  open_analyzer();
  fake.expect_line("slow\n");
  EXPECT_EQ(send_line(connection, "slow", nullptr, nullptr, true), kFailed);
  EXPECT_EQ(collect_messages(),
            "No reply from the instrument within 100 ms (KN_REPLY_TIMEOUT_MS); connection "
            "closed\n");
  // A timed-out command ends the session: the command socket is invalid and the analyzer's peer
  // registration is gone. The reply may still arrive later.
  EXPECT_EQ(connection.command_socket, kn::net::kInvalidSocket);
  EXPECT_FALSE(peer_registered(true));
  // The same connection object is closed and then reopened, which must work after a time-out.
  close_session(connection, true);
  open_analyzer();
  fake.expect_line("fast\n").reply("R>");
  EXPECT_EQ(send_line(connection, "fast", nullptr, nullptr, true), kQuiet);
}

TEST_F(GatewayConnectionTest, InterruptedWaitFailsAndClosesThenTheNextOpenWorks) {
  open_analyzer();  // no reply time-out: only the interrupt ends the wait
  fake.expect_line("slow\n");
  // send_line blocks this thread waiting for the reply, so another thread interrupts the wait
  // after 100 ms.
  auto interrupter = std::async(std::launch::async, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kn::net::interrupt_waits();
  });
  EXPECT_EQ(send_line(connection, "slow", nullptr, nullptr, true), kFailed);
  interrupter.get();
  EXPECT_EQ(collect_messages(), "LAN Socket recv failed: 10004 (WSAEINTR)\n");
  // The reply still on its way would answer the next command: the session is over.
  EXPECT_EQ(connection.command_socket, kn::net::kInvalidSocket);
  EXPECT_FALSE(peer_registered(true));
  kn::net::clear_interrupt();
  close_session(connection, true);
  open_analyzer();
  fake.expect_line("fast\n").reply("R>");
  EXPECT_EQ(send_line(connection, "fast", nullptr, nullptr, true), kQuiet);
}

TEST_F(GatewayConnectionTest, AnalyzerSessionOpensAndClosesWithItsLines) {
  open_analyzer();
  EXPECT_EQ(connection.host_name, "127.0.0.1");
  EXPECT_EQ(connection.port, fake.port());
  EXPECT_TRUE(peer_registered(true));
  // Closing an analyzer session sends "session -r", waits for the prompt, and then closes the
  // command channel.
  fake.expect_line("session -r\n").reply("R>").expect_closed(channel_kind::command);
  close_session(connection, true);
  EXPECT_EQ(connection.command_socket, kn::net::kInvalidSocket);
  EXPECT_EQ(connection.control_socket, kn::net::kInvalidSocket);
  EXPECT_FALSE(peer_registered(true));
  // With both sockets already invalid, this close finds nothing to send to.
  close_session(connection, true);  // a second close sends nothing
}

TEST_F(GatewayConnectionTest, StartLineCarriesTheModeOption) {
  // mode, analyzer, start line option, close line
  const kn::test::table<int, bool, std::string, std::string> cases = {
      {__LINE__, 1, true, "", "session -r\n"},   {__LINE__, 2, true, "-e", "session -r\n"},
      {__LINE__, 3, true, "-a", "session -r\n"}, {__LINE__, 1, false, "", "end -r\n"},
      {__LINE__, 3, false, "-a", "end -r\n"},
  };
  kn::test::for_each_row(
      cases, [&](int mode, bool analyzer, const std::string& option, const std::string& closeLine) {
        fake.accept();
        if (!analyzer) fake.expect_announce();
        fake.expect_line(start_line(analyzer, option)).reply("R>");
        // Port 1 is only the fallback. The service mapping still reaches the fake.
        ASSERT_EQ(open_session(connection, "127.0.0.1", mode, analyzer, 1), kQuiet)
            << collect_messages();
        fake.expect_line(closeLine).reply("R>").expect_closed(channel_kind::command);
        close_session(connection, true);
      });
}

TEST_F(GatewayConnectionTest, RunControlCloseWithoutReleaseEnds) {
  fake.accept().expect_announce().expect_line(start_line(false)).reply("R>");
  ASSERT_EQ(open_session(connection, "127.0.0.1", 1, false, kRunControlDefaultPort), kQuiet);
  // With the release flag false, run-control close sends a bare "end" without -r.
  fake.expect_line("end\n").reply("R>").expect_closed(channel_kind::command);
  close_session(connection, false);
}

TEST_F(GatewayConnectionTest, InvalidModeFailsAndClosesBoth) {
  // Mode 4 is not accepted. Both channels are connected and then closed without sending any line,
  // and the failure text has no newline.
  fake.accept().expect_closed(channel_kind::command).expect_closed(channel_kind::control);
  EXPECT_EQ(open_session(connection, "127.0.0.1", 4, true, 1), kFailed);
  EXPECT_EQ(collect_messages(), "invalid open type 4");
  EXPECT_EQ(connection.command_socket, kn::net::kInvalidSocket);
  EXPECT_FALSE(peer_registered(true));
}

TEST_F(GatewayConnectionTest, RejectedStartLineFailsTheOpen) {
  // An ERROR reply to the start line fails the open. The command channel is closed and host_name
  // is left empty, so the failed open does not look like a session.
  fake.accept().expect_line(start_line(true)).reply("!ERROR no session for you\nR>");
  fake.expect_closed(channel_kind::command);
  EXPECT_EQ(open_session(connection, "127.0.0.1", 1, true, 1), kFailed);
  EXPECT_EQ(collect_messages(), "!ERROR no session for you");
  EXPECT_EQ(connection.command_socket, kn::net::kInvalidSocket);
  EXPECT_FALSE(peer_registered(true));
  EXPECT_TRUE(connection.host_name.empty());
}

TEST_F(GatewayConnectionTest, LockHandshakeOfAFreeInstrument) {
  // The lock text holds the local user name, or the fixed fallback when it is unknown, and the
  // host name.
  const std::string user = kn::sys::user_name().value_or("msdos");
  const std::string host = kn::sys::host_name();
  // In mode 0 a run-control open sends a lock query. Here the reply has only a '!' message, so the
  // open goes on. After "po -p $" the fake answers "R$", which the gateway takes as the prompt. It
  // then sends its lock text and "lanlk -d".
  fake.accept()
      .expect_announce()
      .expect_line("lanlk -e;lockinfo\n")
      .reply("!stale message\nR>")
      .expect_line("po -p $\n")
      .reply("R$")
      .expect_line("mac lockinfo={echo \"user: " + user +
                   "\" \\0A \"userinterface: 4 (gateway)\" \\0A \"host name: " + host +
                   "\" \\0A  };lanlk -d\n")
      .reply("R$");
  EXPECT_EQ(open_session(connection, "127.0.0.1", 0, false, 1), kQuiet);
  EXPECT_EQ(drain_queue(), Lines{});  // the handshake discards what came before
  // Closing undoes the handshake: the lockinfo macro is deleted and "po -p >" is sent, after which
  // replies end in "R>" again.
  fake.expect_line("mac -d lockinfo\n").reply("R$").expect_line("po -p >\n").reply("R>");
  fake.expect_closed(channel_kind::command);
  close_session(connection, true);
}

TEST_F(GatewayConnectionTest, LockHandshakeOfALockedInstrumentFails) {
  fake.accept()
      .expect_announce()
      .expect_line("lanlk -e;lockinfo\n")
      .reply("user: someone\nR>")
      .expect_line("lanlk -d\n")
      .reply("R>")
      .expect_closed(channel_kind::command);
  EXPECT_EQ(open_session(connection, "127.0.0.1", 0, false, 1), kFailed);
  EXPECT_EQ(collect_messages(), "127.0.0.1 is locked by another user interface");
  EXPECT_EQ(connection.command_socket, kn::net::kInvalidSocket);
}

TEST_F(GatewayConnectionTest, AnalyzerInModeZeroSendsNothing) {
  // In mode 0 an analyzer open connects but sends no start line and still returns kQuiet. The
  // close then sends nothing before the socket is closed.
  fake.accept().expect_closed(channel_kind::command);
  EXPECT_EQ(open_session(connection, "127.0.0.1", 0, true, 1), kQuiet);
  close_session(connection, true);
}

TEST_F(GatewayConnectionTest, HostNameOfANameIsTheOfficialName) {
  fake.accept().expect_line(start_line(true)).reply("R>");
  ASSERT_EQ(open_session(connection, "localhost", 1, true, 1), kQuiet) << collect_messages();
  const auto entry = kn::net::resolve_host("localhost");
  ASSERT_TRUE(entry.has_value());
  // host_name keeps the resolver's official name, not the text that was passed in.
  EXPECT_EQ(connection.host_name, entry->official_name);
  EXPECT_FALSE(connection.host_name.empty());
}

TEST_F(GatewayConnectionTest, OpenFailuresQueueTheirTexts) {
  // Nothing listens on this port, so mapping the command service to it makes the first connect
  // fail.
  const std::uint16_t nothing = kn::test::refused_loopback_port();
  {
    SCOPED_TRACE("host");
    EXPECT_EQ(open_session(connection, "no-such-host.invalid", 1, true, 1), kFailed);
    EXPECT_EQ(collect_messages(), "Unable to convert 'no-such-host.invalid' to an IP Address");
  }
  {
    SCOPED_TRACE("command port refused");
    scoped_services refused{{"knorca", nothing}};
    EXPECT_EQ(open_session(connection, "127.0.0.1", 1, true, 1), kFailed);
    // The text names the host and port that were tried.
    EXPECT_EQ(collect_messages(),
              "Command port connect failed, Logic Analysis session not started "
              "(tried 127.0.0.1 port " +
                  std::to_string(nothing) + ")");
  }
  {
    SCOPED_TRACE("control port refused");
    // A listening port whose next port refuses connections.
    int listener = -1;
    sockaddr_in a{};
    // Binding to port 0 lets the system pick a free port, then port+1 is probed. If anything
    // accepts there, the pair is useless and the loop tries again. The open tries the control
    // channel at the command port plus one, as the expected text shows.
    while (listener < 0) {
      listener = ::socket(AF_INET, SOCK_STREAM, 0);
      a = sockaddr_in{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::listen(listener, 4);
      socklen_t len = sizeof a;
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
      sockaddr_in next = a;
      // The cast to uint16 wraps 65535 to 0.
      next.sin_port = htons(static_cast<std::uint16_t>(ntohs(a.sin_port) + 1));
      const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
      const bool refused = ::connect(probe, reinterpret_cast<sockaddr*>(&next), sizeof next) != 0 &&
                           errno == ECONNREFUSED;
      ::close(probe);
      if (!refused) {
        ::close(listener);
        listener = -1;
      }
    }
    scoped_services half{{"knorca", ntohs(a.sin_port)}};
    EXPECT_EQ(open_session(connection, "127.0.0.1", 1, true, 1), kFailed);
    EXPECT_EQ(collect_messages(),
              "Control port connected failed Logic Analysis session not started "
              "(tried 127.0.0.1 port " +
                  std::to_string(ntohs(a.sin_port) + 1) + ")");
    // A failed control connect also closes the command socket that had already connected.
    EXPECT_EQ(connection.command_socket, kn::net::kInvalidSocket);
    ::close(listener);
  }
}

TEST(GatewaySessionPort, ServiceNamesOrTheDefaults) {
  {
    // With no usable service entries, session_port returns the default it is given: 6500 and 6470
    // here. With entries it returns the mapped ports.
    scoped_services none{""};
    EXPECT_EQ(session_port(true, kAnalyzerDefaultPort), 6500);
    EXPECT_EQ(session_port(false, kRunControlDefaultPort), 6470);
  }
  scoped_services mapped{{"knorca", 41001}, {"knvega", 41002}};
  EXPECT_EQ(session_port(true, kAnalyzerDefaultPort), 41001);
  EXPECT_EQ(session_port(false, kRunControlDefaultPort), 41002);
}

// reg_rc travels on the analyzer session and names the run-control session, whichever opens
// second.
TEST(GatewayPeerRegistration, RegRcIsSentWhicheverSessionOpensSecond) {
  // Both orders are tried. reg_rc always goes to the analyzer's fake and carries the run-control
  // host and port, whichever session opens second.
  for (bool analyzerFirst : {true, false}) {
    SCOPED_TRACE(analyzerFirst ? "analyzer first" : "run control first");
    clear_messages();
    fake_instrument analyzerSide, runControlSide;
    scoped_services services{{"knorca", analyzerSide.port()}, {"knvega", runControlSide.port()}};
    gateway_connection analyzer, run_control;
    const std::string regRc =
        "reg_rc \"127.0.0.1\" " + std::to_string(runControlSide.port()) + "\n";

    auto openAnalyzer = [&](bool second) {
      analyzerSide.accept().expect_line(start_line(true)).reply("R>");
      if (second) analyzerSide.expect_line(regRc).reply("R>");
      EXPECT_EQ(open_session(analyzer, "127.0.0.1", 1, true, 1), kQuiet) << collect_messages();
    };
    auto openRunControl = [&](bool second) {
      runControlSide.accept().expect_announce().expect_line(start_line(false)).reply("R>");
      // When run control opens second, its open still sends reg_rc, and the analyzer's fake must
      // receive it.
      if (second) analyzerSide.expect_line(regRc).reply("R>");
      EXPECT_EQ(open_session(run_control, "127.0.0.1", 1, false, 1), kQuiet) << collect_messages();
    };
    if (analyzerFirst) {
      openAnalyzer(false);
      openRunControl(true);
    } else {
      openRunControl(false);
      openAnalyzer(true);
    }
    EXPECT_TRUE(peer_registered(true));
    EXPECT_TRUE(peer_registered(false));

    // Closing each session clears only its own registration, which the two checks after each close
    // confirm.
    runControlSide.expect_line("end -r\n").reply("R>");
    close_session(run_control, true);
    EXPECT_FALSE(peer_registered(false));
    analyzerSide.expect_line("session -r\n").reply("R>");
    close_session(analyzer, true);
    EXPECT_FALSE(peer_registered(true));
    // This test has no fixture, so both fakes are checked here.
    EXPECT_TRUE(analyzerSide.finish()) << analyzerSide.report();
    EXPECT_TRUE(runControlSide.finish()) << runControlSide.report();
  }
}

TEST_F(GatewayConnectionTest, CloseLinesLeaveNoTextsBehind) {
  open_analyzer();
  // The fake closes instead of answering "session -r". close_session queues no text for that, and
  // the text queued before the close is still the only one.
  fake.expect_line("session -r\n").close(channel_kind::command);
  queue_message("!kept");
  close_session(connection, true);
  EXPECT_EQ(drain_queue(), Lines{"!kept"});
}

TEST_F(GatewayConnectionTest, DebugLogHoldsEveryLineSentWhenTheFileExisted) {
  scoped_temp_dir dir(true);
  {
    // The log file already exists with old content before the open.
    std::FILE* f = std::fopen("gwdbg.out", "w");
    std::fputs("old content\n", f);
    std::fclose(f);
  }
  open_analyzer();
  fake.expect_line("cmd # kept\n").reply("R>").expect_line("session -r\n").reply("R>");
  send_line(connection, "cmd # kept", nullptr, nullptr, true);
  close_session(connection, true);
  // The old content is replaced. The log then holds the start line and each line sent, '#' text
  // included, each with one line feed.
  EXPECT_EQ(kn::test::read_file("gwdbg.out"), start_line(true) + "cmd # kept\nsession -r\n");
}

TEST_F(GatewayConnectionTest, NoDebugLogUnlessTheFileExisted) {
  scoped_temp_dir dir(true);
  open_analyzer();
  fake.expect_line("session -r\n").reply("R>");
  close_session(connection, true);
  // When the file did not exist beforehand, the open and close must not create it.
  EXPECT_NE(::access("gwdbg.out", F_OK), 0);
}

TEST(GatewayMessageQueue, PushPopAndCollect) {
  clear_messages();
  // queue_message returns kFailed only when the text holds upper-case ERROR anywhere. "error" in
  // lower case is only a message.
  EXPECT_EQ(queue_message("!fine"), kMessages);
  EXPECT_EQ(queue_message("!has ERROR inside"), kFailed);
  EXPECT_EQ(queue_message("error in lower case"), kMessages);
  EXPECT_EQ(pop_message(), "!fine");
  // Texts leave in the order they were queued. collect_messages joins the rest and empties the
  // queue, so the pop after it finds nothing.
  EXPECT_EQ(collect_messages(), "!has ERROR insideerror in lower case");
  EXPECT_EQ(pop_message(), std::nullopt);
  queue_message("x");
  clear_messages();
  EXPECT_EQ(collect_messages(), "");
}

TEST(GatewayMessageQueue, AFailedExchangeRaisesTheQueuedTextsAsOneError) {
  clear_messages();
  queue_message("!note");
  // When failed is not set, nothing is thrown. The result tells whether the exchange had messages,
  // and the queued text is kept.
  EXPECT_TRUE(raise_if_failed(kMessages));
  EXPECT_FALSE(raise_if_failed(kQuiet));
  queue_message("!ERROR then");
  try {
    raise_if_failed(kFailed);
    ADD_FAILURE() << "no error was raised";
  } catch (const gateway_error& e) {
    // The error carries E_INVALIDARG and all queued texts joined, "!note" first. The queue is
    // emptied by the raise.
    EXPECT_EQ(e.code(), E_INVALIDARG);
    EXPECT_EQ(e.description(), "!note!ERROR then");
  }
  EXPECT_EQ(pop_message(), std::nullopt);
}

// Named codes give their number and name, and 10060 and 10061 give plain connect texts. Codes
// outside the range give the unknown text with the number. Unnamed codes inside the range give
// just the number, and 0 gives the base text.
TEST(GatewayWinsockText, TextsOfTheErrorCodes) {
  // error code, text
  const kn::test::table<int, std::string> cases = {
      {__LINE__, 0, "10000 (WSABASEERR)"},
      {__LINE__, 5, "Unknown WINSOCK ERROR = 5"},
      {__LINE__, 9999, "Unknown WINSOCK ERROR = 9999"},
      {__LINE__, 10038, "10038 (WSAENOTSOCK)"},
      {__LINE__, 10054, "10054 (WSACONNRESET)"},
      {__LINE__, 10059, "10059 (WSATOOMANYREFS)"},
      {__LINE__, 10060, "Logic Analysis instrument not available (connect timed out)"},
      {__LINE__, 10061, "Logic Analysis session not started"},
      {__LINE__, 10065, "10065 (WSAEHOSTUNREACH)"},
      {__LINE__, 10093, "10093 (WSANOTINITIALISED)"},
      {__LINE__, 10101, "10101 (WSAEDISCON)"},
      {__LINE__, 11001, "11001 (WSAHOST_NOT_FOUND)"},
      {__LINE__, 11004, "11004 (WSANO_DATA)"},
      {__LINE__, 10072, "10072"},
      {__LINE__, 12345, "12345"},
  };
  kn::test::for_each_row(cases, [](int code, const std::string& text) {
    kn::net::set_last_error(code);
    EXPECT_STREQ(winsock_text(), text.c_str());
  });
  // A refused POSIX connect, once translated, gives the same text as code 10061.
  kn::net::set_last_error(kn::net::wsa_error_from_errno(ECONNREFUSED));
  EXPECT_STREQ(winsock_text(), "Logic Analysis session not started");
}

}  // namespace
}  // namespace kn::gateway
