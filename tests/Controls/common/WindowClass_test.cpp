// The window wrappers on real widgets: what each call gives, and the exact text each throws when
// its window is gone or of another kind.
#include "Controls/common/WindowClass.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <functional>
#include <memory>

#include "platform/automation/bstr.h"
#include "platform/ui/dialog.h"
#include "tests/support/case_table.h"
#include "tests/platform/ui/ui_test_util.h"

namespace {
using kn::controls::CComboBox;
using kn::controls::CEdit;
using kn::controls::CListBox;
using kn::controls::CScrollBar;
using kn::controls::WindowClass;
using kn::controls::WindowClassError;
using kn::ui::item_kind;

// Items by id: 10 is a sorted drop-down combo, 11 a sorted multi-selection list, 12 a list with
// LBS_NOSEL, 13 a multi-line edit, 14 a single-line edit, 15 a scroll bar, and 16 a static text
// used as a window of the wrong kind.
const kn::ui::dialog_template face{
    240,
    160,
    "",
    "MS Sans Serif",
    8,
    true,
    {
        {10, item_kind::combo_box, "", 5, 5, 80, 60, CBS_DROPDOWNLIST | CBS_SORT},
        {11, item_kind::list_box, "", 5, 25, 80, 60,
         LBS_SORT | LBS_MULTIPLESEL | LBS_NOTIFY | WS_VSCROLL | WS_BORDER},
        {12, item_kind::list_box, "", 90, 25, 60, 60, LBS_NOSEL | WS_VSCROLL | WS_BORDER},
        {13, item_kind::edit, "", 155, 5, 80, 24, ES_MULTILINE | ES_AUTOHSCROLL | WS_BORDER},
        {14, item_kind::edit, "", 155, 35, 80, 12, WS_BORDER},
        {15, item_kind::scroll_bar, "", 5, 95, 150, 10, 0},
        {16, item_kind::static_text, "Label", 5, 110, 60, 8, 0},
    }};

class Wrappers : public kn::test::UiTest {
 protected:
  // Each test gets a fresh, shown dialog, so geometry and mouse clicks act on laid-out widgets;
  // the unique_ptr deletes the dialog and its items afterwards.
  void SetUp() override {
    dialog.reset(kn::ui::create_dialog(face));
    dialog->show();
  }
  // Looks up an item of the current dialog by its template id.
  QWidget* item(int id) { return kn::ui::find_item(dialog.get(), id); }
  std::unique_ptr<QWidget> dialog;
};

TEST_F(Wrappers, EveryCallOnAMissingOrWrongWindowThrowsItsText) {
  // A wrapper given no window fails; a list, combo, scroll bar or edit wrapper given a window of
  // another kind (a static text) fails in the same way.
  using call = std::function<void(HWND)>;
  // Each row pairs the exact expected error text with a call made on a given window handle.
  const kn::test::table<const char*, call> rows = {
      {__LINE__, "WindowClass::SetWindowText Failed",
       [](HWND h) { WindowClass(h).SetWindowText("x"); }},
      {__LINE__, "WindowClass::GetWindowText Failed",
       [](HWND h) {
         kn::bstr s;
         WindowClass(h).GetWindowText(s.put());
       }},
      {__LINE__, "WindowClass::GetClientRect Failed",
       [](HWND h) {
         RECT r;
         WindowClass(h).GetClientRect(r);
       }},
      {__LINE__, "WindowClass::MapWindowPoints Failed",
       [](HWND h) {
         RECT r{};
         WindowClass(h).MapWindowPoints(HWND(), r);
       }},
      {__LINE__, "WindowClass::MoveWindow Failed",
       [](HWND h) {
         WindowClass(h).MoveWindow({0, 0, 1, 1});
       }},
      {__LINE__, "WindowClass::GetWindowRect Failed",
       [](HWND h) {
         RECT r;
         WindowClass(h).GetWindowRect(r);
       }},
      {__LINE__, "WindowClass::BringWindowToTop Failed",
       [](HWND h) { WindowClass(h).BringWindowToTop(); }},
      {__LINE__, "CComboBox::GetCount Failed", [](HWND h) { CComboBox(h).GetCount(); }},
      {__LINE__, "CComboBox::GetLBTextLen Failed", [](HWND h) { CComboBox(h).GetLBTextLen(0); }},
      {__LINE__, "CComboBox::GetLBText Failed",
       [](HWND h) {
         std::string s;
         CComboBox(h).GetLBText(0, s);
       }},
      {__LINE__, "CComboBox::AddString Failed", [](HWND h) { CComboBox(h).AddString("a"); }},
      {__LINE__, "CComboBox::InsertString Failed",
       [](HWND h) { CComboBox(h).InsertString(0, "a"); }},
      {__LINE__, "CComboBox::DeleteString Failed", [](HWND h) { CComboBox(h).DeleteString(0); }},
      {__LINE__, "CComboBox::SetItemData Failed", [](HWND h) { CComboBox(h).SetItemData(0, 1); }},
      {__LINE__, "CComboBox::SetCurrentSelection Failed",
       [](HWND h) { CComboBox(h).SetCurrentSelection(0); }},
      {__LINE__, "CScrollBar::GetScrollInfo Failed",
       [](HWND h) {
         // cbSize is filled in, and SIF_ALL asks for every field.
         SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
         CScrollBar(h).GetScrollInfo(info);
       }},
      {__LINE__, "CListBox::AddString Failed", [](HWND h) { CListBox(h).AddString("a"); }},
      {__LINE__, "CListBox::InsertString Failed", [](HWND h) { CListBox(h).InsertString(0, "a"); }},
      {__LINE__, "CListBox::DeleteString Failed", [](HWND h) { CListBox(h).DeleteString(0); }},
      {__LINE__, "CListBox::GetCount Failed", [](HWND h) { CListBox(h).GetCount(); }},
      {__LINE__, "CListBox::GetTextLength Failed", [](HWND h) { CListBox(h).GetTextLength(0); }},
      {__LINE__, "CListBox::GetText Failed",
       [](HWND h) {
         std::string s;
         CListBox(h).GetText(0, s);
       }},
      {__LINE__, "CListBox::GetItemData Failed", [](HWND h) { CListBox(h).GetItemData(0); }},
      {__LINE__, "CListBox::SetItemData Failed", [](HWND h) { CListBox(h).SetItemData(0, 1); }},
      {__LINE__, "CListBox::GetCurrentSelection Failed",
       [](HWND h) { CListBox(h).GetCurrentSelection(); }},
      {__LINE__, "CListBox::SetCurrentSelection Failed",
       [](HWND h) { CListBox(h).SetCurrentSelection(0); }},
      {__LINE__, "CListBox::GetSelectedCount Failed",
       [](HWND h) { CListBox(h).GetSelectedCount(); }},
      {__LINE__, "CListBox::GetSelectedItems Failed",
       [](HWND h) {
         std::vector<int> v;
         CListBox(h).GetSelectedItems(v);
       }},
      {__LINE__, "CListBox::GetItemRect Failed",
       [](HWND h) {
         RECT r;
         CListBox(h).GetItemRect(0, r);
       }},
      {__LINE__, "CListBox::SetTopIndex Failed", [](HWND h) { CListBox(h).SetTopIndex(0); }},
      {__LINE__, "CEdit::GetLine Failed",
       [](HWND h) {
         std::string s;
         CEdit(h).GetLine(0, s);
       }},
  };
  QWidget* label = item(16);
  kn::test::for_each_row(rows, [&](const char* text, const call& c) {
    // Only the kind-specific wrappers are expected to reject the label, so the generic WindowClass
    // rows are tried with the null handle alone.
    bool any_window = std::string_view(text).starts_with("WindowClass::");
    for (HWND h : {HWND(), HWND(label)}) {
      if (any_window && h) continue;
      try {
        c(h);
        // Reaching this line means the call returned instead of throwing; any exception other than
        // WindowClassError escapes and fails the test.
        ADD_FAILURE() << "no failure";
      } catch (const WindowClassError& e) {
        EXPECT_EQ(e.text(), text);
      }
    }
  });
}

TEST_F(Wrappers, AWindowThatIsGoneFailsInsteadOfBeingTouched) {
  // The label is deleted behind the wrapper's back, and the wrapper must notice this rather than
  // use the freed widget.
  auto* doomed = new QLabel("doomed", dialog.get());
  WindowClass w(doomed);
  delete doomed;
  EXPECT_THROW(w.SetWindowText("x"), WindowClassError);
  try {
    // GetWindowLong, which the table does not cover, reports its own text on a window that is
    // gone.
    w.GetWindowLong(GWL_STYLE);
    ADD_FAILURE();
  } catch (const WindowClassError& e) {
    EXPECT_EQ(e.text(), "WindowClass::GetWindowLong Failed");
  }
}

TEST_F(Wrappers, ComboBoxSortsCaseInsensitivelyAndMinusOneClearsTheSelection) {
  CComboBox combo;
  combo.Attach(item(10));
  // Sorting ignores case: beta goes to 0, Alpha goes to 0 ahead of it, gamma to 2, and BETA to 2
  // after its equal beta, leaving Alpha, beta, BETA, gamma.
  EXPECT_EQ(combo.AddString("beta"), 0);
  EXPECT_EQ(combo.AddString("Alpha"), 0);
  EXPECT_EQ(combo.AddString("gamma"), 2);
  EXPECT_EQ(combo.AddString("BETA"), 2);  // after its equal
  // -1 appends, giving index 4 of five entries; GetLBTextLen(4) is then the 7 characters of "zz
  // last".
  EXPECT_EQ(combo.InsertString(-1, "zz last"), 4);
  EXPECT_EQ(combo.GetCount(), 5);
  std::string text;
  combo.GetLBText(2, text);
  EXPECT_EQ(text, "BETA");
  EXPECT_EQ(combo.GetLBTextLen(4), 7);
  auto* qt = qobject_cast<QComboBox*>(item(10));
  // Item data lives in Qt::UserRole and starts at 0.
  EXPECT_EQ(qt->itemData(1, Qt::UserRole).toLongLong(), 0);
  combo.SetItemData(1, 42);
  EXPECT_EQ(qt->itemData(1, Qt::UserRole).toLongLong(), 42);

  combo.SetCurrentSelection(3);
  EXPECT_EQ(qt->currentIndex(), 3);
  // -1 clears the selection, while 5, one past the last index, throws.
  combo.SetCurrentSelection(-1);
  EXPECT_EQ(qt->currentIndex(), -1);
  EXPECT_THROW(combo.SetCurrentSelection(5), WindowClassError);
  EXPECT_THROW(combo.GetLBTextLen(5), WindowClassError);
  // DeleteString returns the count that remains, so index 4 is now out of range.
  EXPECT_EQ(combo.DeleteString(0), 4);
  EXPECT_THROW(combo.DeleteString(4), WindowClassError);
}

TEST_F(Wrappers, EditTextsEmptyAndNonAsciiAndLines) {
  CEdit single(item(14));
  kn::bstr text;
  single.GetWindowText(text.put());
  EXPECT_FALSE(text.null());  // an empty text is an empty string, not an error or null
  EXPECT_EQ(text.length(), 0u);
  // Non-ASCII text goes through the UTF-16 string unchanged.
  single.SetWindowText(u"Größe µs");
  single.GetWindowText(text.put());
  EXPECT_EQ(text.view(), u"Größe µs");

  CEdit multi(item(13));
  multi.SetWindowText("d5\nE7");
  // "d5\nE7" makes two lines, and a line index past the end reads as an empty string instead of
  // throwing.
  EXPECT_EQ(multi.GetLineCount(), 2);
  std::string line;
  multi.GetLine(1, line);
  EXPECT_EQ(line, "E7");
  multi.GetLine(5, line);
  EXPECT_EQ(line, "");
  // SetSel(0, -1) selects everything: "d5", the line break and "E7" come to 5 characters.
  multi.SetSel(0, -1);
  EXPECT_EQ(qobject_cast<QPlainTextEdit*>(item(13))->textCursor().selectedText().size(), 5);
}

TEST_F(Wrappers, ListBoxEntriesSelectionAndScrolling) {
  CListBox list(item(11));
  for (const char* name : {"clk", "Addr", "data", "ADDR2", "b"}) list.AddString(name);
  std::vector<std::string> texts;
  for (int i = 0; i < list.GetCount(); ++i) {
    std::string t;
    list.GetText(i, t);
    texts.push_back(t);
  }
  // Sorting ignores case, so "ADDR2" follows "Addr" and the other names keep alphabetical order.
  EXPECT_EQ(texts, (std::vector<std::string>{"Addr", "ADDR2", "b", "clk", "data"}));
  EXPECT_EQ(list.GetTextLength(1), 5);
  // FindStringExact ignores case but needs the whole text: "CLK" finds "clk" at 3, while "cl"
  // finds nothing.
  EXPECT_EQ(list.FindStringExact(-1, "CLK"), 3);
  EXPECT_EQ(list.FindStringExact(-1, "cl"), -1);
  list.SetItemData(2, 7);
  EXPECT_EQ(list.GetItemData(2), 7);
  // Entries without set data read 0.
  EXPECT_EQ(list.GetItemData(3), 0);

  // A person clicks two entries; the list reports them ascending.
  auto* qt = qobject_cast<QListWidget*>(item(11));
  RECT r;
  list.GetItemRect(3, r);
  // The RECT's right and bottom lie one past the item, so right - left and bottom - top give Qt's
  // width and height.
  EXPECT_EQ(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top),
            qt->visualItemRect(qt->item(3)));
  // Each click lands 3 and 2 pixels inside the item's rectangle, so it hits that item and not its
  // neighbour.
  QTest::mouseClick(qt->viewport(), Qt::LeftButton, {}, QPoint(r.left + 3, r.top + 2));
  list.GetItemRect(0, r);
  QTest::mouseClick(qt->viewport(), Qt::LeftButton, {}, QPoint(r.left + 3, r.top + 2));
  EXPECT_EQ(list.GetSelectedCount(), 2);
  std::vector<int> selected;
  list.GetSelectedItems(selected);
  // The items were clicked as 3 and then 0, and the selection comes back ascending.
  EXPECT_EQ(selected, (std::vector<int>{0, 3}));
  EXPECT_EQ(list.GetCurrentSelection(), 0);
  // Returns the 4 entries that are left.
  EXPECT_EQ(list.DeleteString(0), 4);
  list.ResetContent();
  EXPECT_EQ(list.GetCount(), 0);
  // With no entries there is no current selection, and the wrapper throws instead of returning -1.
  EXPECT_THROW(list.GetCurrentSelection(), WindowClassError);

  // Scrolling by whole entries: the top index is an entry.
  CListBox cells(item(12));
  // Forty entries, indices 0 to 39, more than the list shows at once, so it can scroll.
  for (int i = 1; i <= 40; ++i) cells.AddString("A" + std::to_string(i));
  EXPECT_EQ(cells.GetTopIndex(), 0);
  cells.SetTopIndex(10);
  EXPECT_EQ(cells.GetTopIndex(), 10);
  // 40 is one past the last entry.
  EXPECT_THROW(cells.SetTopIndex(40), WindowClassError);
  // A single-selection list has no selected count.
  EXPECT_THROW(cells.GetSelectedCount(), WindowClassError);
  cells.SetCurrentSelection(4);
  EXPECT_EQ(cells.GetCurrentSelection(), 4);
  cells.SetCurrentSelection(-1);
  // After -1 clears it, the selection cannot be read back, so the getter throws.
  EXPECT_THROW(cells.GetCurrentSelection(), WindowClassError);
  // Saves a picture of the dialog in this state.
  EXPECT_TRUE(kn::ui::save_png(dialog.get(), kn::test::png_path("wrappers")));
}

TEST_F(Wrappers, GeometryStyleAndScrollInformation) {
  WindowClass list(item(11));
  // MoveWindow takes left, top, right and bottom, so {10, 20, 110, 220} becomes a 100 by 200
  // geometry at (10, 20).
  list.MoveWindow({10, 20, 110, 220});
  EXPECT_EQ(item(11)->geometry(), QRect(10, 20, 100, 200));
  RECT client;
  list.GetClientRect(client);
  EXPECT_EQ(client.left, 0);
  EXPECT_LT(client.right, 100);  // inside the border and the scroll bar
  // The client area's corner in the dialog's coordinates lies inside the list's frame.
  RECT mapped{0, 0, 1, 1};
  list.MapWindowPoints(dialog.get(), mapped);
  // The list's frame starts at x 10, so a client corner between 11 and 14 means a thin border was
  // skipped.
  EXPECT_GT(mapped.left, 10);
  EXPECT_LT(mapped.left, 15);
  RECT screen, dialog_screen;
  list.GetWindowRect(screen);
  WindowClass(dialog.get()).GetWindowRect(dialog_screen);
  // Window rectangles are in screen coordinates, so only their difference from the dialog's
  // rectangle is fixed.
  EXPECT_EQ(screen.left - dialog_screen.left, 10);
  EXPECT_EQ(screen.bottom - screen.top, 200);
  // The style reports the template's LBS_SORT and the visible state of the shown dialog.
  EXPECT_EQ(list.GetWindowLong(GWL_STYLE) & (LBS_SORT | WS_VISIBLE), LBS_SORT | WS_VISIBLE);
  // An index the wrapper does not support throws.
  EXPECT_THROW(list.GetWindowLong(-21), WindowClassError);
  list.BringWindowToTop();
  // BringWindowToTop raises the list, which Qt shows by moving it to the end of the dialog's
  // children.
  EXPECT_EQ(dialog->children().back(), item(11));

  auto* bar = qobject_cast<QScrollBar*>(item(15));
  bar->setRange(0, 90);
  bar->setPageStep(10);
  bar->setValue(35);
  // Every field starts at -1, so the fields the call leaves untouched show up.
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, -1, -1, 0, -1, -1};
  CScrollBar(item(15)).GetScrollInfo(info);
  EXPECT_EQ(info.nMin, 0);
  // A range of 0 to 90 with a page of 10 gives 90 + 10 - 1 = 99.
  EXPECT_EQ(info.nMax, 99);  // the document: positions plus one page
  EXPECT_EQ(info.nPage, 10u);
  EXPECT_EQ(info.nPos, 35);
  SCROLLINFO pos_only{sizeof(SCROLLINFO), SIF_POS, -1, -1, 0, -1, -1};
  // SIF_POS asks for the position only.
  CScrollBar(item(15)).GetScrollInfo(pos_only);
  EXPECT_EQ(pos_only.nPos, 35);
  EXPECT_EQ(pos_only.nMax, -1);  // fields not asked for stay as they were
}
}  // namespace
