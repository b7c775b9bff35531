/*
 * Drives the gateway's two block uploads, the lister stream of length-prefixed records and the
 * module block of a state-count and width header followed by rows, against a scripted fake
 * instrument over loopback. Each test opens a session through the fixture, scripts the exact
 * command line and reply bytes, often cut at every byte offset, and checks the counts reported
 * back and the bytes stored through a vector-backed destination. Most tests end by sending one
 * plain command to show that no leftover bytes of the upload are still buffered. The fake must see
 * its whole script consumed by teardown.
 */
#include "gateway/gateway_upload.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/case_table.h"
#include "tests/support/fake_instrument.h"
#include "tests/support/scoped.h"

namespace kn::gateway {
namespace {

using kn::test::channel_kind;
using kn::test::fake_instrument;
using kn::test::outcome_of;
using kn::test::scoped_env;
using kn::test::scoped_services;
using kn::test::start_line;
using outcome = kn::test::error_outcome;
using Bytes = std::vector<unsigned char>;
using namespace std::string_literals;

// Hands out a vector's memory, as the automation layer hands out an array's.
class VectorDestination : public upload_destination {
 public:
  // Counts each call and records the size asked for before honouring `refuse`, so a refused
  // request still shows its size in `requested`.
  bool allocate(std::size_t size, unsigned char** data) override {
    ++allocations;
    requested = size;
    if (refuse) return false;
    // Fills with 0xEE so any byte the upload did not overwrite stands out in a comparison.
    bytes.assign(size, 0xEE);
    *data = bytes.data();
    return true;
  }
  // Called by the upload to cut the buffer down to what it actually stored; tests count these
  // calls.
  void shrink(std::size_t size) override {
    ++shrinks;
    bytes.resize(size);
  }
  Bytes bytes;
  std::size_t requested = 0;
  int allocations = 0;
  int shrinks = 0;
  bool refuse = false;
};

// Only the low 16 bits of `v` survive, written high byte first.
std::string be16(std::size_t v) {
  return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// Big-endian four bytes, as the module header carries its state count and width.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// One lister record as on the wire: length, then the data.
std::string record(const std::string& data) {
  // The length covers only `data`, so each record is 2 + data.size() bytes long on the wire.
  return be16(data.size()) + data;
}

Bytes bytes_of(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// `states` and `width` start at 99 so a test can tell whether an upload wrote them.
class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_messages(); }
  // Fails any test that left part of the fake's script unconsumed or received unexpected lines.
  void TearDown() override {
    EXPECT_TRUE(fake.finish()) << fake.report();
    clear_messages();
  }

  // A run-control session (analyzer false) is scripted with an announce before the start line;
  // either way the fake answers the start line with the prompt alone.
  void open(bool analyzer = true) {
    fake.accept();
    if (!analyzer) fake.expect_announce();
    fake.expect_line(start_line(analyzer)).reply("R>");
    ASSERT_FALSE(open_session(connection, "127.0.0.1", 1, analyzer, 1).failed)
        << collect_messages();
  }

  // The connection is in step: a plain command gets its own reply.
  void expect_in_step() {
    // If an earlier upload left unread bytes, this reply would not be the only line collected and
    // the comparison below fails.
    fake.expect_line("next\n").reply("fine\nR>");
    std::vector<std::string> lines;
    EXPECT_EQ(send_line(
                  connection, "next",
                  [](std::string_view l, void* c) {
                    static_cast<std::vector<std::string>*>(c)->emplace_back(l);
                  },
                  &lines, true),
              exchange{});
    EXPECT_EQ(lines, std::vector<std::string>{"fine"});
  }

  fake_instrument fake;
  // Both service names map to the fake's port, so either kind of session reaches it.
  scoped_services services{{"knorca", fake.port()}, {"knvega", fake.port()}};
  gateway_connection connection;
  VectorDestination destination;
  std::uint32_t states = 99, width = 99;
};

// Ten records of 8 data bytes each, then a zero length and a trailing "done" line, sent in two
// chunks split at every offset from 0 to the full length.
TEST_F(UploadTest, ListerStreamSplitAnywhereGivesTheSameRecords) {
  open();
  std::string wanted, stream;
  for (int i = 0; i < 10; ++i) {
    const std::string data = "state" + std::to_string(i) + "\x01\x02"s;
    wanted += record(data);
    stream += record(data);
  }
  stream += be16(0) + "done\nR>";
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    fake.expect_line("tlist -b 0..9\n")
        .send_chunks(channel_kind::command, {stream.substr(0, cut), stream.substr(cut)});
    // A fresh destination per cut keeps counts and bytes from earlier iterations out of the
    // comparison.
    VectorDestination d;
    const outcome r = outcome_of([&] { get_lister_data(connection, 0, 9, d, &states); });
    ASSERT_EQ(r.code, S_OK) << r.description;
    EXPECT_EQ(states, 10u);
    // Ten states at 100 bytes of capacity each: the request is 1000 bytes even though only 100 are
    // stored.
    EXPECT_EQ(d.requested, 1000u);
    EXPECT_EQ(d.bytes, bytes_of(wanted));  // ten times 2 + 8 bytes
  }
  expect_in_step();
}

// States 7..8 give 200 bytes: a and b take 92 each (184), c's 52 would reach 236, so storing stops
// there even though d's 12 would have fit after b.
TEST_F(UploadTest, ListerStoresOnlyTheFirstRecordsThatFit) {
  open();
  // Capacity 200: two records of 92 bytes fit, the third does not, the fourth would.
  const std::string a(90, 'a'), b(90, 'b'), c(50, 'c'), d(10, 'd');
  fake.expect_line("tlist -b 7..8\n")
      .reply(record(a) + record(b) + record(c) + record(d) + be16(0) + "R>");
  const outcome r = outcome_of([&] { get_lister_data(connection, 7, 8, destination, &states); });
  ASSERT_EQ(r.code, S_OK) << r.description;
  EXPECT_EQ(states, 2u);
  EXPECT_EQ(destination.bytes, bytes_of(record(a) + record(b)));
  expect_in_step();
}

// A lone zero length stores nothing and reports zero states, but the buffer is still cut down once
// to size 0.
TEST_F(UploadTest, ListerOfNoRecordsIsEmpty) {
  open();
  fake.expect_line("tlist -b -3..-3\n").reply(be16(0) + "R>");
  const outcome r = outcome_of([&] { get_lister_data(connection, -3, -3, destination, &states); });
  ASSERT_EQ(r.code, S_OK);
  EXPECT_EQ(states, 0u);
  EXPECT_TRUE(destination.bytes.empty());
  EXPECT_EQ(destination.shrinks, 1);
}

// Text refusals before or after records, and streams that end mid-length, mid-record or with a
// record of 300 bytes cut off after 200, are all reported as E_INVALIDARG with a description and
// nothing added to the message log.
TEST_F(UploadTest, ListerFailures) {
  // answer (after "tlist -b 0..1\n"), closed after it, description
  const kn::test::table<std::string, bool, std::string> cases = {
      {__LINE__, "!ERROR no trace\nR>", false, "!ERROR no trace"},
      {__LINE__, "!not ready\nR>", false, "!not ready"},
      {__LINE__, record("xy") + be16(0) + "!just a note\nR>", false, "!just a note"},
      {__LINE__, record("xy") + be16(0) + "!ERROR late\nR>", false, "!ERROR late"},
      {__LINE__, "", true, "Socket closed unexpectedly\n"},
      {__LINE__, "\x00"s, true, "LAN Socket closed unexpectedly\n"},
      {__LINE__, be16(10) + "abc", true, "LAN Socket closed unexpectedly\n"},
      {__LINE__, be16(300) + std::string(200, 'z'), true, "LAN Socket closed unexpectedly\n"},
  };
  kn::test::for_each_row(cases, [&](const std::string& answer, bool closeAfter,
                                    const std::string& description) {
    open();
    fake.expect_line("tlist -b 0..1\n").reply(answer);
    // Closing the command channel right after the answer makes the short rows a transport failure
    // rather than a stall.
    if (closeAfter) fake.close(channel_kind::command);
    const outcome r = outcome_of([&] { get_lister_data(connection, 0, 1, destination, &states); });
    EXPECT_EQ(r.code, E_INVALIDARG);
    EXPECT_TRUE(r.described);
    EXPECT_EQ(r.description, description);
    EXPECT_EQ(collect_messages(), "");
    // Only sessions the fake left open are checked for being back in step.
    if (!closeAfter) expect_in_step();
  });
}

// Both refusals happen before any line is sent or memory asked for, so the fake expects nothing
// until expect_in_step.
TEST_F(UploadTest, ListerRefusalsBeforeAnythingIsSent) {
  open();
  {
    SCOPED_TRACE("end before start");
    const outcome r = outcome_of([&] { get_lister_data(connection, 5, 4, destination, &states); });
    EXPECT_EQ(r.code, E_INVALIDARG);
    EXPECT_FALSE(r.described);
    EXPECT_EQ(destination.allocations, 0);
  }
  {
    // INT_MIN..INT_MAX spans 4294967296 states, which at 100 bytes each is past what 32 bits can
    // hold.
    SCOPED_TRACE("capacity past 32 bits");
    const outcome r =
        outcome_of([&] { get_lister_data(connection, INT_MIN, INT_MAX, destination, &states); });
    EXPECT_EQ(r.code, E_INVALIDARG);
    EXPECT_EQ(r.description,
              "Lister request of 4294967296 states needs more than 4 GiB and was refused");
    EXPECT_EQ(destination.allocations, 0);
    // The largest request that fits is not refused for its size.
    destination.refuse = true;
    EXPECT_EQ(
        outcome_of([&] { get_lister_data(connection, 0, 42949671, destination, &states); }).code,
        E_OUTOFMEMORY);
    EXPECT_EQ(destination.requested, 4294967200u);
  }
  expect_in_step();
}

// Lister uploads are refused on a run-control session before anything is sent; the session is then
// closed with "end -r".
TEST_F(UploadTest, ListerIsRefusedOnARunControlSession) {
  open(false);
  const outcome r = outcome_of([&] { get_lister_data(connection, 0, 0, destination, &states); });
  EXPECT_EQ(r.code, E_INVALIDARG);
  EXPECT_EQ(r.description, "Trace upload is illegal for a run control connection.");
  fake.expect_line("end -r\n").reply("R>");
  close_session(connection, true);
}

// Header of 3 states and width 6, 18 row bytes, then the prompt, split in two at every offset;
// each cut must give the same counts and rows.
TEST_F(UploadTest, ModuleBlockSplitAnywhereGivesTheSameRows) {
  open();
  const std::string rows = "ABCDEFghijklMNOPQR";  // 3 states of 6 bytes
  const std::string answer = be32(3) + be32(6) + rows + "R>";
  for (std::size_t cut = 0; cut <= answer.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    fake.expect_line("data -x\n")
        .send_chunks(channel_kind::command, {answer.substr(0, cut), answer.substr(cut)});
    VectorDestination d;
    const outcome r =
        outcome_of([&] { get_module_data(connection, "data -x", d, &states, &width); });
    ASSERT_EQ(r.code, S_OK) << r.description;
    EXPECT_EQ(states, 3u);
    EXPECT_EQ(width, 6u);
    EXPECT_EQ(d.bytes, bytes_of(rows));
  }
  expect_in_step();
}

// The header arrives as 1, 2 and the remaining bytes, so neither count is complete in the first
// read; the command already ending in a newline is sent with just that one.
TEST_F(UploadTest, ModuleHeaderInThreePieces) {
  open();
  const std::string answer = be32(2) + be32(1) + "xy" + "R>";
  fake.expect_line("d\n").send_chunks(channel_kind::command,
                                      {answer.substr(0, 1), answer.substr(1, 2), answer.substr(3)});
  const outcome r =
      outcome_of([&] { get_module_data(connection, "d\n", destination, &states, &width); });
  ASSERT_EQ(r.code, S_OK);
  EXPECT_EQ(destination.bytes, bytes_of("xy"));
}

// The first upload succeeds despite a trailing "!" note; the second's "!ERROR" fails it, and the
// expected description joins the earlier note and the error with no separator between them.
TEST_F(UploadTest, ModuleTrailingMessages) {
  open();
  fake.expect_line("d\n").reply(be32(1) + be32(2) + "ok" + "!a note\nR>");
  EXPECT_EQ(
      outcome_of([&] { get_module_data(connection, "d", destination, &states, &width); }).code,
      S_OK);
  fake.expect_line("d\n").reply(be32(1) + be32(2) + "no" + "!ERROR after\nR>");
  VectorDestination d;
  const outcome r = outcome_of([&] { get_module_data(connection, "d", d, &states, &width); });
  EXPECT_EQ(r.code, E_INVALIDARG);
  EXPECT_EQ(r.description, "!a note!ERROR after");
  // Rows already stored before the trailing error are left in the destination.
  EXPECT_EQ(d.bytes, bytes_of("no"));  // the rows stay
  expect_in_step();
}

// A reply that starts with "!" is taken as a text refusal: no memory is asked for, and the
// description is its lines joined without newlines.
TEST_F(UploadTest, ModuleRefusalInTextForm) {
  open();
  const std::pair<std::string, std::string> cases[] = {
      {"!ERROR bad slot\nR>", "!ERROR bad slot"},
      {"!x\n!ERROR y\nR>", "!x!ERROR y"},
      {"!\nR>", "!"},  // a refusal whatever its lines say
  };
  for (const auto& [answer, description] : cases) {
    SCOPED_TRACE(answer);
    fake.expect_line("d\n").reply(answer);
    const outcome r =
        outcome_of([&] { get_module_data(connection, "d", destination, &states, &width); });
    EXPECT_EQ(r.code, E_INVALIDARG);
    EXPECT_EQ(r.description, description);
    EXPECT_EQ(destination.allocations, 0);
    expect_in_step();
  }
}

// Replies cut inside the header or the rows give E_FAIL without a newline in the description; a
// complete block followed by no prompt gives E_INVALIDARG with a trailing newline.
TEST_F(UploadTest, ModuleTransportFailures) {
  // answer, result, description
  const kn::test::table<std::string, HRESULT, std::string> cases = {
      {__LINE__, "", E_FAIL, "LAN Socket closed unexpectedly"},
      {__LINE__, "\0\0"s, E_FAIL, "LAN Socket closed unexpectedly"},
      {__LINE__, be32(1) + "\0\0"s, E_FAIL, "LAN Socket closed unexpectedly"},
      {__LINE__, be32(4) + be32(4) + "half", E_FAIL, "LAN Socket closed unexpectedly"},
      {__LINE__, be32(1) + be32(1) + "x" + "no prompt", E_INVALIDARG,
       "LAN Socket closed unexpectedly\n"},
  };
  kn::test::for_each_row(
      cases, [&](const std::string& answer, HRESULT code, const std::string& description) {
        open();
        fake.expect_line("d\n").reply(answer).close(channel_kind::command);
        const outcome r =
            outcome_of([&] { get_module_data(connection, "d", destination, &states, &width); });
        EXPECT_EQ(r.code, code);
        EXPECT_EQ(r.description, description);
      });
}

// 65536 states of 65536 bytes is 2^32, refused before allocation; the session is closed because
// the unread rows would leave it out of step.
TEST_F(UploadTest, ModuleBlockPast32BitsOrMemoryIsRefusedAndTheSessionClosed) {
  open();
  fake.expect_line("d\n").reply(be32(0x10000) + be32(0x10000) + "more");
  outcome r = outcome_of([&] { get_module_data(connection, "d", destination, &states, &width); });
  EXPECT_EQ(r.code, E_FAIL);
  EXPECT_EQ(r.description,
            "Module data block of 65536 states of 65536 bytes is larger than 4 GiB and was "
            "refused; connection closed");
  EXPECT_EQ(destination.allocations, 0);
  EXPECT_EQ(connection.command_socket, kn::net::kInvalidSocket);

  // 0xFFFFFFFF states of width 1 is the largest size that fits, so it is requested, and the
  // refusing destination gives E_OUTOFMEMORY, again closing the session.
  open();
  destination.refuse = true;
  fake.expect_line("d\n").reply(be32(0xFFFFFFFF) + be32(1));
  r = outcome_of([&] { get_module_data(connection, "d", destination, &states, &width); });
  EXPECT_EQ(r.code, E_OUTOFMEMORY);
  EXPECT_EQ(destination.requested, 0xFFFFFFFFu);
  EXPECT_EQ(connection.command_socket, kn::net::kInvalidSocket);
}

// Zero states still calls allocate once with size 0, and the width is reported as sent.
TEST_F(UploadTest, ModuleOfNoRowsAndRefusedCommands) {
  open();
  fake.expect_line("d\n").reply(be32(0) + be32(9) + "R>");
  ASSERT_EQ(
      outcome_of([&] { get_module_data(connection, "d", destination, &states, &width); }).code,
      S_OK);
  EXPECT_EQ(destination.allocations, 1);
  EXPECT_EQ(destination.requested, 0u);
  EXPECT_EQ(width, 9u);

  // An empty command is refused without sending, so the session stays in step.
  const outcome empty =
      outcome_of([&] { get_module_data(connection, "", destination, &states, &width); });
  EXPECT_EQ(empty.code, E_INVALIDARG);
  EXPECT_EQ(empty.description, "Empty data command: nothing was sent");
  expect_in_step();

  // A default-constructed connection has no socket, so the send itself fails and its socket error
  // is described.
  gateway_connection closed;
  const outcome unsent =
      outcome_of([&] { get_module_data(closed, "d", destination, &states, &width); });
  EXPECT_EQ(unsent.code, E_INVALIDARG);
  EXPECT_EQ(unsent.description, "LAN communication failed: 10038 (WSAENOTSOCK)");
}

// The 100 ms reply timeout from the environment expires while 4 row bytes are promised but only 2
// sent; the module upload returns E_FAIL and closes the session.
TEST_F(UploadTest, TimeOutInsideABlockClosesTheSession) {
  scoped_env timeout("KN_REPLY_TIMEOUT_MS", "100");
  open();
  fake.expect_line("d\n").reply(be32(2) + be32(2) + "ab");
  const outcome r =
      outcome_of([&] { get_module_data(connection, "d", destination, &states, &width); });
  EXPECT_EQ(r.code, E_FAIL);
  EXPECT_EQ(r.description,
            "No reply from the instrument within 100 ms (KN_REPLY_TIMEOUT_MS); connection closed");
  EXPECT_EQ(connection.command_socket, kn::net::kInvalidSocket);

  // The lister upload stalling inside a record reports the same timeout as E_INVALIDARG, with a
  // trailing newline.
  open();
  fake.expect_line("tlist -b 0..0\n").reply(record("ab"));
  const outcome l = outcome_of([&] { get_lister_data(connection, 0, 0, destination, &states); });
  EXPECT_EQ(l.code, E_INVALIDARG);
  EXPECT_EQ(l.description,
            "No reply from the instrument within 100 ms (KN_REPLY_TIMEOUT_MS); connection "
            "closed\n");
}

// The log file is created empty in a scoped temporary directory before the session opens;
// afterwards it must hold the start line and the data command but not the lister command.
TEST_F(UploadTest, DebugLogHoldsTheDataCommandButNotTheListerLine) {
  kn::test::scoped_temp_dir dir(true);
  std::fclose(std::fopen("gwdbg.out", "w"));
  open();
  fake.expect_line("data -x\n").reply(be32(0) + be32(0) + "R>");
  fake.expect_line("tlist -b 0..0\n").reply(be16(0) + "R>");
  EXPECT_EQ(outcome_of([&] {
              get_module_data(connection, "data -x", destination, &states, &width);
            }).code,
            S_OK);
  VectorDestination d;
  EXPECT_EQ(outcome_of([&] { get_lister_data(connection, 0, 0, d, &states); }).code, S_OK);
  EXPECT_EQ(kn::test::read_file("gwdbg.out"), start_line(true) + "data -x\n");
}

// With the length flag false, data is stored without its prefix: "abc" and "defgh" fill the 8
// bytes exactly, so "i" is not stored and two records are counted.
TEST_F(UploadTest, RecordsWithoutLengths) {
  open();
  unsigned char buffer[8] = {};
  std::uint32_t records = 0;
  std::size_t stored = 0;
  fake.expect_line("raw\n").reply(record("abc") + record("defgh") + record("i") + be16(0) + "R>");
  EXPECT_EQ(upload_records(connection, "raw\n", buffer, sizeof buffer, false, &records, &stored),
            exchange{});
  EXPECT_EQ(records, 2u);
  EXPECT_EQ(stored, 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "abcdefgh");
}

}  // namespace
}  // namespace kn::gateway
