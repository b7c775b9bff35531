// The scope module: every setting's query and write line, the numbers read back, and channels
// given by number or name.
#include "instrument/scope.h"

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

// Each test drives a scope module in slot B through a fresh fake gateway. late is the same object
// seen through IDispatch, so members can be called by name.
class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(module->Init(bstr(R"(SC B 1 "Scope<B>" "16534A" "scope")").get(), gw.get()), S_OK);
  }
  com_ptr<FakeGateway> gw = make_self<FakeGateway>();
  com_ptr<CScopeModule> module = make_self<CScopeModule>();
  com_ptr<IDispatch> late = module.as<IDispatch>();
};

// Each row queues a reply, invokes one member by name, and checks the single command sent plus the
// result's type and value. Written numbers use the format_le form with an extra blank on each
// side, and queries end in ?. An integer channel goes out bare after -c, while a name goes out
// quoted, after -l for offsets. The trigger members name their source with -tgsource instead, and
// text answers come back untrimmed.
TEST_F(ScopeTest, EverySettingSendsItsLineAndReadsItsAnswer) {
  // result: VT_EMPTY for writes
  using table = kn::test::table<const char16_t*, WORD, std::vector<kn::variant>, lines, std::string,
                                kn::variant>;
  const table rows = {
      {__LINE__,
       u"ChannelRange",
       kPut,
       {kn::variant(LONG{1}), kn::variant(4.0)},
       {},
       R"(scope -c 1 -range  4.000000e+000  -slot "B")",
       {}},
      {__LINE__,
       u"TriggerLevel",
       kGet,
       {kn::variant("CLK")},
       {"1.400000e+000"},
       R"(scope -tgsource "CLK" -tglevel ? -slot "B")",
       kn::variant(1.4)},
      {__LINE__,
       u"Measure",
       DISPATCH_METHOD,
       {kn::variant(LONG{2}), kn::variant("vpp")},
       {"vpp 1.500000e+000"},
       R"(scope -c 2 -meas vpp -slot "B")",
       kn::variant(1.5)},
      {__LINE__,
       u"TimeDelay",
       kPut,
       {kn::variant(1e-6)},
       {},
       R"(scope -delay  1.000000e-006  -slot "B")",
       {}},
      {__LINE__,
       u"ChannelRange",
       kGet,
       {kn::variant(LONG{3})},
       {"  4 "},
       R"(scope -c 3 -range ? -slot "B")",
       kn::variant(4.0)},
      {__LINE__,
       u"TriggerLevel",
       kGet,
       {kn::variant(LONG{3})},
       {"-0.5"},
       R"(scope -tgsource 3 -tglevel ? -slot "B")",
       kn::variant(-0.5)},
      {__LINE__,
       u"ChannelOffset",
       kGet,
       {kn::variant("D0")},
       {"1e-3"},
       R"(scope -l "D0" -offset ? -slot "B")",
       kn::variant(1e-3)},
      {__LINE__,
       u"ChannelOffset",
       kPut,
       {kn::variant("D0"), kn::variant(-0.25)},
       {},
       R"(scope -l "D0" -offset  -2.500000e-001  -slot "B")",
       {}},
      {__LINE__,
       u"TimeRange",
       kPut,
       {kn::variant(0.0)},
       {},
       R"(scope -trange  0.000000e+000  -slot "B")",
       {}},
      {__LINE__,
       u"TimeRange",
       kGet,
       {},
       {"1.000000e-003"},
       R"(scope -trange ? -slot "B")",
       kn::variant(1e-3)},
      {__LINE__, u"TimeDelay", kGet, {}, {"0"}, R"(scope -delay ? -slot "B")", kn::variant(0.0)},
      {__LINE__,
       u"Sweep",
       kGet,
       {},
       {"  triggered  "},
       R"(scope -sweep ? -slot "B")",
       kn::variant("  triggered  ")},
      {__LINE__, u"Sweep", kPut, {kn::variant("auto")}, {}, R"(scope -sweep auto -slot "B")", {}},
      {__LINE__,
       u"TriggerMode",
       kGet,
       {},
       {"edge"},
       R"(scope -tgmode ? -slot "B")",
       kn::variant("edge")},
      {__LINE__,
       u"TriggerMode",
       kPut,
       {kn::variant("pattern")},
       {},
       R"(scope -tgmode pattern -slot "B")",
       {}},
      {__LINE__,
       u"TriggerSlope",
       kGet,
       {kn::variant(LONG{1})},
       {"rising"},
       R"(scope -tgsource 1 -tgslope ? -slot "B")",
       kn::variant("rising")},
      {__LINE__,
       u"TriggerSlope",
       kPut,
       {kn::variant("CLK"), kn::variant("falling")},
       {},
       R"(scope -tgsource "CLK" -tgslope falling -slot "B")",
       {}},
      {__LINE__,
       u"TriggerLevel",
       kPut,
       {kn::variant(LONG{3}), kn::variant(1.4)},
       {},
       R"(scope -tgsource 3 -tglevel  1.400000e+000  -slot "B")",
       {}},
      {__LINE__, u"Autoscale", DISPATCH_METHOD, {}, {}, R"(scope -autoscale -slot "B")", {}},
  };
  kn::test::for_each_row(
      rows, [&](const char16_t* member, WORD flags, const std::vector<kn::variant>& args,
                const lines& reply, const std::string& sent, const kn::variant& result) {
        // The reply must be queued before the call, because the module sends and reads within the
        // single invoke.
        gw->answer(reply);
        auto c = invoke(late.get(), member, flags, args);
        ASSERT_EQ(c.hr, S_OK) << c.error.description;
        EXPECT_EQ(gw->take_sent(), lines{sent});
        // Writes return VT_EMPTY and reads return VT_R8 or VT_BSTR; only those two types have a
        // value to compare.
        ASSERT_EQ(c.result.vt, result.vt);
        if (result.vt == VT_R8) {
          EXPECT_DOUBLE_EQ(c.result.dblVal, result.dblVal);
        } else if (result.vt == VT_BSTR) {
          EXPECT_EQ(kn::to_utf8(c.result.bstrVal), kn::to_utf8(result.bstrVal));
        }
      });
}

// An I2, a double or an empty channel is refused with E_INVALIDARG and the argument-type text
// before anything is sent. An I2 is refused here even though the collections' Item accepts an I2
// index.
TEST_F(ScopeTest, ChannelsOfAnotherTypeAreRefusedBeforeSending) {
  double value = 0;
  bstr text;
  for (const kn::variant& channel : {kn::variant(SHORT{1}), kn::variant(1.0), kn::variant()}) {
    SCOPED_TRACE(channel.vt);
    const std::function<HRESULT()> calls[] = {
        [&] { return module->get_ChannelRange(channel, &value); },
        [&] { return module->put_TriggerLevel(channel, 1.0); },
        [&] { return module->get_TriggerSlope(channel, text.put()); },
        [&] { return module->Measure(channel, bstr("vpp").get(), &value); },
    };
    for (const auto& call : calls) {
      HRESULT hr = call();
      EXPECT_EQ(hr, E_INVALIDARG);
      auto e = error_of(hr);
      EXPECT_EQ(e.description, "Invalid argument type, must be either an integer or string");
      EXPECT_EQ(e.iid, IScopeModule::iid);
    }
  }
  EXPECT_TRUE(gw->sent().empty());
}

// A failed read sets its output to 0 and reports E_FAIL with the parser's text. With no reply left
// to read, the error comes from run_command and carries IInstrument's iid.
TEST_F(ScopeTest, AnswersWithoutANumberOrWithoutLinesFailClearly) {
  double value = 7;
  gw->answer({"n/a"});
  HRESULT hr = module->get_TimeDelay(&value);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(error_of(hr).description, "The instrument's answer 'n/a' holds no number");
  EXPECT_EQ(value, 0);

  gw->answer({"1.5"});
  hr = module->Measure(kn::variant(LONG{1}), bstr("vpp").get(), &value);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(error_of(hr).description,
            "The measurement answer '1.5' is not a word followed by a number");

  hr = module->get_TimeRange(&value);
  EXPECT_EQ(hr, E_FAIL);
  auto e = error_of(hr);
  EXPECT_EQ(e.description, "Command output expected");
  EXPECT_EQ(e.iid, IInstrument::iid);
}

// get_Acquisition reads the header through a -i query for the scope's slot. A read by time then
// sends a -d line with both times in format_le form, and an empty label text becomes "all".
TEST_F(ScopeTest, TheAcquisitionNamesTheScopeAsItsSource) {
  gw->answer({"Run ID: 1", "States: 0..1", "Times: 0..1", "0 labels"});
  com_ptr<IAcquisition> acquisition;
  ASSERT_EQ(module->get_Acquisition(acquisition.put()), S_OK);
  LONG rows = 0, width = 0;
  kn::variant data;
  gw->block(0, 1, {});
  ASSERT_EQ(acquisition->GetDataByTime(bstr("").get(), 0.0, 1e-6, &rows, &width, &data), S_OK);
  EXPECT_EQ(data.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(gw->take_sent(),
            (lines{R"(scope -slot "B" -i)",
                   R"(scope -slot "B" -d -l all -t 0.000000e+000..1.000000e-006)"}));
}

}  // namespace
}  // namespace kn::inst
