// The gateway classes through their vtables and through IDispatch, against the scripted fake
// instrument: command output as arrays, errors as E_INVALIDARG with the queued texts, sessions
// ended by Close, a second Open and the last Release, and the uploads into byte arrays; then
// against kninstsim as a process, misbehaviours included.
#include "gateway/gateway_classes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gateway/gateway_connection.h"
#include "platform/automation/text.h"
#include "platform/com/invoke.h"
#include "tests/support/case_table.h"
#include "tests/support/fake_instrument.h"
#include "tests/support/instrument_process.h"
#include "tests/support/scoped.h"

namespace kn::gateway {
namespace {

using kn::test::channel_kind;
using kn::test::fake_instrument;
using kn::test::scoped_services;
using kn::test::start_line;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

// The lines of a command output array; checks its shape on the way.
Lines lines_of(SAFEARRAY* a) {
  Lines lines;
  // A null array counts as no lines, which is what a reply without lines gives.
  if (!a) return lines;
  EXPECT_EQ(SafeArrayGetDim(a), 1u);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);
  // Starting with high below low means a failed bound query reads nothing.
  LONG low = -1, high = -2;
  SafeArrayGetLBound(a, 1, &low);
  SafeArrayGetUBound(a, 1, &high);
  EXPECT_EQ(low, 0);
  for (LONG k = low; k <= high; ++k) {
    BSTR s = nullptr;
    // SafeArrayGetElement hands back a copy of the BSTR, which is freed after conversion.
    EXPECT_EQ(SafeArrayGetElement(a, &k, &s), S_OK);
    // A null BSTR is read as an empty line; SysStringLen of null is 0.
    lines.push_back(kn::to_utf8(std::u16string_view(s ? s : u"", SysStringLen(s))));
    SysFreeString(s);
  }
  return lines;
}

std::string bytes_of(SAFEARRAY* a) {
  // The marker keeps a null array apart from an empty one, which reads as an empty string.
  if (!a) return "(null)";
  EXPECT_EQ(SafeArrayGetDim(a), 1u);
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(a, &vt);
  EXPECT_EQ(vt, VT_UI1);
  LONG low = -1, high = -2;
  SafeArrayGetLBound(a, 1, &low);
  SafeArrayGetUBound(a, 1, &high);
  EXPECT_EQ(low, 0);
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(a, &data), S_OK);
  // The length comes from the bounds: an array of 18 elements has bounds 0 and 17, which gives 18
  // bytes.
  std::string bytes(static_cast<const char*>(data), static_cast<std::size_t>(high - low + 1));
  SafeArrayUnaccessData(a);
  return bytes;
}

// Two-byte big-endian length, as the lister records use: 8 gives the bytes 0x00 0x08.
std::string be16(std::size_t v) {
  return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
// Four-byte big-endian count for the module data header: 6 gives 0x00 0x00 0x00 0x06.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Also checks that HostName is never a null BSTR, even when no session is open.
std::string host_name(IKNGatewayTrace* g) {
  kn::bstr name;
  EXPECT_EQ(g->get_HostName(name.put()), S_OK);
  EXPECT_FALSE(name.null());
  return name.utf8();
}

// The error a late-bound call threw: its code, source and description.
struct late_bound_error {
  HRESULT code = S_OK;
  std::string source;
  std::string description;
};

template <class F>
late_bound_error error_of(F&& call) {
  try {
    call();
  } catch (const kn::hresult_error& e) {
    return {e.code(), e.source(), e.description()};
  }
  ADD_FAILURE() << "the call did not fail";
  return {};
}

class GatewayClassesTest : public ::testing::Test {
 protected:
  // The queued message texts are cleared before and after each test, so one test's notes cannot
  // prefix another test's failure description.
  void SetUp() override { clear_messages(); }
  void TearDown() override {
    // Both objects are released before finish(), so the session end that the last Release sends is
    // still checked against the script.
    trace = nullptr;
    emul = nullptr;
    EXPECT_TRUE(fake.finish()) << fake.report();
    clear_messages();
  }

  void open_trace() {
    fake.accept().expect_line(start_line(true)).reply("R>");
    // The error text is fetched only when the assertion fails, to show why Open refused.
    ASSERT_EQ(trace->Open(kn::bstr("127.0.0.1").get()), S_OK)
        << kn::take_error_info(E_INVALIDARG).description;
  }
  // Scripts the release line of the analyzer session and the connections' end.
  void expect_trace_end() {
    fake.expect_line("session -r\n").reply("R>").expect_closed(channel_kind::command);
  }

  // Sends a command through the vtable and returns its lines.
  Lines send(const std::string& command, HRESULT expected = S_OK) {
    kn::safearray results;
    EXPECT_EQ(trace->SendCommand(kn::bstr(command).get(), results.put()), expected) << command;
    return lines_of(results.get());
  }

  fake_instrument fake;
  // Both service names point at the fake's port.
  scoped_services services{{"knorca", fake.port()}, {"knvega", fake.port()}};
  // Made directly rather than through the registry, so these tests need no registration.
  com_ptr<IKNGatewayTrace> trace = kn::make<CGatewayTrace>();
  com_ptr<IKNGatewayEmul> emul = kn::make<CGatewayEmul>();
};

TEST_F(GatewayClassesTest, SendCommandReturnsExactlyTheReplyLines) {
  open_trace();
  // Counts around the first array's size and its growth steps.
  const kn::test::table<int> cases = {{__LINE__, 1},    {__LINE__, 49},  {__LINE__, 50},
                                      {__LINE__, 51},   {__LINE__, 99},  {__LINE__, 100},
                                      {__LINE__, 101},  {__LINE__, 120}, {__LINE__, 201},
                                      {__LINE__, 1000}, {__LINE__, 6400}};
  kn::test::for_each_row(cases, [&](int count) {
    Lines wanted;
    std::string reply;
    for (int k = 1; k <= count; ++k) {
      wanted.push_back("row " + std::to_string(k));
      // Line endings alternate, for count 2 "row 1\r\nrow 2\n", and both kinds are stripped from
      // the lines.
      reply += wanted.back() + (k % 2 ? "\r\n" : "\n");
    }
    fake.expect_line("rows\n").reply(reply + "R>");
    EXPECT_EQ(send("rows"), wanted);
  });
  expect_trace_end();
}

TEST_F(GatewayClassesTest, LinesAreConvertedFromTheCodePage) {
  open_trace();
  fake.expect_line("text\n").reply(
      "Gr\xC3\xBC\xC3\x9F"
      "e 5 \xC2\xB5s\nplain\nbad \xFF byte\nR>");
  kn::safearray results;
  ASSERT_EQ(trace->SendCommand(kn::bstr("text").get(), results.put()), S_OK);
  // A byte that is not UTF-8 is one Windows-1252 character.
  const std::u16string wanted[] = {u"Gr\u00FC\u00DFe 5 \u00B5s", u"plain", u"bad \u00FF byte"};
  // Read directly as UTF-16 rather than through lines_of, so the comparison is on the BSTR's own
  // characters.
  for (LONG k = 0; k < 3; ++k) {
    BSTR line = nullptr;
    ASSERT_EQ(SafeArrayGetElement(results.get(), &k, &line), S_OK);
    EXPECT_EQ(std::u16string(line, SysStringLen(line)), wanted[k]) << "line " << k;
    SysFreeString(line);
  }
  expect_trace_end();
}

TEST_F(GatewayClassesTest, ReplyWithoutLinesGivesANullArray) {
  open_trace();
  // The reply has only empty lines before the prompt; they are dropped, leaving no lines at all.
  fake.expect_line("quiet\n").reply("\r\n\nR>");
  SAFEARRAY* results = reinterpret_cast<SAFEARRAY*>(0x1);  // must be overwritten
  EXPECT_EQ(trace->SendCommand(kn::bstr("quiet").get(), &results), S_OK);
  EXPECT_EQ(results, nullptr);
  // Without a Results slot the lines are read and dropped.
  fake.expect_line("rows\n").reply("a\nb\nR>");
  EXPECT_EQ(trace->SendCommand(kn::bstr("rows").get(), nullptr), S_OK);
  expect_trace_end();
}

TEST_F(GatewayClassesTest, MessageLinesStayOutOfResultsAndPrefixTheNextFailure) {
  open_trace();
  fake.expect_line("a\n").reply("one\n!note: slow\ntwo # kept\nR>");
  // The message line is left out of the results and queued; a '#' inside an ordinary line is kept.
  EXPECT_EQ(send("a"), (Lines{"one", "two # kept"}));
  fake.expect_line("b\n").reply("three\n!ERROR b refused\nR>");
  EXPECT_EQ(send("b", E_INVALIDARG), Lines{"three"});  // lines before the failure stay
  const kn::error_details e = kn::take_error_info(E_INVALIDARG);
  // Queued messages and the error line are joined with nothing between them.
  EXPECT_EQ(e.description, "!note: slow!ERROR b refused");
  EXPECT_EQ(e.source, "KNLumen.GatewayTrace.1");
  EXPECT_EQ(e.iid, IKNGatewayTrace::iid);
  // The queue was drained: the next failure tells only its own text.
  fake.expect_line("c\n").reply("!ERROR c refused\nR>");
  EXPECT_EQ(send("c", E_INVALIDARG), Lines{});
  EXPECT_EQ(kn::take_error_info(E_INVALIDARG).description, "!ERROR c refused");
  expect_trace_end();
}

TEST_F(GatewayClassesTest, EmptyOrNullCommandFailsAtOnceAndSendsNothing) {
  open_trace();
  // Both a null BSTR and an owned empty one are tried. Each is freed at the end of its pass, and
  // freeing null does nothing.
  for (BSTR command : {static_cast<BSTR>(nullptr), kn::bstr("").detach()}) {
    SAFEARRAY* results = nullptr;
    EXPECT_EQ(trace->SendCommand(command, &results), E_INVALIDARG);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(kn::take_error_info(E_INVALIDARG).description,
              "Empty command line: nothing was sent\n");
    SysFreeString(command);
  }
  // Nothing was scripted before "next", so any bytes sent for the rejected commands would break
  // the script.
  fake.expect_line("next\n").reply("in step\nR>");
  EXPECT_EQ(send("next"), Lines{"in step"});
  expect_trace_end();
}

TEST_F(GatewayClassesTest, CommandOnAnUnconnectedObjectFailsOnTheSend) {
  // No Open was made, so the send runs on no socket and its error text says so.
  EXPECT_EQ(send("anything", E_INVALIDARG), Lines{});
  EXPECT_EQ(kn::take_error_info(E_INVALIDARG).description,
            "LAN Socket send failed: 10038 (WSAENOTSOCK)\n");
}

TEST_F(GatewayClassesTest, OpenOnAnUnresolvableHostFailsWithTheHostInTheText) {
  // host, description
  const kn::test::table<const char16_t*, const char*> cases = {
      {__LINE__, u"no-such-host.invalid",
       "Unable to convert 'no-such-host.invalid' to an IP Address"},
      {__LINE__, u"", "Unable to convert '' to an IP Address"},
      {__LINE__, nullptr, "Unable to convert '' to an IP Address"},
  };
  kn::test::for_each_row(cases, [&](const char16_t* host_text, const char* description) {
    kn::bstr host(host_text);
    // A null host is handled like an empty one, and the refused Open leaves HostName empty.
    EXPECT_EQ(trace->Open(host.get()), E_INVALIDARG);
    const kn::error_details e = kn::take_error_info(E_INVALIDARG);
    EXPECT_EQ(e.description, description);
    EXPECT_EQ(e.source, "KNLumen.GatewayTrace.1");
    EXPECT_EQ(host_name(trace.get()), "");
  });
}

TEST_F(GatewayClassesTest, SecondOpenEndsTheFirstSession) {
  open_trace();
  // The second Open first releases the running session, then connects anew.
  fake.expect_line("session -r\n").reply("R>");
  fake.accept().expect_line(start_line(true)).reply("R>");
  ASSERT_EQ(trace->Open(kn::bstr("localhost").get()), S_OK)
      << kn::take_error_info(E_INVALIDARG).description;
  const auto entry = kn::net::resolve_host("localhost");
  ASSERT_TRUE(entry.has_value());
  // HostName holds the resolver's official name for the host, not the text passed to Open.
  EXPECT_EQ(host_name(trace.get()), entry->official_name);
  fake.expect_line("cmd\n").reply("on the new session\nR>");
  EXPECT_EQ(send("cmd"), Lines{"on the new session"});
  expect_trace_end();
}

TEST_F(GatewayClassesTest, CloseEndsTheSessionOnceAndNeverSendsOnAnUnconnectedObject) {
  // No script is given for this call, so any traffic would make finish() fail.
  EXPECT_EQ(trace->Close(), S_OK);  // nothing open: nothing to say
  open_trace();
  expect_trace_end();
  // Only the first Close after an open session sends the release line; the later ones send
  // nothing.
  EXPECT_EQ(trace->Close(), S_OK);
  EXPECT_EQ(trace->Close(), S_OK);
  EXPECT_EQ(host_name(trace.get()), "");
}

TEST_F(GatewayClassesTest, CloseSucceedsWhenTheInstrumentIsGone) {
  open_trace();
  // The instrument drops both channels while the session is open.
  fake.close(channel_kind::command).close(channel_kind::control);
  // Waits until the script has run to this point before finish() checks it.
  fake.run("wait until the gateway sees it", [](fake_instrument&) { return true; });
  EXPECT_TRUE(fake.finish()) << fake.report();
  // With the connection gone, Close still reports success and clears the host name.
  EXPECT_EQ(trace->Close(), S_OK);
  EXPECT_EQ(host_name(trace.get()), "");
}

TEST_F(GatewayClassesTest, LastReleaseEndsTheSession) {
  open_trace();
  com_ptr<IKNGatewayTrace> second = trace;
  trace = nullptr;  // another reference still holds the object
  fake.expect_line("still\n").reply("open\nR>");
  kn::safearray results;
  EXPECT_EQ(second->SendCommand(kn::bstr("still").get(), results.put()), S_OK);
  EXPECT_EQ(lines_of(results.get()), Lines{"open"});
  // The end is scripted before the last reference goes, since that Release is what ends the
  // session.
  expect_trace_end();
  second = nullptr;
  EXPECT_TRUE(fake.finish()) << fake.report();
}

// Both classes: the session kind, its lines, the host name, the error source and interface.
TEST_F(GatewayClassesTest, EachClassOpensItsOwnKindOfSession) {
  // analyzer, close line, error source, interface
  const kn::test::table<bool, const char*, const char*, IID> kinds = {
      {__LINE__, true, "session -r\n", "KNLumen.GatewayTrace.1", IKNGatewayTrace::iid},
      {__LINE__, false, "end -r\n", "KNLumen.GatewayEmul.1", IKNGatewayEmul::iid},
  };
  kn::test::for_each_row(
      kinds, [&](bool analyzer, const char* closeLine, const char* source, const IID& iid) {
        // Trace and emulator sessions differ in the announce after accept, the start line and the
        // close line.
        IDispatch* d = analyzer ? static_cast<IDispatch*>(trace.get()) : emul.get();
        auto host = [&] {
          // Late-bound names are matched regardless of case: "hostname" and "close" here,
          // "sendCOMMAND" in the next test.
          const kn::variant v = kn::get(d, "hostname");
          EXPECT_EQ(v.vt, VT_BSTR);
          return v.vt == VT_BSTR ? kn::to_utf8(v.bstrVal) : "?"s;
        };
        EXPECT_EQ(host(), "");

        fake.accept();
        // An emulator session expects an announce right after the connection is accepted.
        if (!analyzer) fake.expect_announce();
        fake.expect_line(start_line(analyzer)).reply("R>");
        kn::call(d, "Open", "127.0.0.1");
        EXPECT_EQ(host(), "127.0.0.1");

        fake.expect_line("late\n").reply("!ERROR late\nR>");
        kn::variant results;
        // The late-bound failure carries the same code, source and text as the vtable call below
        // it.
        const late_bound_error late =
            error_of([&] { kn::call(d, "SendCommand", "late", kn::by_ref(results)); });
        EXPECT_EQ(late.code, E_INVALIDARG);
        EXPECT_EQ(late.source, source);
        EXPECT_EQ(late.description, "!ERROR late");

        fake.expect_line("early\n").reply("!ERROR early\nR>");
        kn::safearray a;
        if (analyzer) {
          EXPECT_EQ(trace->SendCommand(kn::bstr("early").get(), a.put()), E_INVALIDARG);
        } else {
          EXPECT_EQ(emul->SendCommand(kn::bstr("early").get(), a.put()), E_INVALIDARG);
        }
        const kn::error_details e = kn::take_error_info(E_INVALIDARG);
        EXPECT_EQ(e.source, source);
        EXPECT_EQ(e.iid, iid);
        EXPECT_EQ(e.description, "!ERROR early");

        com_ptr<ISupportErrorInfo> support;
        ASSERT_EQ(d->QueryInterface(ISupportErrorInfo::iid, support.put_void()), S_OK);
        // Error info is declared for the class's own interface only, not for IDispatch.
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(iid), S_OK);
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(IDispatch::iid), S_FALSE);
        void* other = nullptr;
        // Neither class offers the other class's interface.
        EXPECT_EQ(d->QueryInterface(analyzer ? IKNGatewayEmul::iid : IKNGatewayTrace::iid, &other),
                  E_NOINTERFACE);

        fake.expect_line(closeLine).reply("R>").expect_closed(channel_kind::command);
        kn::call(d, "close");
        EXPECT_EQ(host(), "");
      });
}

TEST_F(GatewayClassesTest, LateBoundSendCommandFillsTheCallersVariantAlsoOnFailure) {
  open_trace();
  fake.expect_line("two\n").reply("x\ny\nR>");
  kn::variant results;
  kn::call(trace.get(), "sendCOMMAND", "two", kn::by_ref(results));
  ASSERT_EQ(results.vt, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(lines_of(results.parray), (Lines{"x", "y"}));

  // Lines that came before the failure are still handed to the caller's variant.
  fake.expect_line("half\n").reply("kept\n!ERROR half done\nR>");
  kn::variant partial;
  EXPECT_EQ(
      error_of([&] { kn::call(trace.get(), "SendCommand", "half", kn::by_ref(partial)); }).code,
      E_INVALIDARG);
  ASSERT_EQ(partial.vt, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(lines_of(partial.parray), Lines{"kept"});

  fake.expect_line("bad\n").reply("!ERROR bad\nR>");
  kn::variant none;
  const late_bound_error bad =
      error_of([&] { kn::call(trace.get(), "SendCommand", "bad", kn::by_ref(none)); });
  EXPECT_EQ(bad.code, E_INVALIDARG);
  EXPECT_EQ(bad.source, "KNLumen.GatewayTrace.1");
  EXPECT_EQ(bad.description, "!ERROR bad");
  expect_trace_end();
}

TEST_F(GatewayClassesTest, ListerDataArrivesAsLengthPrefixedRecords) {
  open_trace();
  std::string stream, wanted;
  for (int k = 0; k < 10; ++k) {
    // Each record is a two-byte length followed by its text: "state 0!" is 8 bytes, matching the
    // prefix.
    const std::string record = be16(8) + "state " + std::to_string(k) + "!";
    wanted += record;
    stream += record;
  }
  // A zero length ends the records before the prompt.
  fake.expect_line("tlist -b 0..9\n").reply(stream + be16(0) + "R>");
  LONG states = -1;
  kn::safearray data;
  ASSERT_EQ(trace->GetListerData(0, 9, &states, data.put()), S_OK)
      << kn::take_error_info(E_FAIL).description;
  EXPECT_EQ(states, 10);
  EXPECT_EQ(bytes_of(data.get()), wanted);  // shrunk from the 1000 bytes asked for

  // Nothing is asked of the instrument for a range that runs backwards.
  EXPECT_EQ(trace->GetListerData(5, 4, &states, data.put()), E_INVALIDARG);
  // The out values are reset even though nothing was asked of the instrument.
  EXPECT_EQ(states, 0);
  EXPECT_EQ(data.get(), nullptr);

  // A message line of any kind fails a lister upload.
  fake.expect_line("tlist -b 1..1\n").reply(be16(0) + "!note\nR>");
  EXPECT_EQ(trace->GetListerData(1, 1, &states, data.put()), E_INVALIDARG);
  EXPECT_EQ(kn::take_error_info(E_INVALIDARG).description, "!note");

  fake.expect_line("tlist -b 3..4\n").reply("!ERROR no trace\nR>");
  EXPECT_EQ(trace->GetListerData(3, 4, &states, data.put()), E_INVALIDARG);
  EXPECT_EQ(kn::take_error_info(E_INVALIDARG).description, "!ERROR no trace");
  expect_trace_end();
}

TEST_F(GatewayClassesTest, ModuleDataArrivesAsOneByteArray) {
  open_trace();
  // A header of 3 states of width 6 means 18 bytes of rows, which is the length of this string.
  const std::string rows = "abcdefghijklmnopqr";
  // The header in two pieces, then the rows, then a message that does not fail a block.
  fake.expect_line("data -x\n")
      .send_chunks(channel_kind::command, {be32(3).substr(0, 1), be32(3).substr(1) + be32(6)})
      .reply(rows + "!note\nR>");
  LONG states = -1, width = -1;
  kn::safearray data;
  ASSERT_EQ(trace->GetModuleData(kn::bstr("data -x").get(), &states, &width, data.put()), S_OK)
      << kn::take_error_info(E_FAIL).description;
  EXPECT_EQ(states, 3);
  EXPECT_EQ(width, 6);
  EXPECT_EQ(bytes_of(data.get()), rows);

  fake.expect_line("data -none\n").reply("!ERROR no data\nR>");
  EXPECT_EQ(trace->GetModuleData(kn::bstr("data -none").get(), &states, &width, data.put()),
            E_INVALIDARG);
  // A refused block hands out no array.
  EXPECT_EQ(data.get(), nullptr);
  // The note of the first block is still queued, then comes the refusal.
  EXPECT_EQ(kn::take_error_info(E_INVALIDARG).description, "!note!ERROR no data");

  fake.expect_line("data -empty\n").reply(be32(0) + be32(6) + "R>");
  // Zero states still gives an array, empty rather than null.
  ASSERT_EQ(trace->GetModuleData(kn::bstr("data -empty").get(), &states, &width, data.put()), S_OK);
  EXPECT_EQ(states, 0);
  EXPECT_EQ(width, 6);
  EXPECT_EQ(bytes_of(data.get()), "");

  // Late-bound: the counts and the array land in the caller's variants.
  fake.expect_line("data -late\n").reply(be32(2) + be32(2) + "wxyzR>");
  // 2 states of width 2 make the 4 bytes "wxyz"; the longs come back as VT_I4 variants.
  kn::variant n, b, bytes;
  kn::call(trace.get(), "GetModuleData", "data -late", kn::by_ref(n), kn::by_ref(b),
           kn::by_ref(bytes));
  EXPECT_EQ(n.vt, VT_I4);
  EXPECT_EQ(n.lVal, 2);
  EXPECT_EQ(b.lVal, 2);
  ASSERT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(bytes_of(bytes.parray), "wxyz");
  expect_trace_end();
}

TEST_F(GatewayClassesTest, ModuleDataCutShortFailsWithTheTransportText) {
  open_trace();
  // The header promises 4 by 4, so 16 bytes, but only 7 arrive before the command channel closes.
  fake.expect_line("data\n").reply(be32(4) + be32(4) + "0123456").close(channel_kind::command);
  LONG states = -1, width = -1;
  kn::safearray data;
  EXPECT_EQ(trace->GetModuleData(kn::bstr("data").get(), &states, &width, data.put()), E_FAIL);
  const kn::error_details e = kn::take_error_info(E_FAIL);
  EXPECT_EQ(e.description, "LAN Socket closed unexpectedly");
  EXPECT_EQ(e.source, "KNLumen.GatewayTrace.1");
  // The header was in: its counts and the array it made are handed out.
  EXPECT_EQ(states, 4);
  EXPECT_EQ(width, 4);
  // Only the 7 bytes that arrived are compared; the instrument never sent the rest of the 16-byte
  // array.
  EXPECT_EQ(bytes_of(data.get()).substr(0, 7), "0123456");
}

TEST_F(GatewayClassesTest, ModuleDataPast4GiBIsRefusedWithoutAnArray) {
  open_trace();
  // 0x10000 states of width 0x10000 make 2^32 bytes. The gateway refuses this before making an
  // array and closes the connection.
  fake.expect_line("huge\n")
      .reply(be32(0x10000) + be32(0x10000))
      .expect_closed(channel_kind::command);
  LONG states = -1, width = -1;
  kn::safearray data;
  EXPECT_EQ(trace->GetModuleData(kn::bstr("huge").get(), &states, &width, data.put()), E_FAIL);
  EXPECT_EQ(data.get(), nullptr);
  EXPECT_NE(kn::take_error_info(E_FAIL).description.find("larger than 4 GiB"), std::string::npos);
  EXPECT_EQ(trace->Close(), S_OK);  // the connection is gone already: nothing to send
}

// The class against kninstsim as a process of its own: a whole session, then the misbehaviours,
// each followed by an Open that works again.
class GatewayClassesKninstsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_messages();
    // The simulator's output is shown when it did not start.
    ASSERT_TRUE(sim.started()) << sim.output();
  }
  void open() {
    ASSERT_EQ(gateway->Open(kn::bstr("127.0.0.1").get()), S_OK)
        << kn::take_error_info(E_INVALIDARG).description;
  }
  Lines send(const std::string& command, HRESULT expected = S_OK) {
    kn::safearray results;
    EXPECT_EQ(gateway->SendCommand(kn::bstr(command).get(), results.put()), expected) << command;
    return lines_of(results.get());
  }
  static std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // Bytes run from 0 to 250 and repeat, the pattern the simulator's block data is compared
    // against.
    for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>(k % 251);
    return bytes;
  }

  kn::test::instrument_process sim{KNINSTSIM_PATH};
  com_ptr<IKNGatewayTrace> gateway = kn::make<CGatewayTrace>();
};

TEST_F(GatewayClassesKninstsimTest, SessionWithCommandsUploadsAndAsyncMessages) {
  open();
  const Lines rows = send("sim lines 120 row");
  ASSERT_EQ(rows.size(), 120u);
  EXPECT_EQ(rows.front(), "row 1");
  EXPECT_EQ(rows.back(), "row 120");

  LONG states = 0, width = 0;
  kn::safearray data;
  ASSERT_EQ(
      gateway->GetModuleData(kn::bstr("sim block 1000 13").get(), &states, &width, data.put()),
      S_OK);
  EXPECT_EQ(states, 1000);
  EXPECT_EQ(width, 13);
  // 1000 states of width 13 give 13000 bytes.
  EXPECT_EQ(bytes_of(data.get()), pattern(13000));
  ASSERT_EQ(gateway->GetListerData(5, 7, &states, data.put()), S_OK);
  EXPECT_EQ(states, 3);
  // Each lister record is a two-byte length, 7, followed by its text.
  EXPECT_EQ(bytes_of(data.get()), "\0\7state 5\0\7state 6\0\7state 7"s);

  // The async message comes on the control port and is queued rather than returned; it then
  // prefixes the next failure.
  EXPECT_EQ(send("sim async from the control port"), Lines{});
  EXPECT_EQ(send("no_such_command", E_INVALIDARG), Lines{});
  EXPECT_EQ(kn::take_error_info(E_INVALIDARG).description,
            "!from the control port!ERROR unknown command \"no_such_command\"");
  EXPECT_EQ(gateway->Close(), S_OK);
  EXPECT_EQ(host_name(gateway.get()), "");
}

TEST_F(GatewayClassesKninstsimTest, DropInABlockFailsThenTheNextOpenWorks) {
  open();
  // The next block upload meets the dropped connection and fails with the transport text.
  EXPECT_EQ(send("sim drop"), Lines{});
  LONG states = 0, width = 0;
  kn::safearray data;
  EXPECT_EQ(
      gateway->GetModuleData(kn::bstr("sim block 5000 100").get(), &states, &width, data.put()),
      E_FAIL);
  EXPECT_EQ(kn::take_error_info(E_FAIL).description, "LAN Socket closed unexpectedly");
  // A new Open after the loss works without a Close first.
  open();
  EXPECT_EQ(send("sim echo again"), Lines{"again"});
}

TEST_F(GatewayClassesKninstsimTest, ReplyPastTheTimeOutFailsThenTheNextOpenWorks) {
  // Set before the session opens; the expected failure text names the 200 ms taken from it.
  kn::test::scoped_env timeout("KN_REPLY_TIMEOUT_MS", "200");
  open();
  EXPECT_EQ(send("sim delay 2000", E_INVALIDARG), Lines{});
  EXPECT_EQ(kn::take_error_info(E_INVALIDARG).description,
            "No reply from the instrument within 200 ms (KN_REPLY_TIMEOUT_MS); connection "
            "closed\n");
  // The time-out closed the connection, so the next command fails too, and its error text is
  // discarded.
  EXPECT_EQ(send("sim echo lost", E_INVALIDARG), Lines{});  // the session is gone
  kn::take_error_info(E_INVALIDARG);
  open();
  EXPECT_EQ(send("sim echo back"), Lines{"back"});
}

// HOST:PORT and [ADDRESS]:PORT name the command port (control on the next), whatever the
// services file says; a malformed form fails the Open with its reason and opens nothing.
TEST_F(GatewayClassesKninstsimTest, APortAfterTheHostNamesTheCommandPort) {
  const std::string port = std::to_string(sim.analyzer_port());
  // knorca points at port 1, so a working Open can only come from the port given in the target.
  scoped_services elsewhere{{"knorca", 1}};
  for (const std::string& target :
       {"localhost:" + port, "127.0.0.1:" + port, "[::ffff:127.0.0.1]:" + port}) {
    ASSERT_EQ(gateway->Open(kn::bstr(target).get()), S_OK)
        << target << ": " << kn::take_error_info(E_INVALIDARG).description;
    EXPECT_EQ(send("sim echo here"), Lines{"here"}) << target;
    // The port is not kept in HostName.
    EXPECT_EQ(host_name(gateway.get()).find(':'), std::string::npos) << target;
  }
  // target, description
  const kn::test::table<std::string, std::string> cases = {
      {__LINE__, "localhost:", "'localhost:': the port must be a number from 1 to 65535"},
      {__LINE__, "localhost:0", "'localhost:0': the port must be a number from 1 to 65535"},
      {__LINE__, ":" + port, "':" + port + "': no host before the port"},
      {__LINE__, "[::1", "'[::1': no ']' after the address"},
      {__LINE__, "no-such-host.invalid:" + port,
       "Unable to convert 'no-such-host.invalid' to an IP Address"},
  };
  kn::test::for_each_row(cases, [&](const std::string& target, const std::string& description) {
    // Each malformed or unresolvable target fails before anything is opened, leaving HostName
    // empty.
    EXPECT_EQ(gateway->Open(kn::bstr(target).get()), E_INVALIDARG);
    EXPECT_EQ(kn::take_error_info(E_INVALIDARG).description, description);
    EXPECT_EQ(host_name(gateway.get()), "");
  });
}

}  // namespace
}  // namespace kn::gateway
