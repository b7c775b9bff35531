// The conventions shared by every class: RunCommand, gateway errors passed on unchanged, and the
// index-or-name lookup of every collection with its exact texts and error information.
#include "instrument/object_model.h"

#include <gtest/gtest.h>

#include <functional>

#include "instrument/acquisition.h"
#include "instrument/compare.h"
#include "instrument/modules.h"
#include "instrument/tools.h"
#include "tests/instrument/fake_gateway.h"
#include "tests/support/case_table.h"

namespace kn::inst {
namespace {

using kn::test::error_of;
using kn::test::FakeGateway;

// run_command returns only the first reply line. An empty reply fails with E_FAIL and a fixed
// description. That error carries the source passed as the third argument, but IInstrument's iid
// rather than the iid handed to guard. Both calls still send the command, as the final check on
// sent() shows.
TEST(RunCommand, FirstLineOrCommandOutputExpectedAsIInstrument) {
  auto gw = make_self<FakeGateway>();
  gw->answer({"first", "second"});
  EXPECT_EQ(run_command(gw.get(), "status"), "first");

  gw->answer({});
  // guard runs the lambda and yields the HRESULT of whatever failed inside it. error_of reads back
  // the error information recorded with that HRESULT.
  HRESULT hr = guard({"", IModule::iid}, [&] {
    run_command(gw.get(), "status", "Some.Class.1");
    return S_OK;
  });
  EXPECT_EQ(hr, E_FAIL);
  auto e = error_of(hr);
  EXPECT_EQ(e.description, "Command output expected");
  EXPECT_EQ(e.source, "Some.Class.1");
  EXPECT_EQ(e.iid, IInstrument::iid);
  EXPECT_EQ(gw->sent(), (std::vector<std::string>{"status", "status"}));
}

// A refusal from the gateway surfaces as E_INVALIDARG with the gateway's own text, source and iid,
// not those given to guard.
TEST(RunCommand, GatewayErrorsPassOnUnchanged) {
  auto gw = make_self<FakeGateway>();
  gw->refuse("!ERROR unknown command", {"partial"});
  HRESULT hr = guard({"KNLumen.Instrument.1", IInstrument::iid}, [&] {
    run_command(gw.get(), "bogus");
    return S_OK;
  });
  EXPECT_EQ(hr, E_INVALIDARG);
  auto e = error_of(hr);
  EXPECT_EQ(e.description, "!ERROR unknown command");
  EXPECT_EQ(e.source, "KNLumen.GatewayTrace.1");
  EXPECT_EQ(e.iid, IKNGatewayTrace::iid);
}

// One collection of each kind, filled with three items through the instrument's replies.
struct Collection {
  // Used only as the trace label for the kind under test.
  const char* kind;
  // The interface that get_Item must name in its error information.
  IID iid;
  // The opening of the not-found description; the key and the valid range follow it.
  std::string index_prefix;
  // Builds a collection from the first items of three canned reply lines and returns it as
  // IDispatch; the item count may be 0 to 3.
  std::function<com_ptr<IDispatch>(FakeGateway&, int items)> make;
  // Calls get_Item through the collection's own interface and returns only the HRESULT, discarding
  // the fetched item.
  std::function<HRESULT(IDispatch*, const VARIANT&)> item;
};

// Truncates the list to its first n lines. This lets one three-line reply serve collections of any
// size up to three.
std::vector<std::string> first(std::vector<std::string> lines, int n) {
  lines.resize(static_cast<std::size_t>(n));
  return lines;
}

// Built once on first use and shared by both collection tests. Each entry feeds its collection the
// reply lines that its Init or Update reads.
const std::vector<Collection>& collections() {
  static const std::vector<Collection> all = {
      {"modules", IModules::iid, "Module index '",
       [](FakeGateway& gw, int n) {
         // Each module line gives a type code, a slot, an active flag and three quoted texts, in
         // the format that parse_module_line reads.
         gw.answer(first({"LA A 1 \"A1\" \"m\" \"d\"", "SC B 1 \"B1\" \"m\" \"d\"",
                          "XY C 0 \"C1\" \"m\" \"d\""},
                         n));
         auto c = make_self<CModules>();
         EXPECT_EQ(c->Init(&gw), S_OK);
         return c.as<IDispatch>();
       },
       [](IDispatch* d, const VARIANT& key) {
         com_ptr<IModule> out;
         return com_ptr<IDispatch>::copy_from(d).as<IModules>()->get_Item(key, out.put());
       }},
      {"tools", ITools::iid, "Tool index '",
       [](FakeGateway& gw, int n) {
         gw.answer(first({"L1: Listing", "C1: Compare", "F1: File Out"}, n));
         auto c = make_self<CTools>();
         EXPECT_EQ(c->Init(&gw), S_OK);
         EXPECT_EQ(c->Update(), S_OK);
         return c.as<IDispatch>();
       },
       [](IDispatch* d, const VARIANT& key) {
         com_ptr<ITool> out;
         return com_ptr<IDispatch>::copy_from(d).as<ITools>()->get_Item(key, out.put());
       }},
      {"labels", IAcquisitionLabels::iid, "Label index '",
       [](FakeGateway& gw, int n) {
         // The acquisition reply starts with the run, state and time headers. Then comes the label
         // count, set to n so that it agrees with the label lines kept.
         std::vector<std::string> reply = {"Run ID: 1", "States: 0..9", "Times: 0..1",
                                           std::to_string(n) + " labels"};
         for (const auto& l :
              first({"\"A\" 8 bits unsigned", "\"B\" 8 bits unsigned", "\"C\" 8 bits unsigned"}, n))
           reply.push_back(l);
         gw.answer(reply);
         auto a = make_self<CAcquisition>();
         EXPECT_EQ(a->Init(bstr("Analyzer").get(), bstr("analyzer -slot \"A\"").get(), &gw), S_OK);
         EXPECT_EQ(a->Update(), S_OK);
         com_ptr<IAcquisitionLabels> labels;
         EXPECT_EQ(a->get_AcquisitionLabels(labels.put()), S_OK);
         return labels.as<IDispatch>();
       },
       [](IDispatch* d, const VARIANT& key) {
         com_ptr<IAcquisitionLabel> out;
         return com_ptr<IDispatch>::copy_from(d).as<IAcquisitionLabels>()->get_Item(key, out.put());
       }},
      {"label pairs", ICompareLabelPairs::iid, "Label pair index '",
       [](FakeGateway& gw, int n) {
         std::vector<std::string> reply = {"Label pairs of Compare1"};
         // The second pair carries a mask clause, which parse_pair_line keeps out of the pair's
         // name.
         for (const auto& l : first({"A, A_ref", "B, B_ref  (mask=0x0F)", "C, C_ref"}, n))
           reply.push_back(l);
         gw.answer(reply);
         auto c = make_self<CCompareLabelPairs>();
         EXPECT_EQ(c->Init(bstr("Compare1").get(), &gw), S_OK);
         EXPECT_EQ(c->Update(), S_OK);
         return c.as<IDispatch>();
       },
       [](IDispatch* d, const VARIANT& key) {
         com_ptr<ICompareLabelPair> out;
         return com_ptr<IDispatch>::copy_from(d).as<ICompareLabelPairs>()->get_Item(key, out.put());
       }},
  };
  return all;
}

// Out-of-range integer keys give the kind's prefix, then the key, then the valid range 0..n-1,
// which reads 0..-1 for an empty collection. Keys of any other type get the argument-type text
// instead. No row sends anything, so every lookup uses only the stored items.
TEST(CollectionItem, IndexAndTypeErrorsOfEveryCollection) {
  LONG four = 4;
  kn::variant byref;
  // The target 4 would fall outside 0..2 anyway. The empty expected text shows that this key is
  // refused for its type, not its value.
  byref.vt = VT_BYREF | VT_I4;
  byref.plVal = &four;
  // text_after_prefix: empty: the argument-type text, whole
  const kn::test::table<int, kn::variant, std::string> rows = {
      {__LINE__, 3, kn::variant(LONG{5}), "5' not found;  Valid range is 0..2."},
      {__LINE__, 3, kn::variant(LONG{-1}), "-1' not found;  Valid range is 0..2."},
      {__LINE__, 3, kn::variant(SHORT{3}), "3' not found;  Valid range is 0..2."},
      {__LINE__, 0, kn::variant(LONG{0}), "0' not found;  Valid range is 0..-1."},
      {__LINE__, 3, kn::variant(1.0), ""},
      {__LINE__, 3, byref, ""},
      {__LINE__, 3, kn::variant(), ""},
  };
  for (const Collection& c : collections()) {
    kn::test::for_each_row(rows, [&](int items, const kn::variant& key,
                                     const std::string& text_after_prefix) {
      auto gw = make_self<FakeGateway>();
      com_ptr<IDispatch> coll = c.make(*gw.get(), items);
      // Clears what make sent while filling the collection, so the final check sees only what the
      // lookup sent.
      gw->take_sent();
      HRESULT hr = c.item(coll.get(), key);
      EXPECT_EQ(hr, E_INVALIDARG);
      auto e = error_of(hr);
      EXPECT_EQ(e.description, text_after_prefix.empty()
                                   ? "Invalid argument type, must be either an integer or string"
                                   : c.index_prefix + text_after_prefix);
      EXPECT_EQ(e.source, "");  // unregistered classes have no ProgID
      EXPECT_EQ(e.iid, c.iid);
      EXPECT_TRUE(gw->sent().empty());
    });
  }
}

// Both I2 and I4 indices succeed, and Count comes back as a VT_I4. _NewEnum yields the items in
// order, and each is the same object that Item returns for that index.
TEST(CollectionItem, IndicesAsI2OrI4AndEnumerationInReplyOrder) {
  for (const Collection& c : collections()) {
    SCOPED_TRACE(c.kind);
    auto gw = make_self<FakeGateway>();
    com_ptr<IDispatch> coll = c.make(*gw.get(), 3);
    EXPECT_EQ(c.item(coll.get(), kn::variant(SHORT{2})), S_OK);
    EXPECT_EQ(c.item(coll.get(), kn::variant(LONG{0})), S_OK);

    // invoke calls the member by name through IDispatch, covering the late-bound path as well as
    // the direct get_Item calls above.
    auto count = kn::test::invoke(coll.get(), u"Count", kn::test::kGet);
    ASSERT_EQ(count.hr, S_OK);
    EXPECT_EQ(count.result.vt, VT_I4);
    EXPECT_EQ(count.result.lVal, 3);

    // _NewEnum hands out the items in order, the same objects Item returns.
    auto e = kn::test::invoke(coll.get(), u"_NewEnum", kn::test::kGet);
    ASSERT_EQ(e.hr, S_OK);
    ASSERT_EQ(e.result.vt, VT_UNKNOWN);
    auto en = com_ptr<IUnknown>::copy_from(e.result.punkVal).as<IEnumVARIANT>();
    VARIANT items[4];
    ULONG fetched = 0;
    // Asking for four items out of three returns S_FALSE with fetched set to 3, the IEnumVARIANT
    // signal that fewer items were available.
    EXPECT_EQ(en->Next(4, items, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i) {
      EXPECT_EQ(items[i].vt, VT_DISPATCH);
      auto by_index = kn::test::invoke(coll.get(), u"Item", kn::test::kGet,
                                       {kn::variant(static_cast<LONG>(i))});
      ASSERT_EQ(by_index.hr, S_OK);
      // The comparison goes through IUnknown because only that interface pointer is guaranteed
      // equal for one COM object.
      EXPECT_EQ(com_ptr<IDispatch>::copy_from(by_index.result.pdispVal).as<IUnknown>(),
                com_ptr<IDispatch>::copy_from(items[i].pdispVal).as<IUnknown>());
      // Each fetched VARIANT holds a reference that the test must release.
      VariantClear(&items[i]);
    }
  }
}

}  // namespace
}  // namespace kn::inst
