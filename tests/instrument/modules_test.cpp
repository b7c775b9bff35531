// The modules collection and the generic module: the objects made from the module list, what
// each member sends and reads, lookups by name and slot, and the specialised modules answering
// IModule through their inner module.
#include "instrument/modules.h"

#include <gtest/gtest.h>

#include "tests/instrument/fake_gateway.h"
#include "tests/support/case_table.h"

namespace kn::inst {
namespace {

using kn::test::error_of;
using kn::test::FakeGateway;
using kn::test::invoke;
using kn::test::kGet;
using kn::test::text;
using lines = std::vector<std::string>;

// One reply to the module list: type code, slot letter, active flag, quoted name, model and
// description. LA, SC, PG and EM give specialised modules and XY a generic one; only the PG line
// has a flag of 0.
const lines kFrame = {
    R"(LA A 1 "Analyzer<A>" "16910A" "102 channel analyzer")",
    R"(SC B 1 "Scope<B>" "16534A" "2 channel oscilloscope")",
    R"(PG C 0 "PattGen<C>" "16522A" "pattern generator")",
    R"(EM D 1 "Emul<D>" "E5900B" "emulation module")",
    R"(XY E 1 "Other<E>" "X1" "something else")",
};

class ModulesTest : public ::testing::Test {
 protected:
  // Init sends one modules command and builds the collection from the queued reply; take_sent
  // empties the sent log so each test sees only its own lines.
  void SetUp() override {
    gw->answer(kFrame);
    ASSERT_EQ(modules->Init(gw.get()), S_OK);
    EXPECT_EQ(gw->take_sent(), lines{"modules"});
  }
  com_ptr<IModule> item(kn::variant key) {
    com_ptr<IModule> m;
    EXPECT_EQ(modules->get_Item(key, m.put()), S_OK);
    return m;
  }
  com_ptr<FakeGateway> gw = make_self<FakeGateway>();
  com_ptr<CModules> modules = make_self<CModules>();
};

TEST_F(ModulesTest, EachLineBecomesTheObjectOfItsType) {
  // Known codes give a type word such as Analyzer, while the unknown code XY is kept as written
  // and its object answers plain IModule.
  const kn::test::table<IID, const char*, const char*, const char*, const char*> rows = {
      {__LINE__, IAnalyzerModule::iid, "Analyzer", "A", "16910A", "102 channel analyzer"},
      {__LINE__, IScopeModule::iid, "Scope", "B", "16534A", "2 channel oscilloscope"},
      {__LINE__, IPattgenModule::iid, "PattGen", "C", "16522A", "pattern generator"},
      {__LINE__, IEmulatorModule::iid, "Emulator", "D", "E5900B", "emulation module"},
      {__LINE__, IModule::iid, "XY", "E", "X1", "something else"},
  };
  LONG count = 0;
  ASSERT_EQ(modules->get_Count(&count), S_OK);
  ASSERT_EQ(count, 5);
  LONG i = 0;
  kn::test::for_each_row(rows, [&](const IID& iid, const char* type, const char* slot,
                                   const char* model, const char* description) {
    // i counts along the rows, so row k is checked against the module at index k.
    com_ptr<IModule> m = item(kn::variant(i++));
    com_ptr<IUnknown> typed;
    EXPECT_EQ(m->QueryInterface(iid, typed.put_void()), S_OK);
    EXPECT_EQ(text(m.get(), &IModule::get_Type), type);
    EXPECT_EQ(text(m.get(), &IModule::get_Slot), slot);
    EXPECT_EQ(text(m.get(), &IModule::get_Model), model);
    EXPECT_EQ(text(m.get(), &IModule::get_Description), description);
  });
  // The stored texts cost nothing on the wire.
  EXPECT_TRUE(gw->sent().empty());
}

TEST_F(ModulesTest, NameAndActiveAreReadAgainOnEveryAccess) {
  com_ptr<IModule> a = item(kn::variant(LONG{0}));
  // Name and Active are not kept from the build: each access sends modules -slot for its own slot
  // and parses the reply, so the renamed module and the changed flag are both seen.
  gw->answer({R"(LA A 1 "Renamed" "16910A" "102 channel analyzer")"});
  EXPECT_EQ(text(a.get(), &IModule::get_Name), "Renamed");
  gw->answer({R"(LA A 1 "Renamed" "16910A" "x")"});
  VARIANT_BOOL active = VARIANT_FALSE;
  ASSERT_EQ(a->get_Active(&active), S_OK);
  EXPECT_EQ(active, 1);  // the instrument's flag, not VARIANT_TRUE
  gw->answer({R"(LA A 0 "Renamed" "16910A" "x")"});
  ASSERT_EQ(a->get_Active(&active), S_OK);
  EXPECT_EQ(active, 0);
  EXPECT_EQ(gw->take_sent(), lines(3, R"(modules -slot "A")"));

  // Late-bound, Active is VT_BOOL holding 1.
  gw->answer({R"(LA A 1 "Renamed" "16910A" "x")"});
  auto late = invoke(com_ptr<IModule>(a).as<IDispatch>().get(), u"Active", kGet);
  ASSERT_EQ(late.hr, S_OK);
  EXPECT_EQ(late.result.vt, VT_BOOL);
  EXPECT_EQ(late.result.boolVal, 1);
}

TEST_F(ModulesTest, ItemByNameReadsEachModuleThenFallsBackToOneCharacterSlots) {
  // A name: every module tried is asked for its current name.
  gw->answer({kFrame[0]}).answer({kFrame[1]});
  EXPECT_EQ(text(item(kn::variant("Scope<B>")).get(), &IModule::get_Slot), "B");
  EXPECT_EQ(gw->take_sent(), (lines{R"(modules -slot "A")", R"(modules -slot "B")"}));

  // A one-character text that names no module finds the slot, after all names were read.
  for (const auto& l : kFrame) gw->answer({l});
  EXPECT_EQ(text(item(kn::variant("C")).get(), &IModule::get_Type), "PattGen");
  // The slot pass adds nothing on the wire: the five name queries are the only lines sent.
  EXPECT_EQ(gw->take_sent().size(), 5u);

  // A name matches before a slot of the same text.
  gw->answer({R"(LA A 1 "D" "m" "d")"});
  EXPECT_EQ(text(item(kn::variant("D")).get(), &IModule::get_Slot), "A");
  gw->take_sent();

  // Two characters never match a slot; names are case-sensitive.
  const kn::test::table<const char*> rows = {
      {__LINE__, "AB"}, {__LINE__, "scope<B>"}, {__LINE__, ""}};
  kn::test::for_each_row(rows, [&](const char* key) {
    for (const auto& l : kFrame) gw->answer({l});
    com_ptr<IModule> m;
    HRESULT hr = modules->get_Item(kn::variant(key), m.put());
    // Every miss reads all five names first, then fails with E_INVALIDARG under IModules and
    // leaves the out pointer empty.
    EXPECT_EQ(hr, E_INVALIDARG);
    auto e = error_of(hr);
    EXPECT_EQ(e.description, std::string("Module '") + key +
                                 "' not found, argument must be a predefined name or slot.");
    EXPECT_EQ(e.iid, IModules::iid);
    EXPECT_FALSE(m);
    EXPECT_EQ(gw->take_sent().size(), 5u);
  });
}

TEST_F(ModulesTest, AFailingNameReadEndsTheLookupWithItsError) {
  // The second name query is refused, so the lookup ends there with the gateway's error raised
  // under IKNGatewayTrace, and no third query is sent.
  gw->answer({kFrame[0]}).refuse("!ERROR slot B is busy");
  com_ptr<IModule> m;
  HRESULT hr = modules->get_Item(kn::variant("nobody"), m.put());
  EXPECT_EQ(hr, E_INVALIDARG);
  auto e = error_of(hr);
  EXPECT_EQ(e.description, "!ERROR slot B is busy");
  EXPECT_EQ(e.iid, IKNGatewayTrace::iid);
  EXPECT_EQ(gw->sent().size(), 2u);
}

// Every IModule member, late-bound with its defaults, on each kind of module: the specialised
// ones answer through their inner module and send exactly the same.
TEST_F(ModulesTest, MembersSendTheirLinesOnEveryKindOfModule) {
  // sent: with X for the slot
  const kn::test::table<const char16_t*, WORD, std::vector<kn::variant>, std::string> rows = {
      {__LINE__, u"Start", DISPATCH_METHOD, {}, "start -slot X -single"},
      {__LINE__, u"Start", DISPATCH_METHOD, {kn::variant(true)}, "start -slot X -rep"},
      {__LINE__, u"Start", DISPATCH_METHOD, {kn::variant(LONG{2})}, "start -slot X -rep"},
      {__LINE__, u"Stop", DISPATCH_METHOD, {}, "stop -slot X"},
      {__LINE__, u"WaitComplete", DISPATCH_METHOD, {}, "wait -complete  -slot X"},
      {__LINE__,
       u"WaitComplete",
       DISPATCH_METHOD,
       {kn::variant(LONG{30})},
       "wait -complete 30 -slot X"},
      {__LINE__,
       u"WaitComplete",
       DISPATCH_METHOD,
       {kn::variant(LONG{0})},
       "wait -complete 0 -slot X"},
      {__LINE__, u"StatusMsg", kGet, {}, "status -v -slot X"},
  };
  // Start with no argument sends -single and with true or 2 sends -rep. WaitComplete without a
  // timeout leaves an empty field, hence the double space, while 0 is sent as 0. These lines carry
  // the slot unquoted.
  for (LONG i = 0; i < 5; ++i) {
    com_ptr<IModule> m = item(kn::variant(i));
    std::string slot = text(m.get(), &IModule::get_Slot);
    kn::test::for_each_row(
        rows, [&](const char16_t* member, WORD flags, const std::vector<kn::variant>& args,
                  const std::string& sent) {
          auto c = invoke(m.as<IDispatch>().get(), member, flags, args);
          EXPECT_EQ(c.hr, S_OK);
          std::string expected = sent;
          // The first " X" in each expected line is the slot placeholder, swapped for the module's
          // real slot.
          expected.replace(expected.find(" X"), 2, " " + slot);
          EXPECT_EQ(gw->take_sent(), lines{expected});
        });
    SCOPED_TRACE(slot);
    // Status keeps only the first reply line. SendCommandToSlot appends the slot in quotes and
    // still sends when no output pointer is given.
    gw->answer({"Stopped", "ignored"});
    EXPECT_EQ(text(m.get(), &IModule::get_Status), "Stopped");
    gw->answer({"CUSTOM out"});
    bstr out;
    EXPECT_EQ(m.as<IinitModule>()->SendCommandToSlot(bstr("custom -x").get(), out.put()), S_OK);
    EXPECT_EQ(out.utf8(), "CUSTOM out");
    EXPECT_EQ(m.as<IinitModule>()->SendCommandToSlot(bstr("quiet").get(), nullptr), S_OK);
    EXPECT_EQ(gw->take_sent(),
              (lines{"status -slot \"" + slot + "\"", "custom -x -slot \"" + slot + "\"",
                     "quiet -slot \"" + slot + "\""}));
  }
}

TEST_F(ModulesTest, StatusMsgHandsOverTheGatewaysLinesOrNoArray) {
  com_ptr<IModule> m = item(kn::variant(LONG{1}));
  gw->answer({"Stopped", "2048 states"});
  // The array is handed to the caller, who destroys it. With nothing queued, the second read still
  // succeeds but gives a null array rather than an empty one.
  SAFEARRAY* status = nullptr;
  ASSERT_EQ(m->get_StatusMsg(&status), S_OK);
  EXPECT_EQ(kn::test::strings_of(status), (lines{"Stopped", "2048 states"}));
  SafeArrayDestroy(status);
  status = nullptr;
  ASSERT_EQ(m->get_StatusMsg(&status), S_OK);
  EXPECT_EQ(status, nullptr);
}

TEST_F(ModulesTest, ReadsWithoutOutputFailAsIInstrumentAndGatewayErrorsPassOn) {
  for (LONG i : {0, 4}) {  // a specialised module and a generic one
    SCOPED_TRACE(i);
    com_ptr<IModule> m = item(kn::variant(i));
    bstr value;
    // Nothing is queued, so Status gets no output: E_FAIL with the Command output expected text
    // raised under IInstrument, and the out string stays null.
    HRESULT hr = m->get_Status(value.put());
    EXPECT_EQ(hr, E_FAIL);
    auto e = error_of(hr);
    EXPECT_EQ(e.description, "Command output expected");
    EXPECT_EQ(e.iid, IInstrument::iid);
    EXPECT_EQ(e.source, "");
    EXPECT_TRUE(value.null());

    // A refusal from the gateway becomes E_INVALIDARG carrying the refusal's text, with the
    // gateway trace as the error source.
    gw->refuse("!ERROR Module is not running");
    hr = m->Stop();
    EXPECT_EQ(hr, E_INVALIDARG);
    e = error_of(hr);
    EXPECT_EQ(e.description, "!ERROR Module is not running");
    EXPECT_EQ(e.source, "KNLumen.GatewayTrace.1");
  }
}

TEST(ModulesBuild, EmptyFailedAndMalformedReplies) {
  // A line whose module cannot be made is skipped; the others of the reply stay.
  const kn::test::table<std::optional<std::string>, lines, HRESULT, std::string, LONG> rows = {
      {__LINE__, {}, {}, S_OK, "", 0},
      {__LINE__, "!ERROR no frame", {}, E_INVALIDARG, "!ERROR no frame", 0},
      {__LINE__, {}, {kFrame[0], "VERYLONGTYPECODE A 1 \"n\" \"m\" \"d\""}, S_OK, "", 1},
      {__LINE__, {}, {"LA A 1 \"name\" \"model\"", kFrame[0]}, S_OK, "", 1},
      {__LINE__, {}, {"LA"}, S_OK, "", 0},
  };
  // Each row gives either a refusal or a reply for the rebuild, then the expected result, error
  // text and count. A type code that is too long, a line missing its description, or a bare code
  // makes no module, so the bare LA reply leaves none.
  kn::test::for_each_row(
      rows, [&](const std::optional<std::string>& refusal, const lines& reply, HRESULT expected_hr,
                const std::string& description, LONG expected_count) {
        auto gw = make_self<FakeGateway>();
        auto modules = make_self<CModules>();
        // A collection that held modules is emptied by a failed rebuild.
        gw->answer({kFrame[0], kFrame[1]});
        ASSERT_EQ(modules->Init(gw.get()), S_OK);
        if (refusal)
          gw->refuse(*refusal);
        else
          gw->answer(reply);
        HRESULT hr = modules->Init(gw.get());
        EXPECT_EQ(hr, expected_hr);
        if (FAILED(hr)) {
          EXPECT_EQ(error_of(hr).description, description);
        }
        LONG count = -1;
        EXPECT_EQ(modules->get_Count(&count), S_OK);
        EXPECT_EQ(count, expected_count);
      });
}

TEST(ModuleLine, TheActiveFlagFollowsTheCRules) {
  const kn::test::table<const char*, VARIANT_BOOL> rows = {
      {__LINE__, "1", VARIANT_BOOL{1}},     {__LINE__, "0", VARIANT_FALSE},
      {__LINE__, "x", VARIANT_FALSE},       {__LINE__, "7abc", VARIANT_BOOL{7}},
      {__LINE__, "65536", VARIANT_BOOL{1}},  // non-zero stays active when cut to 16 bits
      {__LINE__, "-1", VARIANT_TRUE},
  };
  // The flag word is read the way C's atoi reads it: leading digits count and the rest is dropped,
  // so 7abc gives 7 and x gives 0, while -1 gives VARIANT_TRUE.
  kn::test::for_each_row(rows, [&](const char* word, VARIANT_BOOL expected_active) {
    auto gw = make_self<FakeGateway>();
    auto m = make_self<CModule>();
    std::string line = std::string("LA A ") + word + R"( "n" "m" "d")";
    // Init takes the line directly; get_Active then queries the gateway, which is answered here
    // with the same line.
    ASSERT_EQ(m->Init(bstr(line).get(), gw.get()), S_OK);
    gw->answer({line});
    VARIANT_BOOL active = VARIANT_FALSE;
    ASSERT_EQ(m->get_Active(&active), S_OK);
    EXPECT_EQ(active, expected_active);
  });
}

}  // namespace
}  // namespace kn::inst
