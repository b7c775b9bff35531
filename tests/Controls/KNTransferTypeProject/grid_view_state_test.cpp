// The grid view's lists and rules without its window: list order, default cells, entered cells,
// choices waiting for their handles, and the stored state byte for byte.
#include "Controls/KNTransferTypeProject/grid_view_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Controls/KNTransferTypeProject/KNExcelDataTransferType.h"
#include "platform/automation/text.h"
#include "platform/com/stream.h"
#include "tests/support/case_table.h"
#include "tests/Controls/KNTransferTypeProject/fake_workbook.h"
#include "tests/Controls/KNTransferTypeProject/grid_view_bytes.h"

namespace {
using kn::test::bytes;
using kn::test::lit;
using kn::transfer::CKNExcelDataTransferType;
using kn::transfer::grid_view_state;
using ::testing::ElementsAre;
// Bytes of a saved state holding two chosen handles. The tests compare save output against them
// and also feed them to load, whole, cut short or patched.
const std::string& two_handles = kn::test::grid_two_handles;

// Converts each UTF-16 string to UTF-8 in order, so the lists can be matched with ElementsAre on
// plain string literals.
std::vector<std::string> utf8(const std::vector<std::u16string>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(kn::to_utf8(s));
  return out;
}

// Each test gets an empty grid_view_state and an adapter bound to the fake workbook. The adapter
// is what names cells, so calls given a null adapter can choose handles but give them no cell.
class GridViewState : public ::testing::Test {
 protected:
  void SetUp() override {
    adapter = kn::make<CKNExcelDataTransferType>();
    // Binding the workbook object must succeed, or every later cell-naming call would run against
    // an adapter with no model.
    ASSERT_EQ(adapter->put_ApplicationAPIModel(book.object().get()), S_OK);
  }
  std::vector<std::string> available() const { return utf8(state.available()); }
  // Names of the chosen entries in the chosen list's own order. The tests show this order is
  // sorted by name, not the order the handles were chosen in.
  std::vector<std::string> from() const {
    std::vector<std::string> out;
    for (const auto& e : state.chosen()) out.push_back(kn::to_utf8(e.name));
    return out;
  }
  // One text per chosen entry. An entry that has no cell shows up as an empty string, not as a
  // missing element.
  std::vector<std::string> cells() const { return utf8(state.cell_texts()); }
  // Looks up a position in the chosen list by exact name. When the name is absent it returns
  // size(), which set_cell refuses as an index.
  std::size_t chosen_index(std::u16string_view name) const {
    for (std::size_t i = 0; i < state.chosen().size(); ++i)
      if (state.chosen()[i].name == name) return i;
    return state.chosen().size();
  }
  // Chooses by exact name. The index passed to choose is the name's position in the available list
  // at the moment of the call, and it goes in as a one-element span.
  void choose(std::u16string_view name) {
    for (std::size_t i = 0; i < state.available().size(); ++i)
      if (state.available()[i] == name) {
        const std::size_t one[] = {i};
        state.choose(one, adapter.get());
        return;
      }
    // Reached only when no available name matched, so a test that chooses the same handle twice
    // fails here instead of silently doing nothing.
    ADD_FAILURE() << "not available";
  }
  // Saves into a fresh memory stream and returns every byte written, so a comparison covers the
  // whole stored layout.
  std::vector<BYTE> saved() const {
    auto stream = kn::make_memory_stream();
    state.save(stream.get());
    return kn::stream_bytes(stream.get());
  }

  kn::test::fake_workbook book;
  kn::com_ptr<IKNGridApplicationDataTransferType> adapter;
  grid_view_state state;
};

TEST_F(GridViewState, ListsSortWithoutCaseAndKeepTheOrderOfEqualNames) {
  state.offer({u"b", u"A", u"_x", u"a", u"C"});
  // Case is ignored when sorting, and equal names keep their offer order: "A" came before "a" in
  // the offer. The underscore sorts after the letters.
  EXPECT_THAT(available(), ElementsAre("A", "a", "b", "C", "_x"));
  state.offer({u"B"});  // appended, at its place
  // "B" is equal to "b" ignoring case but was offered later, so it lands right after "b" rather
  // than at the end.
  EXPECT_THAT(available(), ElementsAre("A", "a", "b", "B", "C", "_x"));
}

// Choosing B first gives it the first default column. The chosen list is still sorted by name,
// which is why from() and cells() pair up as A→B1 and B→A1.
TEST_F(GridViewState, HandlesMovedOneByOneTakeTheNextColumn) {
  state.offer({u"A", u"B"});
  choose(u"B");
  choose(u"A");
  EXPECT_THAT(from(), ElementsAre("A", "B"));
  EXPECT_THAT(cells(), ElementsAre("B1", "A1"));
  EXPECT_TRUE(state.available().empty());

  // ">>" gives cells in the order of the available list.
  state.offer({u"z", u"C", u"b"});
  state.choose_all(adapter.get());
  // "b" sorts after "B" here as well, and it takes C1, the column after the two already used. The
  // other handles follow in the sorted available order.
  EXPECT_THAT(from(), ElementsAre("A", "B", "b", "C", "z"));
  EXPECT_THAT(cells(), ElementsAre("B1", "A1", "C1", "D1", "E1"));
}

TEST_F(GridViewState, AnEnteredCellIsStoredInUpperCaseAndMovesTheDefault) {
  state.offer({u"A", u"B", u"C"});
  choose(u"A");
  // Lower case is accepted and stored upper case. Since D5 is now the right-most cell, next_column
  // becomes 4 (zero-based, so column E) and the default row becomes 5.
  ASSERT_TRUE(state.set_cell(0, u"d5", adapter.get()));
  EXPECT_THAT(cells(), ElementsAre("D5"));
  EXPECT_EQ(state.next_column(), 4);
  EXPECT_EQ(state.default_row(), 5);
  choose(u"B");
  EXPECT_THAT(cells(), ElementsAre("D5", "E5"));
  // A cell left of the right-most one leaves the default where it is.
  ASSERT_TRUE(state.set_cell(1, u"a9", adapter.get()));
  // A9 is left of E5, so next_column stays at 5 (F) from the previous choose.
  EXPECT_EQ(state.next_column(), 5);
  EXPECT_EQ(state.default_row(), 5);

  // A range, an empty text, a leading digit, a column past IV and a row past 65536 are all
  // refused. None of them change the stored cells.
  for (const char16_t* bad : {u"A1:B2", u"", u"12C", u"IW1", u"A65537"}) {
    SCOPED_TRACE(kn::to_utf8(bad));
    EXPECT_FALSE(state.set_cell(0, bad, adapter.get()));
  }
  EXPECT_THAT(cells(), ElementsAre("D5", "A9"));
  // An index past the end of the chosen list is refused, not clamped.
  EXPECT_FALSE(state.set_cell(7, u"A1", adapter.get()));
}

TEST_F(GridViewState, HandlesMovedBackLetTheRightMostCellThatRemainsLead) {
  state.offer({u"A", u"B", u"C"});
  state.choose_all(adapter.get());
  // B's cell is moved from B1 to B7. Column C is still to its right, so the defaults do not follow
  // it yet.
  ASSERT_TRUE(state.set_cell(chosen_index(u"B"), u"B7", adapter.get()));
  // The index passed to unchoose is a position in the chosen list, not in the available list.
  const std::size_t c[] = {chosen_index(u"C")};
  state.unchoose(c, adapter.get());
  EXPECT_THAT(from(), ElementsAre("A", "B"));
  EXPECT_THAT(available(), ElementsAre("C"));
  // Once C is gone, B7 is the right-most cell left. The defaults move to the column after it and
  // its row: column index 2 and row 7.
  EXPECT_EQ(state.next_column(), 2);
  EXPECT_EQ(state.default_row(), 7);
  choose(u"C");
  EXPECT_THAT(cells(), ElementsAre("A1", "B7", "C7"));

  state.unchoose_all();
  EXPECT_THAT(available(), ElementsAre("A", "B", "C"));
  // With nothing chosen the defaults return to column 0 and row 1, so the next handle starts again
  // at A1.
  EXPECT_EQ(state.next_column(), 0);
  EXPECT_EQ(state.default_row(), 1);
  choose(u"B");
  EXPECT_THAT(cells(), ElementsAre("A1"));
}

TEST_F(GridViewState, PastTheLastColumnAHandleMovesWithoutACell) {
  std::vector<std::u16string> names;
  // Every name is "L" plus a four-digit number. Sorting them as text therefore keeps offer order,
  // which means chosen[255] is the 256th handle offered.
  for (int i = 0; i < 258; ++i) names.push_back(u"L" + kn::to_utf16(std::to_string(1000 + i)));
  state.offer(names);
  state.choose_all(adapter.get());
  ASSERT_EQ(state.chosen().size(), 258u);
  // The 256th handle takes IV1, the last column.
  EXPECT_EQ(kn::to_utf8(*state.chosen()[255].cell), "IV1");
  // Handles past the last column are still moved to the chosen list, but their optional cell stays
  // empty.
  EXPECT_FALSE(state.chosen()[256].cell);
  EXPECT_FALSE(state.chosen()[257].cell);
  EXPECT_EQ(state.cell_texts()[257], u"");

  // Without an adapter no cell can be named either.
  grid_view_state lone;
  lone.offer({u"A"});
  lone.choose_all(nullptr);
  ASSERT_EQ(lone.chosen().size(), 1u);
  EXPECT_FALSE(lone.chosen()[0].cell);
}

TEST_F(GridViewState, TheStoredStateIsWrittenByteForByte) {
  state.offer({u"B", u"A"});
  state.choose_all(adapter.get());
  EXPECT_EQ(saved(), bytes(two_handles));

  // A handle without a cell is stored with a null cell; the new worksheet as "New".
  grid_view_state other;
  other.offer({u"x"});
  other.choose_all(nullptr);
  other.set_new_sheet_mode(true);
  auto stream = kn::make_memory_stream();
  other.save(stream.get());
  EXPECT_EQ(kn::stream_bytes(stream.get()), bytes(kn::test::grid_one_handle_without_cell));
}

TEST_F(GridViewState, LoadedChoicesWaitForTheirHandles) {
  // The same stream is read by load_choices and then by load_extent, so the extent is read from
  // where the choices stopped.
  auto stream = kn::make_memory_stream(bytes(two_handles));
  state.load_choices(stream.get());
  state.load_extent(stream.get());
  // Loaded choices stay pending until handles are offered. Applying them before that reports false
  // and chooses nothing.
  EXPECT_FALSE(state.apply_pending());  // nothing offered yet
  EXPECT_TRUE(state.chosen().empty());
  // Saved before the handles come, the choices are kept.
  EXPECT_EQ(saved(), bytes(two_handles));

  // Applying drops B, because B was never offered, and ends the pending state.
  state.offer({u"a", u"C"});  // "A" is found ignoring case; "B" is not offered
  ASSERT_TRUE(state.apply_pending());
  EXPECT_FALSE(state.has_pending());
  EXPECT_THAT(from(), ElementsAre("a"));
  EXPECT_THAT(cells(), ElementsAre("A1"));
  EXPECT_THAT(available(), ElementsAre("C"));
  // next_column stays at 2 even though only A1 is in use. The default column comes from what was
  // loaded, and the bad-extent case at the end of the malformed-state test shows load_choices
  // alone sets it.
  EXPECT_EQ(state.next_column(), 2);
  choose(u"C");
  EXPECT_THAT(cells(), ElementsAre("A1", "C1"));

  // An exact name wins over one that differs in case.
  grid_view_state exact;
  auto again = kn::make_memory_stream(bytes(two_handles));
  // Only the choices are loaded here, without the extent, and applying them still works.
  exact.load_choices(again.get());
  exact.offer({u"a", u"A"});
  ASSERT_TRUE(exact.apply_pending());
  ASSERT_EQ(exact.chosen().size(), 1u);
  EXPECT_EQ(exact.chosen()[0].name, u"A");
  // The loser of the name match, "a", stays in the available list.
  EXPECT_EQ(exact.available(), std::vector<std::u16string>{u"a"});
}

TEST_F(GridViewState, EveryTruncationOfAStoredStateFailsCleanly) {
  // Cut at every byte: the load fails with the text of the item it stopped in, never reads
  // past the end, and keeps what it read before.
  for (std::size_t cut = 0; cut < two_handles.size(); ++cut) {
    SCOPED_TRACE(cut);
    grid_view_state s;
    auto stream = kn::make_memory_stream(bytes(two_handles.substr(0, cut)));
    std::string text;
    try {
      s.load_choices(stream.get());
      s.load_extent(stream.get());
      ADD_FAILURE() << "loaded";
    } catch (const kn::hresult_error& e) {
      EXPECT_EQ(e.code(), E_FAIL);
      ASSERT_TRUE(e.iid());
      // The error carries the IPersistStreamInit interface id as well as E_FAIL.
      EXPECT_EQ(*e.iid(), IPersistStreamInit::iid);
      // The description is cut before its source location, so the check does not depend on where
      // the throw happened. If nothing was thrown, text stays empty and the comparison below fails
      // too.
      text = e.description().substr(0, e.description().find("in File: "));
    }
    // The byte ranges come from the stored layout. Cuts outside both ranges stop inside a variant
    // read.
    const bool in_string = cut >= 12 && cut < 68;  // the pairs and the worksheet mode
    const bool in_extent = cut >= 80;
    EXPECT_EQ(text, in_extent ? "CKNGridTransferView::Load failed in IPersistStreamInit_Load"
                    : in_string
                        ? "CKNGridTransferView::Load failed in CComBSTR::ReadFromStream"
                        : "CKNGridTransferView::Load failed in CComVariant::ReadFromStream");
  }
}

TEST_F(GridViewState, MalformedStatesAreRefusedBeforeAnythingIsAllocatedForThem) {
  // Each row is built by patching two_handles and gives the error text expected for it. __LINE__
  // identifies a failing row.
  const kn::test::table<std::string, std::string> rows = {
      // A count of 2^31 - 1 with one pair behind it.
      {__LINE__,
       two_handles.substr(0, 6) + lit("\x03\x00\xFF\xFF\xFF\x7F") + two_handles.substr(12),
       "CKNGridTransferView::Load failed in CComBSTR::ReadFromStream"},
      {__LINE__, two_handles.substr(0, 6) + lit("\x03\x00\xFF\xFF\xFF\xFF"),
       "CKNGridTransferView::Load failed in CComVariant::ReadFromStream"},  // negative
      {__LINE__, two_handles.substr(0, 6) + lit("\x08\x00\x00\x00\x00\x00"),
       "CKNGridTransferView::Load failed in CComVariant::ReadFromStream"},  // count not VT_I4
      // A name announcing 4 GB.
      {__LINE__,
       two_handles.substr(0, 12) + lit("\xFE\xFF\xFF\xFF"
                                       "A\x00\x00\x00"),
       "CKNGridTransferView::Load failed in CComBSTR::ReadFromStream"},
      {__LINE__,
       two_handles.substr(0, 12) + lit("\x03\x00\x00\x00"
                                       "A\x00\x00"),
       "CKNGridTransferView::Load failed in CComBSTR::ReadFromStream"},  // odd length
      {__LINE__, two_handles.substr(0, 80) + lit("\x01\x03\x00\x00") + two_handles.substr(84),
       "CKNGridTransferView::Load failed in IPersistStreamInit_Load"},  // extent above 0x300
  };
  // Each row loads into a fresh state. The error must say which reader stopped, and it must end
  // with the source file and line, where "." in the pattern matches either kind of path separator.
  kn::test::for_each_row(rows, [](const std::string& stored, const std::string& expected) {
    grid_view_state s;
    auto stream = kn::make_memory_stream(bytes(stored));
    try {
      s.load_choices(stream.get());
      s.load_extent(stream.get());
      ADD_FAILURE() << "loaded";
    } catch (const kn::hresult_error& e) {
      EXPECT_EQ(e.description().substr(0, e.description().find("in File: ")), expected);
      EXPECT_THAT(e.description(),
                  ::testing::MatchesRegex(".*in File: Controls.KNTransferTypeProject."
                                          "KNGridTransferView, Line: [0-9]+"));
    }
  });
  // An extent of a lower version is taken; the choices before a bad extent stay read.
  grid_view_state s;
  // The prefix up to the extent is kept intact and only the extent's bytes are replaced, so
  // load_choices succeeds and only load_extent throws.
  auto bad_extent = two_handles.substr(0, 80) + lit("\x01\x03\x00\x00");
  auto stream = kn::make_memory_stream(bytes(bad_extent));
  s.load_choices(stream.get());
  EXPECT_THROW(s.load_extent(stream.get()), kn::hresult_error);
  EXPECT_TRUE(s.has_pending());
  // The throw from load_extent leaves the choices and the default column as load_choices set them.
  EXPECT_EQ(s.next_column(), 2);
}
}  // namespace
