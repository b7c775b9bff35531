// The analyzer module: its acquisition and the trigger lines, late-bound with the type library's
// defaults, as the instrument receives them.
#include "instrument/analyzer.h"

#include <gtest/gtest.h>

#include "tests/instrument/fake_gateway.h"
#include "tests/support/case_table.h"

namespace kn::inst {
namespace {

using kn::test::error_of;
using kn::test::FakeGateway;
using kn::test::invoke;
using lines = std::vector<std::string>;

// Each test gets a fresh fake gateway and a module already set up for slot A; late is the same
// module seen through IDispatch, so calls made with invoke go by member name and receive the type
// library's defaults for omitted arguments.
class AnalyzerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Init takes the module's line as listed by the instrument, plus the gateway to send through;
    // the check that nothing was sent means every line captured later comes from the call under
    // test.
    ASSERT_EQ(module->Init(bstr(R"(LA A 1 "Analyzer<A>" "16910A" "analyzer")").get(), gw.get()),
              S_OK);
    EXPECT_TRUE(gw->sent().empty());
  }
  com_ptr<FakeGateway> gw = make_self<FakeGateway>();
  com_ptr<CAnalyzerModule> module = make_self<CAnalyzerModule>();
  com_ptr<IDispatch> late = module.as<IDispatch>();
};

TEST_F(AnalyzerTest, TriggerLinesOfTheExamplesAndEdgeCases) {
  // A missing variant stands for an omitted optional argument, so the default shows in the line:
  // as the comparison of TriggerDuration it yields "<", and as the store of TriggerFollowedBy it
  // yields "store anystate".
  kn::variant none = kn::variant::missing();
  // Each row holds a member name, its positional arguments and the one line expected; spacing is
  // kept as given, so "  ADDR   =  5" keeps its leading blanks and only "ADDR" gains quotes.
  const kn::test::table<const char16_t*, std::vector<kn::variant>, std::string> rows = {
      {__LINE__, u"TriggerRecall", {kn::variant(LONG{3})}, R"(analyzer -trig recall 3 -slot "A")"},
      {__LINE__,
       u"TriggerRecall",
       {kn::variant("setup1")},
       R"(analyzer -trig recall "setup1" -slot "A")"},
      {__LINE__, u"Trigger", {}, R"(analyzer -trig anystate store anystate -slot "A")"},
      {__LINE__,
       u"Trigger",
       {kn::variant("ADDR = 1F00")},
       R"(analyzer -trig "ADDR" = 1F00 store anystate -slot "A")"},
      {__LINE__,
       u"TriggerDuration",
       {kn::variant("ADDR = 5"), kn::variant(">"), kn::variant(1e-6)},
       R"(analyzer -trig duration "ADDR" = 5 > 1.000000e-006 -slot "A")"},
      {__LINE__,
       u"TriggerDuration",
       {kn::variant("ADDR=5"), none, kn::variant(0.0)},
       R"(analyzer -trig duration "ADDR"=5 < 0.000000e+000 -slot "A")"},
      {__LINE__,
       u"TriggerFollowedBy",
       {kn::variant("A=1"), none, kn::variant("B=2")},
       R"(analyzer -trig "A"=1 store anystate followedby "B"=2 store anystate -slot "A")"},
      {__LINE__,
       u"TriggerFollowedBy",
       {kn::variant("A=1"), kn::variant("nostate"), kn::variant("B != 2"), kn::variant("C=3")},
       R"(analyzer -trig "A"=1 store nostate followedby "B" != 2 store "C"=3 -slot "A")"},
      {__LINE__,
       u"Trigger",
       {kn::variant("ADDR=5 and DATA != 0"), kn::variant("STAT = 1 or STAT = 2")},
       R"(analyzer -trig "ADDR"=5 and "DATA" != 0 store "STAT" = 1 or "STAT" = 2 -slot "A")"},
      // "and" is searched first, also inside a name; only the first separator splits, so later
      // names get a closing quote only; conditions with anystate stay unchanged.
      {__LINE__,
       u"Trigger",
       {kn::variant("X=1 or Y=2 and Z=3")},
       R"(analyzer -trig "X"=1 or Y"=2 and "Z"=3 store anystate -slot "A")"},
      {__LINE__,
       u"Trigger",
       {kn::variant("Band=1")},
       R"(analyzer -trig "Band""=1 store anystate -slot "A")"},
      {__LINE__,
       u"Trigger",
       {kn::variant("ADDR=1 or anystate")},
       R"(analyzer -trig ADDR=1 or anystate store anystate -slot "A")"},
      {__LINE__,
       u"Trigger",
       {kn::variant("   ")},
       R"(analyzer -trig     store anystate -slot "A")"},
      {__LINE__,
       u"Trigger",
       {kn::variant("  ADDR   =  5")},
       R"(analyzer -trig   "ADDR"   =  5 store anystate -slot "A")"},
      {__LINE__,
       u"Trigger",
       {kn::variant("=5")},
       R"(analyzer -trig ""=5 store anystate -slot "A")"},
  };
  // Each row is called late-bound as a method and must succeed and send exactly its one line;
  // take_sent hands back only what was sent since the last take, so rows don't see each other's
  // lines.
  kn::test::for_each_row(rows, [&](const char16_t* member, const std::vector<kn::variant>& args,
                                   const std::string& sent) {
    auto c = invoke(late.get(), member, DISPATCH_METHOD, args);
    EXPECT_EQ(c.hr, S_OK);
    EXPECT_EQ(gw->take_sent(), lines{sent});
  });
}

// Only a LONG or a string is accepted: a SHORT, a double, an empty variant and a by-reference
// SHORT are all refused with the same message and send nothing.
TEST_F(AnalyzerTest, TriggerRecallTakesOnlyALongOrAString) {
  SHORT seven = 7;
  kn::variant byref;
  byref.vt = VT_BYREF | VT_I2;
  byref.piVal = &seven;
  for (const kn::variant& arg : {kn::variant(SHORT{7}), kn::variant(7.0), kn::variant(), byref}) {
    // Tags any failure with the variant type of the argument being tried.
    SCOPED_TRACE(arg.vt);
    HRESULT hr = module->TriggerRecall(arg);
    EXPECT_EQ(hr, E_INVALIDARG);
    // The error info names IAnalyzerModule as its interface and leaves the source empty.
    auto e = error_of(hr);
    EXPECT_EQ(e.description, "Invalid argument type, must be either an integer or string");
    EXPECT_EQ(e.iid, IAnalyzerModule::iid);
    EXPECT_EQ(e.source, "");
  }
  EXPECT_TRUE(gw->sent().empty());
  // A LONG with the same value as the refused SHORT goes through and reaches the instrument.
  ASSERT_EQ(module->TriggerRecall(kn::variant(LONG{7})), S_OK);
  EXPECT_EQ(gw->take_sent(), lines{R"(analyzer -trig recall 7 -slot "A")"});
}

// When the gateway refuses a command, its reply text becomes the error description word for word,
// and the interface is IKNGatewayTrace, not the module's.
TEST_F(AnalyzerTest, InstrumentRejectionsPassOnUnchanged) {
  gw->refuse("!ERROR Bad trigger term");
  HRESULT hr = module->Trigger(bstr("NOPE=1").get(), bstr("anystate").get());
  EXPECT_EQ(hr, E_INVALIDARG);
  auto e = error_of(hr);
  EXPECT_EQ(e.description, "!ERROR Bad trigger term");
  EXPECT_EQ(e.iid, IKNGatewayTrace::iid);
}

// get_Acquisition hands out the same object each time but re-reads the instrument's info on every
// call; the second read reports States -4..3, so the first pointer then gives a start state of -4.
TEST_F(AnalyzerTest, EachAcquisitionReadRefreshesTheSameObject) {
  const lines info = {"Run ID: 1", "States: -8..7", "Times: 0..1", "1 labels",
                      R"("ADDR" 32 bits unsigned)"};
  gw->answer(info);
  com_ptr<IAcquisition> first;
  ASSERT_EQ(module->get_Acquisition(first.put()), S_OK);
  gw->answer({"Run ID: 2", "States: -4..3", "Times: 0..1", "0 labels"});
  com_ptr<IAcquisition> second;
  ASSERT_EQ(module->get_Acquisition(second.put()), S_OK);
  EXPECT_EQ(first, second);
  LONG start = 0;
  first->get_StartState(&start);
  EXPECT_EQ(start, -4);
  // Two reads, so the info command went out twice.
  EXPECT_EQ(gw->take_sent(), lines(2, R"(analyzer -slot "A" -i)"));

  // A failed refresh hands out nothing.
  gw->refuse("!ERROR No acquisition");
  com_ptr<IAcquisition> none;
  // On a refused refresh the out pointer stays null and the call fails with the gateway's text.
  EXPECT_EQ(module->get_Acquisition(none.put()), E_INVALIDARG);
  EXPECT_FALSE(none);
  EXPECT_EQ(error_of(E_INVALIDARG).description, "!ERROR No acquisition");

  // Late-bound, the acquisition arrives as VT_DISPATCH; the typed data of its label follows.
  gw->answer(info);
  auto acq = invoke(late.get(), u"Acquisition", kn::test::kGet);
  ASSERT_EQ(acq.hr, S_OK);
  ASSERT_EQ(acq.result.vt, VT_DISPATCH);
  // The acquisition is reached through its IDispatch pointer and queried for IinitAcquisition,
  // which offers GetTypedLabelData.
  auto init = com_ptr<IDispatch>::copy_from(acq.result.pdispVal).as<IinitAcquisition>();
  gw->block(2, 4, {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF});
  kn::variant typed;
  // The range -8..-7 lies within the States -8..7 just read, and goes out as "-r -8..-7" in the
  // data command.
  ASSERT_EQ(init->GetTypedLabelData(bstr("ADDR").get(), kn::variant(LONG{-8}),
                                    kn::variant(LONG{-7}), &typed),
            S_OK);
  // ADDR was described as 32 bits unsigned, so its typed data comes back as an array of VT_UI4.
  EXPECT_EQ(typed.vt, VT_ARRAY | VT_UI4);
  EXPECT_EQ(gw->take_sent().back(), R"(analyzer -slot "A" -d -l "ADDR" -r -8..-7)");
}

}  // namespace
}  // namespace kn::inst
