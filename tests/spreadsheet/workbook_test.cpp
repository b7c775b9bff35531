/*
 * Exercises the workbook's sheet collection: numbering of new sheets, where added sheets land in
 * the tab order and which becomes active, lookup by 1-based position or by name in any case,
 * renaming rules, removal and the detached state it leaves, chart sheets beside worksheets, and
 * the revision counter. The tabs helper renders the tab order with the active sheet in brackets,
 * so one string states both order and activity. error_of turns a thrown sheet_error into its code
 * and message and returns 0 when the call succeeds. Sheet handles from sheets_item and add stay
 * usable after removal, which the detachment test relies on.
 */
#include "spreadsheet/workbook.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "spreadsheet/sheet_error.h"
#include "tests/support/case_table.h"

namespace kn::spreadsheet {
namespace {

// Tab order, the active sheet in brackets: "Sheet2 [Sheet1] Chart1".
std::string tabs(const workbook& book) {
  // sheet_at takes 0-based positions, unlike the 1-based sheets_item, and the active sheet is
  // found by comparing handles, not names.
  std::string out;
  for (std::size_t i = 0; i < book.sheet_count(); ++i) {
    const auto& s = book.sheet_at(i);
    if (i) out += ' ';
    out += s == book.active_sheet() ? "[" + s->name() + "]" : s->name();
  }
  return out;
}

// Only sheet_error is caught, so any other exception escapes and fails the test. The text is
// written only when an error is caught, so a caller expecting success sees it left as it was.
std::int32_t error_of(const std::function<void()>& call, std::string* text = nullptr) {
  try {
    call();
  } catch (const sheet_error& e) {
    if (text) *text = e.what();
    return e.code();
  }
  return 0;
}

TEST(Workbook, StartsWithNumberedSheetsAndTheFirstActive) {
  EXPECT_EQ(tabs(workbook()), "[Sheet1]");
  EXPECT_EQ(tabs(workbook(3)), "[Sheet1] Sheet2 Sheet3");
}

// A new worksheet goes immediately before the active sheet and becomes active itself, so repeated
// adds stack leftwards. After Sheet3 is activated, Sheet6 lands between Sheet2 and Sheet3.
TEST(Workbook, AddsANewSheetBeforeTheActiveOneAndActivatesIt) {
  workbook book(3);
  auto added = book.add_worksheet();
  EXPECT_EQ(added->name(), "Sheet4");
  EXPECT_EQ(tabs(book), "[Sheet4] Sheet1 Sheet2 Sheet3");
  book.add_worksheet();
  EXPECT_EQ(tabs(book), "[Sheet5] Sheet4 Sheet1 Sheet2 Sheet3");
  book.activate(*book.sheets_item("Sheet3"));
  book.add_worksheet();
  EXPECT_EQ(tabs(book), "Sheet5 Sheet4 Sheet1 Sheet2 [Sheet6] Sheet3");
}

// The number only moves forward and skips names already in use in any case. The first add skips 2
// because SHEET2 holds it and yields Sheet3. Removing Sheet4 does not free 4, so the next add
// yields Sheet5.
TEST(Workbook, NamesNewSheetsWithTheNextFreeNumber) {
  workbook book;
  book.sheets_item(1)->set_name("SHEET2");
  EXPECT_EQ(book.add_worksheet()->name(), "Sheet3");  // Sheet2 is taken, whatever its case
  // A number once handed out is not handed out again, even when its sheet is gone.
  auto sheet4 = book.add_worksheet();
  EXPECT_EQ(sheet4->name(), "Sheet4");
  book.remove(*sheet4);
  EXPECT_EQ(book.add_worksheet()->name(), "Sheet5");
  EXPECT_EQ(tabs(book), "[Sheet5] Sheet3 SHEET2");
}

// after places the new sheet to the right of the given one and before places it to the left, with
// no position meaning before the active sheet. With count, every new sheet is inserted at the same
// position, pushing those made earlier to the right, and the last one made is returned and active.
// Two added after Sheet2 therefore read Sheet6 Sheet5, and three added before Sheet1 read Sheet9
// Sheet8 Sheet7.
TEST(Workbook, AddsAtAGivenPlaceAndSeveralAtOnce) {
  workbook book(2);
  auto sheet1 = book.sheets_item(1);
  auto sheet2 = book.sheets_item(2);
  book.add({.after = sheet2.get()});
  EXPECT_EQ(tabs(book), "Sheet1 Sheet2 [Sheet3]");
  book.add({.before = sheet1.get()});
  EXPECT_EQ(tabs(book), "[Sheet4] Sheet1 Sheet2 Sheet3");
  auto last = book.add({.after = sheet2.get(), .count = 2});
  EXPECT_EQ(last->name(), "Sheet6");
  EXPECT_EQ(tabs(book), "Sheet4 Sheet1 Sheet2 [Sheet6] Sheet5 Sheet3");
  book.activate(*sheet1);
  book.add({.count = 3});
  EXPECT_EQ(tabs(book), "Sheet4 [Sheet9] Sheet8 Sheet7 Sheet1 Sheet2 Sheet6 Sheet5 Sheet3");
}

// Giving both before and after, a count of 0 and a count of 256 are application errors; a sheet of
// another workbook is reported as disconnected. The last line checks that no refused call changed
// the tabs.
TEST(Workbook, RefusesImpossibleAdds) {
  workbook book(2);
  workbook other;
  auto sheet1 = book.sheets_item(1);
  EXPECT_EQ(error_of([&] { book.add({.before = sheet1.get(), .after = sheet1.get()}); }),
            error_code::application);
  EXPECT_EQ(error_of([&] { book.add({.count = 0}); }), error_code::application);
  EXPECT_EQ(error_of([&] { book.add({.count = 256}); }), error_code::application);
  EXPECT_EQ(error_of([&] { book.add({.before = other.sheets_item(1).get()}); }),
            error_code::disconnected);
  EXPECT_EQ(tabs(book), "[Sheet1] Sheet2");
}

// Chart sheets share the tab order and sheets_item positions but use their own name series.
// worksheet_count and worksheets_item skip them, so worksheets_item(1) is Sheet1 while
// sheets_item(1) is the chart, and a chart's name is a bad index for worksheets_item.
TEST(Workbook, ChartSheetsAreSheetsButNotWorksheets) {
  workbook book(2);
  auto chart = book.add({.kind = sheet_kind::chart});
  EXPECT_EQ(chart->name(), "Chart1");
  EXPECT_EQ(chart->kind(), sheet_kind::chart);
  EXPECT_EQ(tabs(book), "[Chart1] Sheet1 Sheet2");
  EXPECT_EQ(book.sheet_count(), 3u);
  EXPECT_EQ(book.worksheet_count(), 2u);
  EXPECT_EQ(book.sheets_item(1), chart);
  EXPECT_EQ(book.worksheets_item(1)->name(), "Sheet1");
  EXPECT_EQ(book.worksheets_item(2)->name(), "Sheet2");
  EXPECT_EQ(error_of([&] { book.worksheets_item(3); }), error_code::bad_index);
  EXPECT_EQ(error_of([&] { book.worksheets_item("Chart1"); }), error_code::bad_index);
  // A worksheet added while a chart sheet is active goes before it, named in its own series.
  EXPECT_EQ(book.add_worksheet()->name(), "Sheet3");
  EXPECT_EQ(tabs(book), "[Sheet3] Chart1 Sheet1 Sheet2");
}

TEST(Workbook, SheetTypeConstantsNameTheKinds) {
  EXPECT_EQ(sheet_kind_from_type(-4167), sheet_kind::worksheet);
  EXPECT_EQ(sheet_kind_from_type(-4109), sheet_kind::chart);
  EXPECT_EQ(sheet_kind_from_type(3), std::nullopt);  // an Excel 4 macro sheet
  EXPECT_EQ(sheet_kind_from_type(0), std::nullopt);
}

// Zero, negative, past-the-end and the smallest int64 all fail with the same code and exact
// message, through both sheets_item and worksheets_item.
TEST(Workbook, ItemLooksUpByPositionOrName) {
  workbook book(2);
  EXPECT_EQ(book.sheets_item(2)->name(), "Sheet2");
  EXPECT_EQ(book.sheets_item("sheet2")->name(), "Sheet2");
  EXPECT_EQ(book.worksheets_item("SHEET1")->name(), "Sheet1");
  for (std::int64_t bad : {std::int64_t{0}, std::int64_t{3}, std::int64_t{-1},
                           std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(bad);
    std::string text;
    EXPECT_EQ(error_of([&] { book.sheets_item(bad); }, &text), error_code::bad_index);
    EXPECT_EQ(text, "Invalid index.");
    EXPECT_EQ(error_of([&] { book.worksheets_item(bad); }), error_code::bad_index);
  }
  EXPECT_EQ(error_of([&] { book.sheets_item("Sheet3"); }), error_code::bad_index);
  EXPECT_EQ(error_of([&] { book.sheets_item(""); }), error_code::bad_index);
}

// Each row pairs a new name with the start of the expected message, an empty start meaning the
// rename is accepted. Renaming to the sheet's own name in another case is allowed, while another
// sheet's name in any case is taken.
TEST(Workbook, RenamesUnderTheSpreadsheetsRules) {
  workbook book(2);
  auto sheet1 = book.sheets_item(1);
  const std::string invalid = "You typed an invalid name for a sheet or chart.";
  const std::string taken = "Cannot rename a sheet to the same name as another sheet";
  // error_start: empty: accepted
  const kn::test::table<std::string, std::string> rows = {
      {__LINE__, "Data", ""},
      {__LINE__, "DATA", ""},    // its own name in another case
      {__LINE__, "sheet1", ""},  // the name it had
      {__LINE__, "Sheet2", taken},
      {__LINE__, "SHEET2", taken},
      {__LINE__, "", invalid},
      {__LINE__, std::string(32, 'x'), invalid},
      {__LINE__, "a/b", invalid},
      {__LINE__, "'quoted'", invalid},
      {__LINE__,
       "\xC3\x9C"
       "bersicht",
       ""},
  };
  // before is read on each row because accepted rows rename sheet1 for the rows that follow.
  kn::test::for_each_row(rows, [&](const std::string& name, const std::string& error_start) {
    std::string before = sheet1->name();
    std::string text;
    std::int32_t code = error_of([&] { sheet1->set_name(name); }, &text);
    if (error_start.empty()) {
      EXPECT_EQ(code, 0) << text;
      EXPECT_EQ(sheet1->name(), name);
    } else {
      EXPECT_EQ(code, error_code::application);
      // rfind at position 0 checks only that the message starts with error_start, leaving room for
      // detail after it.
      EXPECT_EQ(text.rfind(error_start, 0), 0u) << text;
      EXPECT_EQ(sheet1->name(), before);
    }
  });
}

// Removing the active sheet activates the one to its right, or the new last sheet when none is to
// the right. The only remaining sheet cannot be removed, and the failed call leaves it in place
// and active.
TEST(Workbook, DeletingMovesTheActiveSheetAndKeepsOneSheet) {
  workbook book(4);
  book.activate(*book.sheets_item("Sheet2"));
  book.remove(*book.sheets_item("Sheet2"));
  EXPECT_EQ(tabs(book), "Sheet1 [Sheet3] Sheet4");  // the next one to the right
  book.activate(*book.sheets_item("Sheet4"));
  book.remove(*book.sheets_item("Sheet4"));
  EXPECT_EQ(tabs(book), "Sheet1 [Sheet3]");  // none to the right: the last one
  book.remove(*book.sheets_item("Sheet1"));
  EXPECT_EQ(tabs(book), "[Sheet3]");
  std::string text;
  EXPECT_EQ(error_of([&] { book.remove(*book.sheets_item(1)); }, &text), error_code::application);
  EXPECT_EQ(text, "A workbook must contain at least one visible worksheet.");
  EXPECT_EQ(tabs(book), "[Sheet3]");
}

// The handle of a removed sheet reports itself as not attached, and renaming it, activating it,
// removing it again or adding next to it all fail as disconnected.
TEST(Workbook, DeletedSheetsAreDetached) {
  workbook book(2);
  auto gone = book.sheets_item(2);
  book.remove(*gone);
  EXPECT_FALSE(gone->attached());
  EXPECT_EQ(error_of([&] { gone->set_name("x"); }), error_code::disconnected);
  EXPECT_EQ(error_of([&] { book.activate(*gone); }), error_code::disconnected);
  EXPECT_EQ(error_of([&] { book.remove(*gone); }), error_code::disconnected);
  EXPECT_EQ(error_of([&] { book.add({.after = gone.get()}); }), error_code::disconnected);
  // Its name is free again.
  book.sheets_item(1)->set_name("Sheet2");
  EXPECT_EQ(tabs(book), "[Sheet2]");
}

// A view follows the workbook by its revision: every change counts, reads and refused writes do
// not.
TEST(Workbook, RevisionCountsChangesOnly) {
  // changes measures the revision delta around one action. Activating a freshly added sheet counts
  // 2 even though add already made it active, so activate counts as a change by itself.
  workbook book;
  auto ws = book.worksheets_item(1);
  const auto changes = [&](const std::function<void()>& act) {
    const auto before = book.revision();
    act();
    return book.revision() - before;
  };
  EXPECT_EQ(changes([&] { ws->set_number({1, 1}, 2.5); }), 1u);
  EXPECT_EQ(changes([&] { ws->set_cell({2, 1}, cell_value::of_text("x")); }), 1u);
  EXPECT_EQ(changes([&] { ws->set_formula({3, 1}, "A1*2"); }), 1u);
  EXPECT_EQ(changes([&] { ws->set_number_format({1, 1}, book.number_format_index("0.00")); }), 1u);
  EXPECT_EQ(changes([&] { book.activate(*book.add_worksheet()); }), 2u);
  EXPECT_EQ(changes([&] { ws->set_name("Data"); }), 1u);
  EXPECT_EQ(changes([&] { book.remove(*book.sheets_item("Sheet2")); }), 1u);
  EXPECT_EQ(changes([&] {
              (void)ws->cell({1, 1});
              (void)ws->used_range();
              // The invalid byte makes set_cell throw; this refused write, like the reads before
              // it, must leave the revision where it was.
              EXPECT_NE(error_of([&] { ws->set_cell({1, 1}, cell_value::of_text("\xff")); }), 0);
            }),
            0u);
}

}  // namespace
}  // namespace kn::spreadsheet
