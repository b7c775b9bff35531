// The gateway core against kninstsim started as a process of its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/gateway_connection.h"
#include "gateway/gateway_upload.h"
#include "tests/support/fake_instrument.h"
#include "tests/support/instrument_process.h"
#include "tests/support/case_table.h"
#include "tests/support/scoped.h"

namespace kn::gateway {
namespace {

using kn::test::instrument_process;
using kn::test::scoped_env;
using Lines = std::vector<std::string>;

// The exchange results the tests compare with: nothing raised, messages raised, or messages raised
// and the exchange failed.
constexpr exchange kQuiet{};
constexpr exchange kMessages{.messages = true};
constexpr exchange kFailed{.messages = true, .failed = true};

// Line callback for send_line; the context is the caller's Lines, so each ordinary reply line is
// appended in arrival order.
void collect(std::string_view line, void* context) {
  static_cast<Lines*>(context)->emplace_back(line);
}

// Upload target backed by a vector: allocate sizes the vector and hands out its storage, and
// shrink trims it, so bytes ends up holding exactly what was written.
class VectorDestination : public upload_destination {
 public:
  bool allocate(std::size_t size, unsigned char** data) override {
    bytes.resize(size);
    *data = bytes.data();
    return true;
  }
  void shrink(std::size_t size) override { bytes.resize(size); }
  std::vector<unsigned char> bytes;
};

class KninstsimTest : public ::testing::Test {
 protected:
  // The sim member has already started the process when SetUp runs; a failed start stops the test
  // and shows the process output, and messages left by earlier tests are dropped.
  void SetUp() override {
    clear_messages();
    ASSERT_TRUE(sim.started()) << sim.output();
  }
  // Both sessions are closed whether or not the test opened them, then messages are cleared so
  // nothing carries into the next test.
  void TearDown() override {
    close_session(analyzer, true);
    close_session(run_control, true);
    clear_messages();
  }

  // Mode defaults to 1; a failed open stops the test and prints the messages gathered so far.
  void open(gateway_connection& c, bool analyzer_session, int mode = 1) {
    ASSERT_EQ(open_session(c, "127.0.0.1", mode, analyzer_session, 1).failed, false)
        << collect_messages();
  }

  // The line callback is passed only when the caller asks for lines.
  exchange send(gateway_connection& c, const std::string& line, Lines* lines = nullptr) {
    return send_line(c, line, lines ? collect : nullptr, lines, true);
  }

  // Byte k must hold k mod 251. Only the first wrong byte is reported, so a shifted block gives
  // one failure rather than thousands.
  void expect_pattern(const std::vector<unsigned char>& bytes, std::size_t size) {
    ASSERT_EQ(bytes.size(), size);
    for (std::size_t k = 0; k < size; ++k) {
      if (bytes[k] != k % 251) {
        ADD_FAILURE() << "byte " << k;
        return;
      }
    }
  }

  // Each test starts its own kninstsim process through this member.
  instrument_process sim{KNINSTSIM_PATH};
  gateway_connection analyzer;
  gateway_connection run_control;
  VectorDestination destination;
  std::uint32_t states = 0, width = 0;
};

TEST_F(KninstsimTest, SessionCommandsUploadsAndAsyncMessages) {
  open(analyzer, true);
  EXPECT_EQ(analyzer.port, sim.analyzer_port());

  Lines lines;
  // 120 lines pass through the callback with no messages raised.
  EXPECT_EQ(send(analyzer, "sim lines 120 row", &lines), kQuiet);
  ASSERT_EQ(lines.size(), 120u);
  EXPECT_EQ(lines.front(), "row 1");
  EXPECT_EQ(lines.back(), "row 120");

  EXPECT_EQ(send(analyzer, "sim message careful"), kMessages);
  EXPECT_EQ(send(analyzer, "no_such_command"), kFailed);
  // Messages gather until collected and come back joined with no separator, each keeping its
  // leading !.
  EXPECT_EQ(collect_messages(), "!careful!ERROR unknown command \"no_such_command\"");

  // 1000 rows of 13 bytes make 13000 bytes, each expected to follow the pattern expect_pattern
  // checks.
  kn::test::error_outcome r = kn::test::outcome_of(
      [&] { get_module_data(analyzer, "sim block 1000 13", destination, &states, &width); });
  ASSERT_EQ(r.code, S_OK) << r.description;
  EXPECT_EQ(states, 1000u);
  EXPECT_EQ(width, 13u);
  expect_pattern(destination.bytes, 13000);

  // A refused block request comes back as E_INVALIDARG whose description is the !ERROR line
  // without its newline.
  r = kn::test::outcome_of(
      [&] { get_module_data(analyzer, "sim block 1 x", destination, &states, &width); });
  EXPECT_EQ(r.code, E_INVALIDARG);
  EXPECT_EQ(r.description, "!ERROR sim block: N and B are 32-bit counts, N x B at most 1 TiB");

  // States 5..7 are three records, and the expected bytes are three 9-byte records, 27 in all.
  r = kn::test::outcome_of([&] { get_lister_data(analyzer, 5, 7, destination, &states); });
  ASSERT_EQ(r.code, S_OK) << r.description;
  EXPECT_EQ(states, 3u);
  const std::string expected = std::string("\0\7state 5\0\7state 6\0\7state 7", 27);
  EXPECT_EQ(std::string(destination.bytes.begin(), destination.bytes.end()), expected);

  // A message sent on the control connection is still gathered by collect_messages, and one
  // holding ERROR fails the exchange.
  EXPECT_EQ(send(analyzer, "sim async from the control port"), kMessages);
  EXPECT_EQ(collect_messages(), "!from the control port");
  EXPECT_EQ(send(analyzer, "sim async ERROR on control"), kFailed);
  clear_messages();

  // Closing the session resets its command socket to the invalid value.
  close_session(analyzer, true);
  EXPECT_EQ(analyzer.command_socket, kn::net::kInvalidSocket);
}

TEST_F(KninstsimTest, RunControlRegistersWithTheAnalyzerSession) {
  open(analyzer, true);
  open(run_control, false);
  Lines lines;
  // Opening the run-control session registers it with the analyzer session, so sim registered
  // answers the loopback address and this process's run-control port.
  EXPECT_EQ(send(analyzer, "sim registered", &lines), kQuiet);
  EXPECT_EQ(lines, Lines{"127.0.0.1 " + std::to_string(sim.run_control_port())});
}

TEST_F(KninstsimTest, LockHandshakeKeepsASecondUserInterfaceOut) {
  // A mode-0 open holds the instrument's lock until its session closes, so a second mode-0 open
  // meanwhile fails with the locked message.
  open(run_control, false, 0);
  gateway_connection second;
  EXPECT_EQ(open_session(second, "127.0.0.1", 0, false, 1), kFailed);
  EXPECT_EQ(collect_messages(), "127.0.0.1 is locked by another user interface");
  close_session(run_control, true);  // withdraws the lock
  open(second, false, 0);
  close_session(second, true);
}

TEST_F(KninstsimTest, TinyChunksParseTheSame) {
  open(analyzer, true);
  // From here each reply leaves the instrument in 1-byte pieces, and lines, messages and blocks
  // must come out as they do with whole chunks.
  EXPECT_EQ(send(analyzer, "sim chunk 1"), kQuiet);
  Lines lines;
  EXPECT_EQ(send(analyzer, "sim lines 3 tiny;sim message m", &lines), kMessages);
  EXPECT_EQ(lines, (Lines{"tiny 1", "tiny 2", "tiny 3"}));
  EXPECT_EQ(collect_messages(), "!m");
  const kn::test::error_outcome r = kn::test::outcome_of(
      [&] { get_module_data(analyzer, "sim block 20 3", destination, &states, &width); });
  ASSERT_EQ(r.code, S_OK) << r.description;
  expect_pattern(destination.bytes, 60);
  // The range -1..0 holds two states.
  ASSERT_EQ(
      kn::test::outcome_of([&] { get_lister_data(analyzer, -1, 0, destination, &states); }).code,
      S_OK);
  EXPECT_EQ(states, 2u);
}

TEST_F(KninstsimTest, DelayPastTheReplyTimeOutFailsThenTheNextOpenWorks) {
  // The 200 ms reply time-out, far below the 2000 ms delay, makes the wait fail and closes the
  // connection, after which a fresh open must work.
  scoped_env timeout("KN_REPLY_TIMEOUT_MS", "200");
  open(analyzer, true);
  EXPECT_EQ(send(analyzer, "sim delay 2000"), kFailed);
  EXPECT_EQ(collect_messages(),
            "No reply from the instrument within 200 ms (KN_REPLY_TIMEOUT_MS); connection "
            "closed\n");
  EXPECT_EQ(analyzer.command_socket, kn::net::kInvalidSocket);
  close_session(analyzer, true);
  open(analyzer, true);
  EXPECT_EQ(send(analyzer, "sim echo back"), kQuiet);
}

TEST_F(KninstsimTest, DropInTheMiddleOfABlockFailsThenTheNextOpenWorks) {
  // Each row is one kind of upload cut mid-way, with its expected code and description; the
  // lister's description keeps its trailing newline.
  const kn::test::table<bool, HRESULT, std::string> cases = {
      {__LINE__, false, E_FAIL, "LAN Socket closed unexpectedly"},
      {__LINE__, true, E_INVALIDARG, "LAN Socket closed unexpectedly\n"},
  };
  kn::test::for_each_row(cases, [&](bool lister, HRESULT code, const std::string& description) {
    open(analyzer, true);
    // sim drop arms the cut for the next upload: here a 5000 x 100 = 500000-byte block or the
    // lister range 0..999.
    EXPECT_EQ(send(analyzer, "sim drop"), kQuiet);
    const kn::test::error_outcome r = kn::test::outcome_of([&] {
      if (lister) {
        get_lister_data(analyzer, 0, 999, destination, &states);
      } else {
        get_module_data(analyzer, "sim block 5000 100", destination, &states, &width);
      }
    });
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(r.description, description);
    close_session(analyzer, true);
    EXPECT_EQ(collect_messages(), "");  // the failed close lines leave nothing behind
    open(analyzer, true);
    Lines lines;
    EXPECT_EQ(send(analyzer, "sim echo again", &lines), kQuiet);
    EXPECT_EQ(lines, Lines{"again"});
    close_session(analyzer, true);
  });
}

TEST_F(KninstsimTest, SilentInstrumentTimesOutAndHangUpFails) {
  scoped_env timeout("KN_REPLY_TIMEOUT_MS", "200");
  open(analyzer, true);
  // sim silent sends no reply, so the 200 ms time-out fails the exchange.
  EXPECT_EQ(send(analyzer, "sim silent"), kFailed);
  clear_messages();
  close_session(analyzer, true);
  open(analyzer, true);
  // sim close makes the instrument hang up, which fails the exchange.
  EXPECT_EQ(send(analyzer, "sim close"), kFailed);
  // Both connections go; the control connection's end may be seen too.
  std::optional<std::string> text = pop_message();
  ASSERT_TRUE(text.has_value());
  // The loop takes one message or two, depending on whether the control connection's end was also
  // seen, and every one must be the socket-closed text.
  for (; text; text = pop_message()) EXPECT_EQ(*text, "LAN Socket closed unexpectedly\n");
}

TEST(KninstsimProcess, MisbehaviourOptionsApplyToEverySession) {
  // Options given on the command line apply to every session from its start: replies go out in
  // 2-byte chunks and blocks are dropped.
  instrument_process sim(KNINSTSIM_PATH, {"--chunk", "2", "--drop-blocks"});
  ASSERT_TRUE(sim.started()) << sim.output();
  clear_messages();
  gateway_connection c;
  ASSERT_EQ(open_session(c, "127.0.0.1", 1, true, 1), kQuiet) << collect_messages();
  Lines lines;
  EXPECT_EQ(send_line(c, "sim lines 2", collect, &lines, true), kQuiet);
  // Ordinary lines still arrive whole even when the instrument sends them 2 bytes at a time.
  EXPECT_EQ(lines, (Lines{"line 1", "line 2"}));
  VectorDestination d;
  std::uint32_t n = 0, b = 0;
  EXPECT_EQ(
      kn::test::outcome_of([&] { get_module_data(c, "sim block 10 10", d, &n, &b); }).description,
      "LAN Socket closed unexpectedly");
  close_session(c, true);
  // The process must still end with status 0 after a dropped block.
  EXPECT_EQ(sim.stop(), 0);
}

TEST(KninstsimProcess, BadOptionsAndBusyPortsFail) {
  std::string output;
  // 70000 is above 65535, the largest TCP port, so the option is refused.
  EXPECT_NE(kn::test::run_program(KNINSTSIM_PATH, {"--analyzer-port", "70000"}, &output), 0);
  instrument_process first(KNINSTSIM_PATH);
  ASSERT_TRUE(first.started()) << first.output();
  // A second process given the first one's analyzer port cannot listen on it, exits with status 1
  // and names the port.
  EXPECT_EQ(kn::test::run_program(KNINSTSIM_PATH,
                                  {"--analyzer-port", std::to_string(first.analyzer_port()),
                                   "--runcontrol-port", "0"},
                                  &output),
            1);
  EXPECT_NE(output.find("kninstsim: cannot listen on 127.0.0.1 port " +
                        std::to_string(first.analyzer_port())),
            std::string::npos)
      << output;
}

}  // namespace
}  // namespace kn::gateway
