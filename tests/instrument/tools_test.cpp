// The tools collection and the generic, listing and file-out tools: objects made from the tool
// list, names taken as they are, and the lines each tool sends with its name.
#include "instrument/tools.h"

#include <gtest/gtest.h>

#include "instrument/compare.h"
#include "tests/instrument/fake_gateway.h"
#include "tests/support/case_table.h"

namespace kn::inst {
namespace {

using kn::test::error_of;
using kn::test::FakeGateway;
using kn::test::invoke;
using kn::test::text;
using lines = std::vector<std::string>;

// Fixture pairing a tools collection with a fake gateway; SetUp binds the collection to that
// gateway with Init before each test body runs.
class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tools->Init(gw.get()), S_OK); }
  // Queues reply as the answer to the next command, refreshes the collection, and checks that the
  // refresh sent exactly one line, "tools"; taking the sent lines also clears them for the test's
  // own checks.
  void update(const lines& reply) {
    gw->answer(reply);
    ASSERT_EQ(tools->Update(), S_OK);
    EXPECT_EQ(gw->take_sent(), lines{"tools"});
  }
  // Looks a tool up by index or by name; a failed lookup is recorded as a test failure, and the
  // function still returns whatever get_Item left in t.
  com_ptr<ITool> item(kn::variant key) {
    com_ptr<ITool> t;
    EXPECT_EQ(tools->get_Item(key, t.put()), S_OK);
    return t;
  }
  com_ptr<FakeGateway> gw = make_self<FakeGateway>();
  com_ptr<CTools> tools = make_self<CTools>();
};

TEST_F(ToolsTest, EachLineBecomesTheToolOfItsType) {
  // Each line is "name: type": the name is everything before the colon, blanks kept, and the type
  // drops its leading blanks but keeps trailing ones, so "Pad  :   Listing" gives name "Pad  " and
  // type "Listing", while "Spaced out: File Out  " gives type "File Out  ".
  update({"Listing<1>: Listing", "Compare1: Compare", "F1:File Out", "Chart<1>: Chart",
          "lower: listing", "Pad  :   Listing", "Spaced out: File Out  "});
  // Rows follow the reply's order; a type that is unknown or not spelled exactly, such as
  // "listing" or "File Out  ", gives a plain ITool.
  const kn::test::table<IID, const char*, const char*> rows = {
      {__LINE__, IListingTool::iid, "Listing<1>", "Listing"},
      {__LINE__, ICompareTool::iid, "Compare1", "Compare"},
      {__LINE__, IFileoutTool::iid, "F1", "File Out"},
      {__LINE__, ITool::iid, "Chart<1>", "Chart"},
      {__LINE__, ITool::iid, "lower", "listing"},  // types are case-sensitive
      {__LINE__, IListingTool::iid, "Pad  ", "Listing"},
      {__LINE__, ITool::iid, "Spaced out", "File Out  "},
  };
  LONG count = 0;
  tools->get_Count(&count);
  ASSERT_EQ(count, 7);
  // Looking each row up by position checks that the collection keeps the order of the reply.
  LONG i = 0;
  kn::test::for_each_row(rows, [&](const IID& iid, const char* name, const char* type) {
    com_ptr<ITool> t = item(kn::variant(i++));
    com_ptr<IUnknown> typed;
    EXPECT_EQ(t->QueryInterface(iid, typed.put_void()), S_OK);
    EXPECT_EQ(text(t.get(), &ITool::get_Name), name);
    EXPECT_EQ(text(t.get(), &ITool::get_Type), type);
  });
  // A name keeps its blanks; a lookup must give them.
  EXPECT_EQ(text(item(kn::variant("Pad  ")).get(), &ITool::get_Type), "Listing");
  com_ptr<ITool> none;
  // Names match exactly, so "Pad" does not find "Pad  ".
  HRESULT hr = tools->get_Item(kn::variant("Pad"), none.put());
  EXPECT_EQ(hr, E_INVALIDARG);
  auto e = error_of(hr);
  EXPECT_EQ(e.description, "Tool 'Pad' not found, argument must be an active tool name.");
  EXPECT_EQ(e.iid, ITools::iid);
  EXPECT_TRUE(gw->sent().empty());
}

// The second reply replaces the whole list, so the count falls from 2 to 1.
TEST_F(ToolsTest, EachUpdateReadsTheListAgain) {
  update({"Listing<1>: Listing", "F1: File Out"});
  com_ptr<ITool> kept = item(kn::variant("F1"));
  update({"Listing<1>: Listing"});
  LONG count = 0;
  tools->get_Count(&count);
  EXPECT_EQ(count, 1);
  // A tool handed out earlier stays usable.
  EXPECT_EQ(text(kept.get(), &ITool::get_Name), "F1");
}

TEST_F(ToolsTest, ToolsSendTheirLinesWithTheirName) {
  update({"Listing<1>: Listing", "F1: File Out", "Chart<1>: Chart"});
  auto fileout = item(kn::variant("F1")).as<IDispatch>();
  EXPECT_EQ(invoke(fileout.get(), u"SaveFile", DISPATCH_METHOD, {kn::variant("out.txt")}).hr, S_OK);
  EXPECT_EQ(invoke(fileout.get(), u"SaveFile", DISPATCH_METHOD).hr, S_OK);
  // SaveFile adds "-f" only when it gets a file argument; the tool's name always follows "-n" in
  // quotes.
  EXPECT_EQ(gw->take_sent(), (lines{R"(fileout -s -f out.txt -n "F1")", R"(fileout -s -n "F1")"}));

  // Index 2 is the Chart line, a plain tool, yet it still answers to IinitTool.
  auto chart = item(kn::variant(LONG{2})).as<IinitTool>();
  gw->answer({"first", "second"});
  bstr out;
  // The queued answer serves one command, and the first of its lines becomes the output; the
  // second call finds no answer, fails with E_FAIL and leaves out null.
  ASSERT_EQ(chart->SendCommandToName(bstr("chart -q").get(), out.put()), S_OK);
  EXPECT_EQ(out.utf8(), "first");
  HRESULT hr = chart->SendCommandToName(bstr("chart -q").get(), out.put());
  EXPECT_EQ(hr, E_FAIL);
  auto e = error_of(hr);
  EXPECT_EQ(e.description, "Command output expected");
  EXPECT_EQ(e.iid, IInstrument::iid);
  EXPECT_EQ(e.source, "");
  EXPECT_TRUE(out.null());

  // The listing's acquisition is fetched as text from the listing by name.
  auto listing = item(kn::variant(LONG{0})).as<IListingTool>();
  // Clears earlier sent lines so the check below sees only the listing's two commands.
  gw->take_sent();
  // Header lines answering the "-i" query that get_Acquisition sends.
  gw->answer({"Run ID: 1", "States: 0..1", "Times: 0..1", "0 labels"});
  com_ptr<IAcquisition> acquisition;
  ASSERT_EQ(listing->get_Acquisition(acquisition.put()), S_OK);
  gw->answer({"0 1F00"});
  LONG rows = 0, width = 0;
  kn::variant data;
  // A request for states 0 to 0 becomes the range "-r 0..0" in the data command.
  ASSERT_EQ(acquisition->GetDataByState(bstr("ADDR").get(), 0, 0, &rows, &width, &data), S_OK);
  EXPECT_EQ(data.vt, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(gw->take_sent(), (lines{R"(listing -n "Listing<1>" -i)",
                                    R"(listing -n "Listing<1>" -d -l "ADDR" -r 0..0)"}));

  // A refused command becomes E_INVALIDARG, with the refusal text taken as the description
  // unchanged.
  gw->refuse("!ERROR Disk full");
  hr = item(kn::variant("F1")).as<IFileoutTool>()->SaveFile(bstr("x").get());
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_EQ(error_of(hr).description, "!ERROR Disk full");
}

TEST_F(ToolsTest, FailedListsLeaveTheCollectionEmptyAndMalformedLinesAreSkipped) {
  // Columns are an optional refusal, the reply used otherwise, the expected result and
  // description, and the count afterwards.
  const kn::test::table<std::optional<std::string>, lines, HRESULT, std::string, LONG> rows = {
      {__LINE__, {}, {}, S_OK, "", 0},
      {__LINE__, "!ERROR busy", {}, E_INVALIDARG, "!ERROR busy", 0},
      // A line without ':' names no tool; the others of the list stay.
      {__LINE__, {}, {"Listing<1>: Listing", "no colon here", "Compare1: Compare"}, S_OK, "", 2},
  };
  kn::test::for_each_row(
      rows, [&](const std::optional<std::string>& refusal, const lines& reply, HRESULT expected_hr,
                const std::string& description, LONG expected_count) {
        // Each row starts from a one-tool list, so an empty or refused reply visibly drops it to 0
        // rather than keeping the old list.
        update({"Listing<1>: Listing"});
        if (refusal)
          gw->refuse(*refusal);
        else
          gw->answer(reply);
        HRESULT hr = tools->Update();
        EXPECT_EQ(hr, expected_hr);
        EXPECT_EQ(error_of(hr).description, description);
        LONG count = -1;
        tools->get_Count(&count);
        EXPECT_EQ(count, expected_count);
        // Drains this row's "tools" line so the next row's update sees only its own.
        gw->take_sent();
      });
}

}  // namespace
}  // namespace kn::inst
