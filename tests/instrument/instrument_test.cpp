// The Instrument: the connection check, Connect with its version check and collections, every
// instrument-wide command line, and the gateway's lifetime.
#include "instrument/instrument.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/instrument/fake_gateway.h"
#include "tests/support/case_table.h"

namespace kn::inst {
namespace {

using kn::test::error_of;
using kn::test::FakeGateway;
using kn::test::invoke;
using kn::test::kGet;
using kn::test::kPut;
using lines = std::vector<std::string>;

// The slots A and B and the quoted names Analyzer<A> and Scope<B> are what the slot and name
// lookups below match against.
const lines kModules = {R"(LA A 1 "Analyzer<A>" "16910A" "analyzer")",
                        R"(SC B 1 "Scope<B>" "16534A" "scope")"};

// All tests share one scripted gateway that refuses commands unless a session is open, so any
// command after Close or a failed Open fails with the gateway's send error.
class InstrumentTest : public ::testing::Test {
 protected:
  InstrumentTest() { gw->sessions_matter(); }
  com_ptr<CInstrument> make_instrument() {
    // The instrument gets its gateway only through this factory. Counting the calls shows when the
    // gateway is created and that a second Connect reuses it. copy_to hands out a reference to the
    // same fake, so the test sees everything sent.
    return make_self<CInstrument>([this](IKNGatewayTrace** out) {
      ++gateways_made;
      com_ptr<IKNGatewayTrace>(gw).copy_to(out);
      return S_OK;
    });
  }
  // Connects with a version line and the module list.
  void connect(CInstrument* i, const std::string& version = "A.01.30.00",
               const lines& modules = kModules) {
    // Connect sends the version read, with a trailing space because no argument follows, and then
    // the module list; each takes one scripted reply.
    gw->answer({version}).answer(modules);
    ASSERT_EQ(i->Connect(bstr("lab-la").get()), S_OK);
    EXPECT_EQ(gw->take_sent(), (lines{"<open lab-la>", "version ", "modules"}));
  }
  com_ptr<FakeGateway> gw = make_self<FakeGateway>();
  int gateways_made = 0;
};

// Through IDispatch every member before Connect fails with DISP_E_EXCEPTION, carrying E_FAIL, one
// message and the instrument's source. The factory is never called, so the check comes before any
// gateway exists.
TEST_F(InstrumentTest, BeforeConnectEveryMemberButCloseFailsAndSendsNothing) {
  auto instrument = make_instrument();
  auto late = instrument.as<IDispatch>();
  const kn::test::table<const char16_t*, WORD, std::vector<kn::variant>> rows = {
      {__LINE__, u"Modules", kGet, {}},
      {__LINE__, u"ConnectionName", kGet, {}},
      {__LINE__, u"LoadConfig", DISPATCH_METHOD, {kn::variant("a.cfg")}},
      {__LINE__, u"SaveConfig", DISPATCH_METHOD, {kn::variant("a.cfg")}},
      {__LINE__, u"Start", DISPATCH_METHOD, {}},
      {__LINE__, u"Stop", DISPATCH_METHOD, {}},
      {__LINE__, u"Status", kGet, {}},
      {__LINE__, u"StatusMsg", kGet, {}},
      {__LINE__, u"GetModuleByName", DISPATCH_METHOD, {kn::variant("x")}},
      {__LINE__, u"GetModuleBySlot", DISPATCH_METHOD, {kn::variant("A")}},
      {__LINE__, u"Tools", kGet, {}},
      {__LINE__, u"GetToolByName", DISPATCH_METHOD, {kn::variant("x")}},
      {__LINE__, u"TargetControlPort", kGet, {}},
      {__LINE__, u"TargetControlPort", kPut, {kn::variant("COM1")}},
      {__LINE__, u"PanelLock", DISPATCH_METHOD, {}},
      {__LINE__, u"PanelUnlock", DISPATCH_METHOD, {}},
      {__LINE__, u"WaitComplete", DISPATCH_METHOD, {}},
      {__LINE__, u"Version", kGet, {}},
      {__LINE__, u"Clear", DISPATCH_METHOD, {}},
  };
  kn::test::for_each_row(rows, [&](const char16_t* member, WORD flags,
                                   const std::vector<kn::variant>& args) {
    auto c = invoke(late.get(), member, flags, args);
    ASSERT_EQ(c.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(c.error.hr, E_FAIL);
    EXPECT_EQ(c.error.description, "Not connected to a Logic Analyzer, call the Connect method");
    EXPECT_EQ(c.error.source, "KNLumen.Instrument.1");
  });
  // Called early-bound, the same failure records IInstrument as its interface, and Close alone
  // succeeds while unconnected.
  HRESULT hr = instrument->Clear();
  EXPECT_EQ(error_of(hr).iid, IInstrument::iid);
  EXPECT_EQ(instrument->Close(), S_OK);
  EXPECT_EQ(gateways_made, 0);
  EXPECT_TRUE(gw->sent().empty());
}

TEST_F(InstrumentTest, TheVersionCheck) {
  // A version of the form letter.nn.nn.nn is compared against A.01.21.00: A.01.21.00 itself and
  // anything later pass, as does any later letter, while A.01.20.99 fails. The one word-only
  // version accepted is the exact spelling in the first block; other text or too few fields fail
  // the form check, and an empty reply fails for missing output.
  const kn::test::table<lines, HRESULT, std::string> rows = {
      {__LINE__, {"A.01.21.00"}, S_OK, ""},
      {__LINE__, {"A.01.30.00"}, S_OK, ""},
      {__LINE__, {"A.02.00.00"}, S_OK, ""},
      {__LINE__, {"B.00.05.00"}, S_OK, ""},
      {__LINE__, {"ClearCase"}, S_OK, ""},
      {__LINE__,
       {"A.01.20.99"},
       E_FAIL,
       "The KNLumen instrument version must be greater than A.01.21.00. Contact Korvane for an "
       "update"},
      {__LINE__,
       {"A.00.99.00"},
       E_FAIL,
       "The KNLumen instrument version must be greater than A.01.21.00. Contact Korvane for an "
       "update"},
      {__LINE__,
       {"clearcase"},
       E_FAIL,
       "The instrument's version 'clearcase' does not have the form A.01.21.00"},
      {__LINE__,
       {"A.01"},
       E_FAIL,
       "The instrument's version 'A.01' does not have the form A.01.21.00"},
      {__LINE__, {}, E_FAIL, "Command output expected"},
  };
  kn::test::for_each_row(
      rows, [&](const lines& version_reply, HRESULT expected_hr, const std::string& description) {
        auto instrument = make_instrument();
        gw->answer(version_reply);
        // The module list is scripted only for passing rows, because a failed check stops Connect
        // before that read.
        if (SUCCEEDED(expected_hr)) gw->answer(kModules);
        HRESULT hr = instrument->Connect(bstr("lab-la").get());
        EXPECT_EQ(hr, expected_hr);
        lines sent = gw->take_sent();
        if (SUCCEEDED(hr)) {
          EXPECT_EQ(sent, (lines{"<open lab-la>", "version ", "modules"}));
          // Releasing the instrument closes the session it opened.
          instrument.reset();
          EXPECT_EQ(gw->take_sent(), lines{"<close>"});
          return;
        }
        auto e = error_of(hr);
        EXPECT_EQ(e.description, description);
        EXPECT_EQ(e.source, "KNLumen.Instrument.1");
        EXPECT_EQ(e.iid, IInstrument::iid);
        // The session stays open, the module list is never read and no collection exists.
        EXPECT_EQ(sent, (lines{"<open lab-la>", "version "}));
        // With no module list read, collection members fail with a message pointing back to
        // Connect, while plain commands still go through the open session.
        com_ptr<IModules> modules;
        hr = instrument->get_Modules(modules.put());
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(error_of(hr).description,
                  "The instrument's module and tool lists were never read; call the Connect method "
                  "again");
        gw->answer({"Stopped"});
        bstr status;
        EXPECT_EQ(instrument->get_Status(VARIANT_FALSE, status.put()), S_OK);
        EXPECT_EQ(status.utf8(), "Stopped");
        gw->take_sent();
        instrument.reset();
        EXPECT_EQ(gw->take_sent(), lines{"<close>"});
      });
}

TEST_F(InstrumentTest, InstrumentWideCommandLines) {
  auto instrument = make_instrument();
  connect(instrument.get());
  auto late = instrument.as<IDispatch>();
  const kn::variant yes(true);
  const kn::variant none = kn::variant::missing();
  using table =
      kn::test::table<const char16_t*, WORD, std::vector<kn::variant>, lines, std::string>;
  // Each row gives a late-bound member, its arguments, the scripted reply and the one line it must
  // send. For Start, the second argument adds -g and the first picks -rep over -single, and a
  // missing argument counts as false. Empty optional fields keep their separating space, as in
  // "status -v " and "wait -complete  -g".
  const table rows = {
      {__LINE__,
       u"LoadConfig",
       DISPATCH_METHOD,
       {kn::variant("setup.cfg")},
       {},
       R"(config -l "setup.cfg")"},
      {__LINE__,
       u"SaveConfig",
       DISPATCH_METHOD,
       {kn::variant("setup.cfg")},
       {},
       R"(config -s -f "setup.cfg")"},
      {__LINE__, u"Start", DISPATCH_METHOD, {}, {}, "start -single"},
      {__LINE__, u"Start", DISPATCH_METHOD, {yes, yes}, {}, "start -g -rep"},
      {__LINE__, u"Start", DISPATCH_METHOD, {none, yes}, {}, "start -g -single"},
      {__LINE__, u"Stop", DISPATCH_METHOD, {}, {}, "stop"},
      {__LINE__, u"Stop", DISPATCH_METHOD, {yes}, {}, "stop -g"},
      {__LINE__, u"Status", kGet, {}, {"Stopped"}, "status"},
      {__LINE__, u"Status", kGet, {yes}, {"Running"}, "status -g"},
      {__LINE__, u"StatusMsg", kGet, {}, {"A: Stopped"}, "status -v "},
      {__LINE__, u"StatusMsg", kGet, {yes}, {}, "status -v  -g"},
      {__LINE__, u"TargetControlPort", kGet, {}, {"COM1"}, "ctl_port ?"},
      {__LINE__, u"TargetControlPort", kPut, {kn::variant("COM2")}, {}, "ctl_port COM2"},
      {__LINE__, u"PanelLock", DISPATCH_METHOD, {}, {}, "lock "},
      {__LINE__, u"PanelLock", DISPATCH_METHOD, {kn::variant("Busy")}, {}, R"(lock "Busy")"},
      {__LINE__, u"PanelUnlock", DISPATCH_METHOD, {}, {}, "unlock"},
      {__LINE__, u"WaitComplete", DISPATCH_METHOD, {}, {}, "wait -complete "},
      {__LINE__,
       u"WaitComplete",
       DISPATCH_METHOD,
       {kn::variant(LONG{30}), yes},
       {},
       "wait -complete 30 -g"},
      {__LINE__, u"WaitComplete", DISPATCH_METHOD, {none, yes}, {}, "wait -complete  -g"},
      {__LINE__, u"Version", kGet, {}, {"A.01.30.00"}, "version "},
      {__LINE__, u"Version", kGet, {kn::variant("pattgen")}, {"A.01.02.00"}, "version pattgen"},
      {__LINE__, u"Clear", DISPATCH_METHOD, {}, {}, "clear"},
  };
  kn::test::for_each_row(
      rows, [&](const char16_t* member, WORD flags, const std::vector<kn::variant>& args,
                const lines& reply, const std::string& sent) {
        gw->answer(reply);
        auto c = invoke(late.get(), member, flags, args);
        ASSERT_EQ(c.hr, S_OK) << c.error.description;
        EXPECT_EQ(gw->take_sent(), lines{sent});
        // StatusMsg returns every reply line as a BSTR array, or an empty variant when there were
        // none; other reads return the first line as a string.
        if (member == std::u16string_view(u"StatusMsg")) {
          if (reply.empty()) {
            EXPECT_EQ(c.result.vt, VT_EMPTY);  // the gateway's null array
          } else {
            ASSERT_EQ(c.result.vt, VT_ARRAY | VT_BSTR);
            EXPECT_EQ(kn::test::strings_of(c.result.parray), reply);
          }
        } else if (!reply.empty()) {
          ASSERT_EQ(c.result.vt, VT_BSTR);
          EXPECT_EQ(kn::to_utf8(c.result.bstrVal), reply[0]);
        }
      });
  // A read whose reply has no line, and a rejected command.
  bstr port;
  // The script is empty here, so the read gets no line and fails with the instrument's own error.
  // A refused command instead keeps E_INVALIDARG and the gateway's source.
  HRESULT hr = instrument->get_TargetControlPort(port.put());
  EXPECT_EQ(hr, E_FAIL);
  auto e = error_of(hr);
  EXPECT_EQ(e.description, "Command output expected");
  EXPECT_EQ(e.source, "KNLumen.Instrument.1");
  gw->refuse("!ERROR config file not found");
  hr = instrument->LoadConfig(bstr("nope.cfg").get());
  EXPECT_EQ(hr, E_INVALIDARG);
  e = error_of(hr);
  EXPECT_EQ(e.description, "!ERROR config file not found");
  EXPECT_EQ(e.source, "KNLumen.GatewayTrace.1");
}

// The module collection is filled at Connect, while tools are read again with a "tools" command on
// each access.
TEST_F(InstrumentTest, ModulesAsReadAtConnectAndToolsReadOnEveryAccess) {
  auto instrument = make_instrument();
  connect(instrument.get());
  com_ptr<IModules> modules;
  ASSERT_EQ(instrument->get_Modules(modules.put()), S_OK);
  LONG count = 0;
  modules->get_Count(&count);
  EXPECT_EQ(count, 2);

  // By slot and by name: the same module. A slot lookup reads every name first.
  gw->answer({kModules[0]}).answer({kModules[1]});
  com_ptr<IModule> by_slot, by_name;
  // Each lookup takes one scripted reply per module before matching. The slot and name lookups
  // give back the same object.
  ASSERT_EQ(instrument->GetModuleBySlot(bstr("B").get(), by_slot.put()), S_OK);
  gw->answer({kModules[0]}).answer({kModules[1]});
  ASSERT_EQ(instrument->GetModuleByName(bstr("Scope<B>").get(), by_name.put()), S_OK);
  EXPECT_EQ(by_slot, by_name);
  gw->take_sent();

  // Each tool line is matched by the text before its colon, so "F1" finds the second line.
  gw->answer({"Listing<1>: Listing", "F1: File Out"});
  com_ptr<ITools> tools;
  ASSERT_EQ(instrument->get_Tools(tools.put()), S_OK);
  tools->get_Count(&count);
  EXPECT_EQ(count, 2);
  gw->answer({"Listing<1>: Listing"});
  com_ptr<ITools> again;
  ASSERT_EQ(instrument->get_Tools(again.put()), S_OK);
  // The same ITools object is refilled, so its count falls to 1 after the second read.
  EXPECT_EQ(tools, again);
  tools->get_Count(&count);
  EXPECT_EQ(count, 1);
  gw->answer({"Listing<1>: Listing", "F1: File Out"});
  com_ptr<ITool> f1;
  ASSERT_EQ(instrument->GetToolByName(bstr("F1").get(), f1.put()), S_OK);
  gw->answer({"Listing<1>: Listing"});
  com_ptr<ITool> gone;
  // A tool missing from the latest list is not found, even though the previous call found it.
  HRESULT hr = instrument->GetToolByName(bstr("F1").get(), gone.put());
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_EQ(error_of(hr).description, "Tool 'F1' not found, argument must be an active tool name.");
  EXPECT_EQ(gw->take_sent(), lines(4, "tools"));

  // A second Connect keeps the collection objects and reads the modules again.
  gw->answer({"ClearCase"}).answer({kModules[1]});
  // Reconnecting to another host reuses the gateway, so the factory count stays 1. It also reuses
  // the module collection object, which now holds only the one new module.
  ASSERT_EQ(instrument->Connect(bstr("other").get()), S_OK);
  com_ptr<IModules> after;
  ASSERT_EQ(instrument->get_Modules(after.put()), S_OK);
  EXPECT_EQ(after, modules);
  modules->get_Count(&count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(gateways_made, 1);
  EXPECT_EQ(gw->take_sent(), (lines{"<open other>", "version ", "modules"}));
}

// Close ends the session but keeps the gateway, so later commands pass the connection check and
// fail in the gateway. The connection name becomes empty, and releasing the instrument closes the
// session once more.
TEST_F(InstrumentTest, CloseEndsTheSessionButKeepsTheGateway) {
  auto instrument = make_instrument();
  connect(instrument.get());
  bstr name;
  ASSERT_EQ(instrument->get_ConnectionName(name.put()), S_OK);
  EXPECT_EQ(name.utf8(), "lab-la");
  ASSERT_EQ(instrument->Close(), S_OK);
  // Past the connection check, the gateway's own failure.
  bstr status;
  HRESULT hr = instrument->get_Status(VARIANT_FALSE, status.put());
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_EQ(error_of(hr).description, kn::test::kSendFailed);
  ASSERT_EQ(instrument->get_ConnectionName(name.put()), S_OK);
  EXPECT_EQ(name.utf8(), "");
  EXPECT_EQ(gw->take_sent(), (lines{"<close>", "status"}));
  instrument.reset();
  EXPECT_EQ(gw->take_sent(), lines{"<close>"});
}

// A failed Open returns the gateway's error unchanged. The gateway now exists, so commands reach
// it and fail there, while lookups fail because the lists were never read.
TEST_F(InstrumentTest, AFailedOpenOrGatewayCreationIsReturnedUnchanged) {
  auto instrument = make_instrument();
  gw->fail_open("Unable to convert 'nowhere' to an IP Address");
  HRESULT hr = instrument->Connect(bstr("nowhere").get());
  EXPECT_EQ(hr, E_INVALIDARG);
  auto e = error_of(hr);
  EXPECT_EQ(e.description, "Unable to convert 'nowhere' to an IP Address");
  EXPECT_EQ(e.source, "KNLumen.GatewayTrace.1");
  // The gateway exists now: members fail in it, the collections were never made.
  hr = instrument->Clear();
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_EQ(error_of(hr).description, kn::test::kSendFailed);
  com_ptr<IModule> module;
  hr = instrument->GetModuleBySlot(bstr("A").get(), module.put());
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(error_of(hr).description,
            "The instrument's module and tool lists were never read; call the Connect method "
            "again");

  // When the factory fails, its HRESULT and message are returned, and with no gateway made the
  // members still report not connected.
  auto unmade = make_self<CInstrument>([](IKNGatewayTrace**) {
    return kn::report_error({"", IInstrument::iid}, "no gateway here", REGDB_E_CLASSNOTREG);
  });
  hr = unmade->Connect(bstr("lab-la").get());
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
  EXPECT_EQ(error_of(hr).description, "no gateway here");
  hr = unmade->Clear();
  EXPECT_EQ(error_of(hr).description, "Not connected to a Logic Analyzer, call the Connect method");
}

// A refused module list fails Connect with the gateway's error. Unlike after a failed version
// check, the modules collection exists and is empty.
TEST_F(InstrumentTest, AFailedModuleListFailsConnect) {
  auto instrument = make_instrument();
  gw->answer({"A.01.30.00"}).refuse("!ERROR frame busy");
  HRESULT hr = instrument->Connect(bstr("lab-la").get());
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_EQ(error_of(hr).description, "!ERROR frame busy");
  com_ptr<IModules> modules;
  ASSERT_EQ(instrument->get_Modules(modules.put()), S_OK);
  LONG count = -1;
  modules->get_Count(&count);
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace kn::inst
