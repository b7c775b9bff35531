// The compare tool: running a comparison, the number of differences, and the label pairs with
// their masks.
#include "instrument/compare.h"

#include <gtest/gtest.h>

#include "tests/instrument/fake_gateway.h"
#include "tests/support/case_table.h"

namespace kn::inst {
namespace {

using kn::test::error_of;
using kn::test::FakeGateway;
using kn::test::text;
using lines = std::vector<std::string>;

// Reply to a label-pair read. The heading line is skipped and each later line gives a pair name
// with an optional "(mask=0x...)" suffix. The expected names below show that spaces before the
// parenthesis are trimmed but the leading spaces of the third line are kept.
const lines kPairs = {"Label pairs of Compare1", "Lab1, Lab1_ref  (mask=0x00FF)", "Lab2, Lab2_ref",
                      "  Lab3, Lab3_ref(mask=0xf)"};

// One tool named Compare1 on one scripted gateway serves every test, so replies must be scripted
// in the same order the tool sends its commands.
class CompareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Init must succeed before any other member is called; the first name given here is what each
    // later command line carries, quoted, after -n.
    ASSERT_EQ(tool->Init(bstr("Compare1").get(), bstr("Compare").get(), gw.get()), S_OK);
  }
  // The reply is scripted before the read so the list command takes it. Success is only EXPECTed,
  // so a failing read gives back an empty pointer and the test goes on.
  com_ptr<ICompareLabelPairs> pairs(const lines& reply) {
    gw->answer(reply);
    com_ptr<ICompareLabelPairs> p;
    EXPECT_EQ(tool->get_CompareLabelPairs(p.put()), S_OK);
    return p;
  }
  // The key is either a zero-based LONG index or a whole pair name; failure is EXPECTed rather
  // than asserted, as above.
  com_ptr<ICompareLabelPair> pair(ICompareLabelPairs* p, kn::variant key) {
    com_ptr<ICompareLabelPair> one;
    EXPECT_EQ(p->get_Item(key, one.put()), S_OK);
    return one;
  }
  com_ptr<FakeGateway> gw = make_self<FakeGateway>();
  com_ptr<CCompareTool> tool = make_self<CCompareTool>();
};

TEST_F(CompareTest, PairsAfterTheHeadingWithTheirMasks) {
  auto p = pairs(kPairs);
  EXPECT_EQ(gw->take_sent(), lines{R"(compare -l -n "Compare1")"});
  // The masks show the conversion: "0x00FF" becomes "#h00FF", lowercase digits stay as sent ("0xf"
  // to "#hf"), and a line without a mask gives an empty string.
  const kn::test::table<const char*, const char*> rows = {
      // name, mask
      {__LINE__, "Lab1, Lab1_ref", "#h00FF"},
      {__LINE__, "Lab2, Lab2_ref", ""},
      {__LINE__, "  Lab3, Lab3_ref", "#hf"},
  };
  LONG count = 0;
  p->get_Count(&count);
  ASSERT_EQ(count, 3);
  LONG i = 0;
  // i counts the rows, so each row's pair is fetched by its position.
  kn::test::for_each_row(rows, [&](const char* name, const char* mask) {
    auto one = pair(p.get(), kn::variant(i++));
    EXPECT_EQ(text(one.get(), &ICompareLabelPair::get_Name), name);
    EXPECT_EQ(text(one.get(), &ICompareLabelPair::get_Mask), mask);
  });
  EXPECT_EQ(text(pair(p.get(), kn::variant("Lab2, Lab2_ref")).get(), &ICompareLabelPair::get_Mask),
            "");
  com_ptr<ICompareLabelPair> none;
  // "Lab2" is only the start of "Lab2, Lab2_ref"; a lookup must match a whole pair name.
  HRESULT hr = p->get_Item(kn::variant("Lab2"), none.put());
  EXPECT_EQ(hr, E_INVALIDARG);
  auto e = error_of(hr);
  EXPECT_EQ(e.description, "Label pair 'Lab2' not found, argument must be a predefined name.");
  EXPECT_EQ(e.iid, ICompareLabelPairs::iid);

  LONG empty = -1;
  // A reply holding only the heading gives an empty collection, not an error.
  pairs({"Label pairs of Compare1"})->get_Count(&empty);
  EXPECT_EQ(empty, 0);
}

TEST_F(CompareTest, MasksAreSentWithQuotedNamesAndStoredOnlyWhenTaken) {
  auto p = pairs(kPairs);
  auto one = pair(p.get(), kn::variant(LONG{0}));
  // Drops the list command so the check at the end sees only the two mask commands.
  gw->take_sent();
  ASSERT_EQ(one->put_Mask(bstr("#h0F0F").get()), S_OK);
  EXPECT_EQ(text(one.get(), &ICompareLabelPair::get_Mask), "#h0F0F");
  // The second put is refused; the read that follows shows the stored mask changes only when the
  // gateway accepts the command.
  gw->refuse("!ERROR Bad mask");
  HRESULT hr = one->put_Mask(bstr("zz").get());
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_EQ(error_of(hr).description, "!ERROR Bad mask");
  EXPECT_EQ(text(one.get(), &ICompareLabelPair::get_Mask), "#h0F0F");
  // Both attempts were sent. The two names are quoted separately and the mask text goes out as
  // given, the refused "zz" included.
  EXPECT_EQ(gw->take_sent(), (lines{R"(compare -m "Lab1", "Lab1_ref"=#h0F0F -n "Compare1")",
                                    R"(compare -m "Lab1", "Lab1_ref"=zz -n "Compare1")"}));

  // Reading the pairs again makes fresh objects; the one held keeps its mask.
  auto again = pairs(kPairs);
  EXPECT_EQ(text(pair(again.get(), kn::variant(LONG{0})).get(), &ICompareLabelPair::get_Mask),
            "#h00FF");
  EXPECT_EQ(text(one.get(), &ICompareLabelPair::get_Mask), "#h0F0F");
  // The tool keeps one collection object and refills it, so p and again are equal while the pair
  // objects inside are new.
  EXPECT_EQ(again, p);  // the same collection object
}

TEST_F(CompareTest, ExecuteRunsTheComparisonAndReadsTheDifferences) {
  // Execute sends two commands: the run, whose empty reply is accepted, then the count read, whose
  // leading spaces are skipped before the 3.
  gw->answer({}).answer({"  3 differences"});
  LONG differences = 0;
  ASSERT_EQ(tool->Execute(&differences), S_OK);
  EXPECT_EQ(differences, 3);
  // get_Differences sends only the count read, and a negative number is passed through.
  gw->answer({"-2"});
  ASSERT_EQ(tool->get_Differences(&differences), S_OK);
  EXPECT_EQ(differences, -2);
  EXPECT_EQ(gw->take_sent(), (lines{R"(compare -x -n "Compare1")", R"(compare -i -n "Compare1")",
                                    R"(compare -i -n "Compare1")"}));

  // A reply that does not begin with a number fails with E_FAIL and leaves the out value at 0.
  gw->answer({"none found"});
  HRESULT hr = tool->get_Differences(&differences);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(error_of(hr).description,
            "The compare answer 'none found' does not start with the number of differences");
  EXPECT_EQ(differences, 0);
  // The script is empty now, so both commands get replies without lines. The run accepts that; the
  // count read then has no output, and its error carries the instrument interface.
  hr = tool->Execute(&differences);
  EXPECT_EQ(hr, E_FAIL);
  auto e = error_of(hr);
  EXPECT_EQ(e.description, "Command output expected");
  EXPECT_EQ(e.iid, IInstrument::iid);
}

TEST_F(CompareTest, MalformedPairLinesAndFailedReadsHandOutNothing) {
  // Each row either has the list command refused or answers it with one malformed pair line; the
  // expected text quotes that line and names its flaw.
  const kn::test::table<std::optional<std::string>, lines, std::string> rows = {
      {__LINE__, "!ERROR No compare", {}, "!ERROR No compare"},
      {__LINE__,
       {},
       {"heading", "Lab1, Lab1_ref (mask=00FF)"},
       "Malformed label pair line 'Lab1, Lab1_ref (mask=00FF)': the mask does not read "
       "(mask=0x...)"},
      {__LINE__,
       {},
       {"heading", "Lab1, Lab1_ref (mask=0x00FF"},
       "Malformed label pair line 'Lab1, Lab1_ref (mask=0x00FF': the mask's hex digits are not "
       "closed by ')'"},
  };
  kn::test::for_each_row(rows, [&](const std::optional<std::string>& refusal, const lines& reply,
                                   const std::string& description) {
    if (refusal)
      gw->refuse(*refusal);
    else
      gw->answer(reply);
    com_ptr<ICompareLabelPairs> p;
    HRESULT hr = tool->get_CompareLabelPairs(p.put());
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(error_of(hr).description, description);
    // On any failure no collection is handed out.
    EXPECT_FALSE(p);
  });
}

}  // namespace
}  // namespace kn::inst
