// The stand-in instrument's command parsing and dispatch, without sockets.

#include "tools/kninstsim/command_table.h"

#include <gtest/gtest.h>

#include "tools/kninstsim/instrument_sim.h"
#include "tests/support/case_table.h"

namespace kn::sim {
namespace {

using Words = std::vector<std::string>;

// The rows show the splitting rules. Empty commands between semicolons vanish, and quotes are
// removed from a word while braces are kept. A semicolon inside quotes or braces does not end its
// command, and an unclosed quote or brace runs to the end of the text.
TEST(CommandTable, SplitsLinesIntoCommandsAndWords) {
  const kn::test::table<std::string, std::vector<Words>> cases = {
      {__LINE__, "", {}},
      {__LINE__, "  ;; ; ", {}},
      {__LINE__, "a b  c", {{"a", "b", "c"}}},
      {__LINE__, "a;b c;", {{"a"}, {"b", "c"}}},
      {__LINE__,
       "session -s  -u \"me too\" -h \"host\"",
       {{"session", "-s", "-u", "me too", "-h", "host"}}},
      {__LINE__, "echo \"a;b\";x", {{"echo", "a;b"}, {"x"}}},
      {__LINE__,
       "mac m={echo \"x; y\" \\0A  };lanlk -d",
       {{"mac", "m={echo \"x; y\" \\0A  }"}, {"lanlk", "-d"}}},
      {__LINE__, "a {b;{c}} d", {{"a", "{b;{c}}", "d"}}},
      {__LINE__, "unterminated \"quote; x", {{"unterminated", "quote; x"}}},
      {__LINE__, "open {brace; x", {{"open", "{brace; x"}}},
      {__LINE__, "\"\"", {{""}}},
  };
  kn::test::for_each_row(cases, [&](const std::string& text, const std::vector<Words>& commands) {
    std::vector<Words> got;
    // Each command is split into words apart from the others, so the row of two bare quotes gives
    // one command whose one word is empty, not an empty list.
    for (const std::string& command : split_commands(text)) got.push_back(split_words(command));
    EXPECT_EQ(got, commands);
  });
}

// Runs lines on a session that has no connections: only the replies are looked at.
class DispatchTest : public ::testing::Test {
 protected:
  // Joins the bytes of every reply segment into one string, so text replies, binary blocks and
  // !ERROR lines can all be compared as plain strings.
  std::string run(const std::string& line) {
    line_reply reply;
    instrument.commands().run(session, line, reply);
    std::string text;
    for (const auto& segment : reply.segments()) text += segment.bytes;
    return text;
  }
  instrument_sim instrument{instrument_options{}};
  // The session is bound to this test's instrument, so state that commands such as reg_rc and mac
  // leave behind lasts across calls of run within one test.
  client_session session{instrument, service_kind::analyzer, -1, -1};
};

TEST_F(DispatchTest, RepliesOfTheSessionAndSimCommands) {
  // The rows run in order on one session, so later rows depend on earlier ones: reg_rc feeds sim
  // registered, and mac defines, then deletes, lockinfo. After a failing command the rest of its
  // line is not run, as the never echoes show. The refused block asks 65536 x 16777217 = 2^40 +
  // 2^16 bytes, just past 1 TiB.
  const kn::test::table<std::string, std::string> cases = {
      {__LINE__, "session -s  -u \"me\" -h \"box\"", ""},
      {__LINE__, "session -x", "!ERROR usage: session -s [-e|-a] -u USER -h HOST | session -r\n"},
      {__LINE__, "start -u a -h b", "!ERROR start is a command of the run-control service\n"},
      {__LINE__, "sim lines 2", "line 1\nline 2\n"},
      {__LINE__, "sim lines 1 a b", "a b 1\n"},
      {__LINE__, "sim lines -1", "!ERROR sim lines: N must be 0..10000000\n"},
      {__LINE__, "sim message hi;sim echo x", "!hi\nx\n"},
      {__LINE__, "sim error no;sim echo never", "!ERROR no\n"},
      {__LINE__, "nope;sim echo never", "!ERROR unknown command \"nope\"\n"},
      {__LINE__, "sim", "!ERROR unknown command \"sim\"\n"},
      {__LINE__, "sim block 1 2", std::string("\0\0\0\1\0\0\0\2", 8)},
      {__LINE__, "sim block 65536 16777217",
       "!ERROR sim block: N and B are 32-bit counts, N x B at most 1 TiB\n"},
      {__LINE__, "sim records 2 1", std::string("\0\1\0\0\1\1\0\0", 8)},
      {__LINE__, "tlist -b 3..3", std::string("\0\7state 3\0\0", 11)},
      {__LINE__, "tlist -b 4..3", "!ERROR usage: tlist -b FIRST..LAST\n"},
      {__LINE__, "tlist -b 0..99999999", "!ERROR usage: tlist -b FIRST..LAST\n"},
      {__LINE__, "reg_rc \"10.0.0.1\" 6470", ""},
      {__LINE__, "sim registered", "10.0.0.1 6470\n"},
      {__LINE__, "reg_rc 1.2.3.4 123456",
       "!ERROR usage: reg_rc \"ADDRESS\" PORT (analyzer service)\n"},
      {__LINE__, "lockinfo", ""},
      {__LINE__, "mac lockinfo={echo \"user: u\" \\0A \"host name: h\" \\0A  }", ""},
      {__LINE__, "lockinfo", "user: u\nhost name: h\n"},
      {__LINE__, "mac -d lockinfo;lockinfo", ""},
      {__LINE__, "mac broken", "!ERROR usage: mac NAME={BODY} | mac -d NAME\n"},
      {__LINE__, "po -p x", "!ERROR usage: po -p >|$\n"},
  };
  kn::test::for_each_row(cases, [&](const std::string& command, const std::string& reply) {
    EXPECT_EQ(run(command), reply);
  });
}

TEST_F(DispatchTest, SwitchesChangeTheSession) {
  // Every switch in this line changes the session rather than the reply, so each is read back from
  // the session and its misbehaviour settings.
  run("po -p $;sim status ?;sim chunk 3;sim delay 7;sim drop");
  EXPECT_EQ(session.prompt_char, '$');
  EXPECT_EQ(session.status, '?');
  EXPECT_EQ(session.misbehaviour().chunk_size, 3u);
  EXPECT_EQ(session.misbehaviour().delay_ms, 7);
  EXPECT_TRUE(session.misbehaviour().drop_blocks);
  run("session -s -e -u me -h box");
  EXPECT_TRUE(session.started);
  EXPECT_EQ(session.user, "me");
  EXPECT_EQ(session.host, "box");
  run("session -r");
  EXPECT_FALSE(session.started);

  line_reply reply;
  // Run by hand because run() keeps only the segments. sim async adds a control line ending in
  // \r\n, sim silent marks the reply silent, and afterwards no segment is left for the echo.
  instrument.commands().run(session, "sim async note;sim silent;sim echo never", reply);
  EXPECT_EQ(reply.control_lines(), std::vector<std::string>{"!note\r\n"});
  EXPECT_TRUE(reply.silent());
  EXPECT_TRUE(reply.segments().empty());
}

}  // namespace
}  // namespace kn::sim
