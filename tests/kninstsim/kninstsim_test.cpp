// The gateway core against kninstsim started as a process of its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/gateway_connection.h"
#include "gateway/gateway_upload.h"
#include "tests/support/instrument_process.h"
#include "tests/support/case_table.h"

namespace kn::gateway {
namespace {

using kn::test::InstrumentProcess;
using kn::test::ScopedEnv;
using Lines = std::vector<std::string>;

// Reply-line callback for gw_send_line: context must point to a Lines vector, and each line is
// appended to it.
void collect(std::string_view line, void* context) {
  static_cast<Lines*>(context)->emplace_back(line);
}

// Upload destination backed by a vector: allocate sizes the vector and hands out its buffer,
// always succeeding, and shrink trims it to the size given.
class VectorDestination : public UploadDestination {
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
  // Clears messages left over from earlier tests and stops the test with the simulator's output if
  // the process did not start.
  void SetUp() override {
    gw_message_clear();
    ASSERT_TRUE(sim.started()) << sim.output();
  }
  // Closes both connections and clears the message queue so nothing carries over into the next
  // test.
  void TearDown() override {
    gw_close(analyzer, true);
    gw_close(runControl, true);
    gw_message_clear();
  }

  // Mode defaults to 1; the open passes only when the GW_FAILED bit is clear, and a failure prints
  // the collected messages.
  void open(GatewayConnection& c, bool analyzerSession, int mode = 1) {
    ASSERT_EQ(gw_open(c, "127.0.0.1", mode, analyzerSession, 1) & GW_FAILED, 0u)
        << gw_collect_messages();
  }

  // The collector is passed only when lines is given; the returned status is 0 for a plain reply.
  unsigned send(GatewayConnection& c, const std::string& line, Lines* lines = nullptr) {
    return gw_send_line(c, line, lines ? collect : nullptr, lines, true);
  }

  // The simulator's block holds byte k equal to k mod 251, so byte 250 is 250 and byte 251 is 0;
  // the check stops at the first mismatch to avoid thousands of failures.
  void expect_pattern(const std::vector<unsigned char>& bytes, std::size_t size) {
    ASSERT_EQ(bytes.size(), size);
    for (std::size_t k = 0; k < size; ++k) {
      if (bytes[k] != k % 251) {
        ADD_FAILURE() << "byte " << k;
        return;
      }
    }
  }

  // The simulator is started with each fixture, and its ports are read from the process object.
  InstrumentProcess sim{KNINSTSIM_PATH};
  GatewayConnection analyzer;
  GatewayConnection runControl;
  VectorDestination destination;
  std::uint32_t states = 0, width = 0;
};

TEST_F(KninstsimTest, SessionCommandsUploadsAndAsyncMessages) {
  open(analyzer, true);
  EXPECT_EQ(analyzer.port, sim.analyzer_port());

  Lines lines;
  // The simulator numbers its lines from 1, so 120 lines run from "row 1" to "row 120".
  EXPECT_EQ(send(analyzer, "sim lines 120 row", &lines), 0u);
  ASSERT_EQ(lines.size(), 120u);
  EXPECT_EQ(lines.front(), "row 1");
  EXPECT_EQ(lines.back(), "row 120");

  // A message reply sets GW_MESSAGES; the unknown command returns 3, and the collected text joins
  // both messages in the order they arrived.
  EXPECT_EQ(send(analyzer, "sim message careful"), GW_MESSAGES);
  EXPECT_EQ(send(analyzer, "no_such_command"), 3u);
  EXPECT_EQ(gw_collect_messages(), "!careful!ERROR unknown command \"no_such_command\"");

  // 1000 states of 13 bytes each make 13000 bytes.
  UploadResult r = gw_get_module_data(analyzer, "sim block 1000 13", destination, &states, &width);
  ASSERT_EQ(r.status, UploadStatus::Ok) << r.description;
  EXPECT_EQ(states, 1000u);
  EXPECT_EQ(width, 13u);
  expect_pattern(destination.bytes, 13000);

  // A width that is not a number is refused, and the instrument's error text comes back as the
  // description.
  r = gw_get_module_data(analyzer, "sim block 1 x", destination, &states, &width);
  EXPECT_EQ(r.status, UploadStatus::InvalidArgument);
  EXPECT_EQ(r.description, "!ERROR sim block: N and B are 32-bit counts, N x B at most 1 TiB");

  // States 5 to 7 inclusive give 3 states.
  r = gw_get_lister_data(analyzer, 5, 7, destination, &states);
  ASSERT_EQ(r.status, UploadStatus::Ok) << r.description;
  EXPECT_EQ(states, 3u);
  // Each state is two bytes, 0 then 7, ahead of its seven characters, so three states take 3 x 9 =
  // 27 bytes; the explicit length keeps the embedded zeros.
  const std::string expected = std::string("\0\7state 5\0\7state 6\0\7state 7", 27);
  EXPECT_EQ(std::string(destination.bytes.begin(), destination.bytes.end()), expected);

  // Asynchronous text from the control port arrives as a message with a leading "!", while the one
  // starting with "ERROR" makes the send return 3.
  EXPECT_EQ(send(analyzer, "sim async from the control port"), GW_MESSAGES);
  EXPECT_EQ(gw_collect_messages(), "!from the control port");
  EXPECT_EQ(send(analyzer, "sim async ERROR on control"), 3u);
  gw_message_clear();

  gw_close(analyzer, true);
  // Closing resets the command socket to the invalid value.
  EXPECT_EQ(analyzer.commandSocket, kn::net::kInvalidSocket);
}

TEST_F(KninstsimTest, RunControlRegistersWithTheAnalyzerSession) {
  open(analyzer, true);
  open(runControl, false);
  Lines lines;
  EXPECT_EQ(send(analyzer, "sim registered", &lines), 0u);
  // The analyzer session reports the host and port the run-control connection registered with.
  EXPECT_EQ(lines, Lines{"127.0.0.1 " + std::to_string(sim.run_control_port())});
}

TEST_F(KninstsimTest, LockHandshakeKeepsASecondUserInterfaceOut) {
  // Mode 0 on the run-control connection takes the lock; the same open from a second connection
  // returns 3 with the lock message until the first connection closes.
  open(runControl, false, 0);
  GatewayConnection second;
  EXPECT_EQ(gw_open(second, "127.0.0.1", 0, false, 1), 3u);
  EXPECT_EQ(gw_collect_messages(), "127.0.0.1 is locked by another user interface");
  gw_close(runControl, true);  // withdraws the lock
  open(second, false, 0);
  gw_close(second, true);
}

TEST_F(KninstsimTest, TinyChunksParseTheSame) {
  open(analyzer, true);
  // Switches the simulator to tiny chunks so the same parsing runs over split replies.
  EXPECT_EQ(send(analyzer, "sim chunk 1"), 0u);
  Lines lines;
  // Two commands joined by ';' on one line yield both the three lines and the message.
  EXPECT_EQ(send(analyzer, "sim lines 3 tiny;sim message m", &lines), GW_MESSAGES);
  EXPECT_EQ(lines, (Lines{"tiny 1", "tiny 2", "tiny 3"}));
  EXPECT_EQ(gw_collect_messages(), "!m");
  const UploadResult r =
      gw_get_module_data(analyzer, "sim block 20 3", destination, &states, &width);
  ASSERT_EQ(r.status, UploadStatus::Ok) << r.description;
  expect_pattern(destination.bytes, 60);
  // The range from -1 to 0 yields 2 states.
  ASSERT_EQ(gw_get_lister_data(analyzer, -1, 0, destination, &states).status, UploadStatus::Ok);
  EXPECT_EQ(states, 2u);
}

TEST_F(KninstsimTest, DelayPastTheReplyTimeOutFailsThenTheNextOpenWorks) {
  // The reply time-out is 200 ms for this test only; the 2000 ms delay passes it, so the send
  // returns 3 and the connection is closed.
  ScopedEnv timeout("KN_REPLY_TIMEOUT_MS", "200");
  open(analyzer, true);
  EXPECT_EQ(send(analyzer, "sim delay 2000"), 3u);
  EXPECT_EQ(gw_collect_messages(),
            "No reply from the instrument within 200 ms (KN_REPLY_TIMEOUT_MS); connection "
            "closed\n");
  EXPECT_EQ(analyzer.commandSocket, kn::net::kInvalidSocket);
  // Closing the already closed connection before reopening shows that a new open after a time-out
  // works.
  gw_close(analyzer, true);
  open(analyzer, true);
  EXPECT_EQ(send(analyzer, "sim echo back"), 0u);
}

TEST_F(KninstsimTest, DropInTheMiddleOfABlockFailsThenTheNextOpenWorks) {
  // A drop during a module upload gives Failed without a newline, while a drop during a lister
  // upload gives InvalidArgument with a trailing newline.
  const kn::test::table<bool, UploadStatus, std::string> cases = {
      {__LINE__, false, UploadStatus::Failed, "LAN Socket closed unexpectedly"},
      {__LINE__, true, UploadStatus::InvalidArgument, "LAN Socket closed unexpectedly\n"},
  };
  kn::test::for_each_row(
      cases, [&](bool lister, const UploadStatus& status, const std::string& description) {
        open(analyzer, true);
        // Arms the drop; the command itself still gets a plain reply.
        EXPECT_EQ(send(analyzer, "sim drop"), 0u);
        const UploadResult r = lister ? gw_get_lister_data(analyzer, 0, 999, destination, &states)
                                      : gw_get_module_data(analyzer, "sim block 5000 100",
                                                           destination, &states, &width);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.description, description);
        gw_close(analyzer, true);
        EXPECT_EQ(gw_collect_messages(), "");  // the failed close lines leave nothing behind
        open(analyzer, true);
        Lines lines;
        EXPECT_EQ(send(analyzer, "sim echo again", &lines), 0u);
        EXPECT_EQ(lines, Lines{"again"});
        gw_close(analyzer, true);
      });
}

TEST_F(KninstsimTest, SilentInstrumentTimesOutAndHangUpFails) {
  ScopedEnv timeout("KN_REPLY_TIMEOUT_MS", "200");
  open(analyzer, true);
  // With the 200 ms time-out, a silent instrument makes the send return 3.
  EXPECT_EQ(send(analyzer, "sim silent"), 3u);
  gw_message_clear();
  gw_close(analyzer, true);
  open(analyzer, true);
  // After "sim close" the instrument hangs up, so the send returns 3 and at least one message must
  // follow.
  EXPECT_EQ(send(analyzer, "sim close"), 3u);
  // Both connections go; the control connection's end may be seen too.
  std::optional<std::string> text = gw_message_pop();
  ASSERT_TRUE(text.has_value());
  for (; text; text = gw_message_pop()) EXPECT_EQ(*text, "LAN Socket closed unexpectedly\n");
}

TEST(KninstsimProcess, MisbehaviourOptionsApplyToEverySession) {
  // Command-line options set the chunk size and block dropping for every session of this process.
  InstrumentProcess sim(KNINSTSIM_PATH, {"--chunk", "2", "--drop-blocks"});
  ASSERT_TRUE(sim.started()) << sim.output();
  gw_message_clear();
  GatewayConnection c;
  ASSERT_EQ(gw_open(c, "127.0.0.1", 1, true, 1), 0u) << gw_collect_messages();
  Lines lines;
  EXPECT_EQ(gw_send_line(c, "sim lines 2", collect, &lines, true), 0u);
  EXPECT_EQ(lines, (Lines{"line 1", "line 2"}));
  VectorDestination d;
  std::uint32_t n = 0, b = 0;
  // Line replies still work under these options, but the block upload breaks off.
  EXPECT_EQ(gw_get_module_data(c, "sim block 10 10", d, &n, &b).description,
            "LAN Socket closed unexpectedly");
  gw_close(c, true);
  // The simulator must exit with code 0 when stopped.
  EXPECT_EQ(sim.stop(), 0);
}

TEST(KninstsimProcess, BadOptionsAndBusyPortsFail) {
  std::string output;
  // Port 70000 is outside the 16-bit port range, so the simulator must exit with a nonzero code.
  EXPECT_NE(kn::test::run_program(KNINSTSIM_PATH, {"--analyzer-port", "70000"}, &output), 0);
  InstrumentProcess first(KNINSTSIM_PATH);
  ASSERT_TRUE(first.started()) << first.output();
  // A second instance on the port already in use exits with 1 and names that port in its output.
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
