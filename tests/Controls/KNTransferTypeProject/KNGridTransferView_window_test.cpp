// The grid view as a person uses it: its window hosted in a parent, driven by clicks and keys on
// Qt's offscreen platform, with its message boxes recorded and answered by the test.
#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Controls/KNTransferTypeProject/dialog_ids.h"
#include "Controls/KNTransferTypeProject/KNExcelDataTransferType.h"
#include "Controls/KNTransferTypeProject/KNGridTransferView.h"
#include "platform/automation/text.h"
#include "platform/com/stream.h"
#include "platform/ui/dialog.h"
#include "tests/Controls/KNTransferTypeProject/fake_workbook.h"
#include "tests/Controls/KNTransferTypeProject/grid_view_bytes.h"
#include "tests/Controls/KNTransferTypeProject/recording_sink.h"
#include "tests/support/case_table.h"
#include "tests/Controls/KNTransferTypeProject/transfer_test_util.h"
#include "tests/platform/ui/ui_test_util.h"

namespace {
using kn::transfer::CKNExcelDataTransferType;
using kn::transfer::CKNGridTransferView;
using ::testing::ElementsAre;

// The list's texts from top to bottom.
std::vector<std::string> texts(QListWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
  return out;
}

// The adapter is set and the sink connected before the window is created. The host is sized to the
// window and shown, and SetUp waits for it to be exposed so that clicks land on laid-out widgets.
class GridViewWindow : public kn::test::UiTest {
 protected:
  void SetUp() override {
    view = kn::make_self<CKNGridTransferView>();
    adapter = kn::make<CKNExcelDataTransferType>();
    ASSERT_EQ(adapter->put_ApplicationAPIModel(book.object().get()), S_OK);
    ASSERT_EQ(view->put_KNApplicationDataTransferType(adapter.get()), S_OK);
    kn::com_ptr<IKNRawDataEventSink> relay;
    ASSERT_EQ(view->get_KNRawDataEventSink(relay.put()), S_OK);
    kn::test::connect_sink(relay.get(), &events, "n");
    host = std::make_unique<QWidget>();
    // The window is created as a child of host, and face receives it.
    ASSERT_EQ(view->CreateInPlaceWindow(host.get(), &face), S_OK);
    ASSERT_NE(face, nullptr);
    host->resize(face->size());
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  }
  // The view goes first and takes its window with it while the parent still exists; the host is
  // deleted after.
  void TearDown() override {
    view.reset();
    host.reset();
  }

  // Finds a child by dialog id. qobject_cast gives null if it is not of the requested widget type.
  template <class W = QWidget>
  W* item(int id) {
    return qobject_cast<W*>(kn::ui::find_item(face, id));
  }
  QListWidget* list(int id) { return item<QListWidget>(id); }
  QPlainTextEdit* editor() { return item<QPlainTextEdit>(IDC_CELL_EDITOR); }
  void offer(std::initializer_list<const char16_t*> names) {
    auto a = kn::test::strings_of(names);
    SAFEARRAY* p = a.get();
    ASSERT_EQ(view->AvailableDataHandles(&p), S_OK);
  }
  // Scrolls the entry into view first, because the rect of an entry outside the viewport gives a
  // point the click would miss. Records a failure if no entry has the text.
  void click_entry(int list_id, const std::string& text) {
    QListWidget* l = list(list_id);
    for (int i = 0; i < l->count(); ++i)
      if (l->item(i)->text().toStdString() == text) {
        l->scrollToItem(l->item(i));
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {},
                          l->visualItemRect(l->item(i)).center());
        return;
      }
    ADD_FAILURE() << "no entry " << text;
  }
  // Clicking an entry in the cell list opens the cell editor over it.
  void click_cell(int row) {
    QListWidget* l = list(IDC_CELLS);
    l->scrollToItem(l->item(row));
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, l->visualItemRect(l->item(row)).center());
  }
  void press(int button_id) { QTest::mouseClick(item<QPushButton>(button_id), Qt::LeftButton); }
  // Types a cell into the open editor over what it holds and presses Enter.
  void type_cell(const std::string& text) {
    ASSERT_TRUE(editor()->isVisible());
    editor()->selectAll();
    QTest::keyClicks(editor(), QString::fromStdString(text));
    QTest::keyClick(editor(), Qt::Key_Return);
  }
  VARIANT_BOOL validate(LONG numPoints, VARIANT hard = kn::test::omitted()) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Validate itself must succeed; only ok carries the verdict.
    EXPECT_EQ(view->Validate(numPoints, hard, &ok), S_OK);
    return ok;
  }

  kn::test::fake_workbook book;
  kn::com_ptr<IKNGridApplicationDataTransferType> adapter;
  kn::com_ptr<CKNGridTransferView> view;
  std::unique_ptr<QWidget> host;
  QWidget* face = nullptr;
  std::vector<std::string> events;
};

// CHOOSE stays disabled until something is available and selected. The available list is sorted,
// so B,A shows as A,B.
TEST_F(GridViewWindow, HandlesMovedOneByOneGetCellsInTheOrderMoved) {
  EXPECT_FALSE(item<QPushButton>(IDC_CHOOSE)->isEnabled());
  offer({u"B", u"A"});
  EXPECT_THAT(texts(list(IDC_AVAILABLE)), ElementsAre("A", "B"));
  EXPECT_TRUE(item<QPushButton>(IDC_CHOOSE)->isEnabled());
  EXPECT_FALSE(item<QPushButton>(IDC_UNCHOOSE)->isEnabled());
  click_entry(IDC_AVAILABLE, "B");
  press(IDC_CHOOSE);
  click_entry(IDC_AVAILABLE, "A");
  press(IDC_CHOOSE);
  EXPECT_THAT(texts(list(IDC_CHOSEN)), ElementsAre("A", "B"));
  // The chosen list is sorted by name, but each cell keeps the column handed out when its handle
  // moved. B moved first and got A1, and A got B1.
  EXPECT_THAT(texts(list(IDC_CELLS)), ElementsAre("B1", "A1"));
  EXPECT_TRUE(texts(list(IDC_AVAILABLE)).empty());
  EXPECT_THAT(events, ElementsAre("n:1", "n:2"));
  EXPECT_FALSE(item<QPushButton>(IDC_CHOOSE)->isEnabled());
  EXPECT_FALSE(item<QPushButton>(IDC_CHOOSE_ALL)->isEnabled());
  EXPECT_TRUE(item<QPushButton>(IDC_UNCHOOSE_ALL)->isEnabled());

  // "<" with A selected: B keeps A1 and leads, so A comes back at B1.
  click_entry(IDC_CHOSEN, "A");
  // Unchoosing A leaves B at A1. The next free cell after A1 is B1, so A gets B1 again when it
  // returns.
  press(IDC_UNCHOOSE);
  EXPECT_THAT(texts(list(IDC_CHOSEN)), ElementsAre("B"));
  EXPECT_THAT(texts(list(IDC_AVAILABLE)), ElementsAre("A"));
  press(IDC_CHOOSE_ALL);
  EXPECT_THAT(texts(list(IDC_CELLS)), ElementsAre("B1", "A1"));
  // "<<" starts again at A1.
  press(IDC_UNCHOOSE_ALL);
  // "<<" returns every handle, disables "<", and restarts cell numbering. Choosing all in list
  // order then gives A1 and B1.
  EXPECT_THAT(texts(list(IDC_AVAILABLE)), ElementsAre("A", "B"));
  EXPECT_FALSE(item<QPushButton>(IDC_UNCHOOSE)->isEnabled());
  press(IDC_CHOOSE_ALL);
  EXPECT_THAT(texts(list(IDC_CELLS)), ElementsAre("A1", "B1"));
  // One count per move: 1 and 2 for the two single moves, 1 after "<", 2 after ">>", 0 after "<<",
  // and 2 after ">>" again.
  EXPECT_THAT(events, ElementsAre("n:1", "n:2", "n:1", "n:2", "n:0", "n:2"));
}

TEST_F(GridViewWindow, AnEnteredCellIsUpperCasedAndEnterMovesToTheNextEntry) {
  offer({u"A", u"B", u"C"});
  click_entry(IDC_AVAILABLE, "A");
  click_entry(IDC_AVAILABLE, "B");
  press(IDC_CHOOSE);
  click_cell(1);
  ASSERT_TRUE(editor()->isVisible());
  // The editor opens with the entry's cell selected, so typing replaces it.
  EXPECT_EQ(editor()->textCursor().selectedText().toStdString(), "B1");
  type_cell("d5");
  // d5 is stored upper-cased as D5, replacing B1.
  EXPECT_THAT(texts(list(IDC_CELLS)), ElementsAre("A1", "D5"));
  // Enter on the last entry wraps to the first.
  ASSERT_TRUE(editor()->isVisible());
  // Enter on the last entry moves the editor back to the first, A1.
  EXPECT_EQ(editor()->toPlainText().toStdString(), "A1");
  // Losing the focus ends the edit as well.
  list(IDC_AVAILABLE)->setFocus();
  QApplication::processEvents();
  EXPECT_FALSE(editor()->isVisible());
  press(IDC_CHOOSE_ALL);
  // C lands at E5, one column to the right of D5 on the same row.
  EXPECT_THAT(texts(list(IDC_CELLS)), ElementsAre("A1", "D5", "E5"));
  EXPECT_EQ(view->IsDirty(), S_OK);
}

TEST_F(GridViewWindow, ARefusedCellKeepsTheEditorOpenAndASecondFocusLossIsIgnored) {
  offer({u"A"});
  press(IDC_CHOOSE_ALL);
  click_cell(0);
  // The responder stands in for the real message box. It records each request, then sends a
  // focus-out to the editor as a real box would, and answers OK.
  kn::test::recorded_boxes boxes;
  // The box takes the focus from the editor while it is up, as a real box does.
  auto* ed = editor();
  kn::ui::set_message_box_responder([&](const kn::ui::message_box_request& box) {
    boxes.boxes.push_back(box);
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(ed, &out);
    return IDOK;
  });
  type_cell("A1:B2");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // The box quotes the refused text, has no caption and is owned by the view's window.
  EXPECT_EQ(boxes.boxes[0].text, "\"A1:B2\" is not a valid cell specification");
  EXPECT_EQ(boxes.boxes[0].caption, "");
  EXPECT_EQ(boxes.boxes[0].type, MB_OK);
  EXPECT_TRUE(boxes.boxes[0].owner == HWND(face));
  // The focus loss sent while the box was up does not end the edit or raise a second box. The
  // editor stays open holding the refused text, and the cell is unchanged.
  EXPECT_TRUE(editor()->isVisible());
  EXPECT_EQ(editor()->toPlainText().toStdString(), "A1:B2");
  EXPECT_THAT(texts(list(IDC_CELLS)), ElementsAre("A1"));

  // Validate ends the edit first; a refused cell stops it.
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(view->Validate(1, kn::test::omitted(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  // Validate ends the open edit first. The same refused text raises a second box, and Validate
  // reports FALSE while still returning S_OK.
  EXPECT_EQ(boxes.boxes.size(), 2u);
  type_cell("c3");
  EXPECT_THAT(texts(list(IDC_CELLS)), ElementsAre("C3"));
}

TEST_F(GridViewWindow, CellTextsOfEveryFormAreCheckedByTheSpreadsheet) {
  offer({u"A"});
  press(IDC_CHOOSE_ALL);
  // Text put into the editor as a paste would; Enter then ends the edit. Accepted texts are
  // stored in upper case, refused ones leave the editor open with one box.
  const kn::test::table<std::string, std::string> rows = {
      {__LINE__, "b7", "B7"},
      {__LINE__, "iv65536", "IV65536"},
      {__LINE__, "B\n7", "B7"},  // two lines: the second is the rest of the first
      {__LINE__, "", ""},
      {__LINE__, "A0", ""},
      {__LINE__, "IW1", ""},
      {__LINE__, "A65537", ""},
      {__LINE__, "7B", ""},
      {__LINE__, "A1:B2", ""},
      {__LINE__, " A1", ""},
      {__LINE__,
       "\xC3\xA4"
       "1",
       ""},
      {__LINE__, std::string(300, 'A') + "1", ""},
  };
  kn::test::for_each_row(rows, [&](const std::string& text, const std::string& stored) {
    kn::test::recorded_boxes boxes;
    // A refusal leaves the editor open, so it is reopened only after an accepted row has closed
    // it.
    if (!editor()->isVisible()) click_cell(0);
    ASSERT_TRUE(editor()->isVisible());
    editor()->setPlainText(QString::fromStdString(text));
    QTest::keyClick(editor(), Qt::Key_Return);
    if (stored.empty()) {
      ASSERT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(boxes.boxes[0].text,
                "\"" + kn::to_utf8(kn::to_utf16(text)) + "\" is not a valid cell specification");
      EXPECT_TRUE(editor()->isVisible());
    } else {
      EXPECT_TRUE(boxes.boxes.empty());
      EXPECT_THAT(texts(list(IDC_CELLS)), ElementsAre(stored));
    }
  });
}

TEST_F(GridViewWindow, ValidateReportsValuesPastTheLastRowAndBlocksThatShareARow) {
  offer({u"A", u"B"});
  click_entry(IDC_AVAILABLE, "A");
  press(IDC_CHOOSE);
  {
    kn::test::recorded_boxes boxes;
    // A at A1 holds its label on row 1 and 65535 values on rows 2..65536, which fits. 65536 values
    // would need row 65537.
    EXPECT_EQ(validate(65535), VARIANT_TRUE);  // ends on row 65536
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(validate(65536), VARIANT_FALSE);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              "Label: A starting at cell A1 will exceed the maximum allowable rows: 65536");
    EXPECT_EQ(boxes.boxes[0].caption, "Error");
    EXPECT_EQ(boxes.boxes[0].type, MB_OK);
  }
  press(IDC_CHOOSE_ALL);  // B at B1: another column, never compared
  {
    kn::test::recorded_boxes boxes;
    // A and B sit in different columns, so their rows are never compared.
    EXPECT_EQ(validate(100), VARIANT_TRUE);
    EXPECT_TRUE(boxes.boxes.empty());
  }
  click_cell(1);
  type_cell("A101");
  {
    // The listed answers are given in order: OK to the first box and Cancel to the second.
    kn::test::recorded_boxes boxes({IDOK, IDCANCEL});
    // With B moved to A101, A's 100 values fill A2..A101 and collide with B's label. Answering OK
    // lets Validate pass.
    EXPECT_EQ(validate(100, kn::test::flag(false)), VARIANT_TRUE);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              "'B' and 'A' data overlap, portions of the data transferred will be "
              "overwritten.\n Continue?");
    EXPECT_EQ(boxes.boxes[0].type, MB_OKCANCEL);
    EXPECT_EQ(validate(100, kn::test::flag(false)), VARIANT_FALSE);  // Cancel
  }
  // Validate has closed the editor.
  EXPECT_FALSE(editor()->isVisible());
  click_cell(1);
  type_cell("A102");
  kn::test::recorded_boxes boxes;
  // At A102, B starts just below A's last value at A101, so nothing overlaps and no box appears.
  EXPECT_EQ(validate(100), VARIANT_TRUE);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(GridViewWindow, StoredChoicesShowWhenTheirHandlesComeAndTheSheetChoiceIsStored) {
  auto stream = kn::make_memory_stream(kn::test::bytes(kn::test::grid_two_handles));
  ASSERT_EQ(view->Load(stream.get()), S_OK);
  // Loaded choices show only once their handles are offered.
  EXPECT_TRUE(texts(list(IDC_CHOSEN)).empty());
  offer({u"A", u"B", u"<Data Info>"});
  EXPECT_THAT(texts(list(IDC_CHOSEN)), ElementsAre("A", "B"));
  EXPECT_THAT(texts(list(IDC_CELLS)), ElementsAre("A1", "B1"));
  EXPECT_THAT(texts(list(IDC_AVAILABLE)), ElementsAre("<Data Info>"));
  EXPECT_THAT(events, ElementsAre("n:2"));
  EXPECT_TRUE(item<QRadioButton>(IDC_CURRENT_SHEET)->isChecked());
  // The radio label shows the adapter's active sheet name.
  EXPECT_EQ(item<QRadioButton>(IDC_CURRENT_SHEET)->text().toStdString(),
            "Use Currently Active Worksheet(Sheet1)");
  kn::test::fake_workbook two(2);
  two.set_active(1);
  auto other = kn::make<CKNExcelDataTransferType>();
  ASSERT_EQ(other->put_ApplicationAPIModel(two.object().get()), S_OK);
  ASSERT_EQ(view->put_KNApplicationDataTransferType(other.get()), S_OK);
  // Setting another adapter refreshes the label from that adapter's workbook, where the second
  // sheet is active.
  EXPECT_EQ(item<QRadioButton>(IDC_CURRENT_SHEET)->text().toStdString(),
            "Use Currently Active Worksheet(Sheet2)");
  ASSERT_EQ(view->put_KNApplicationDataTransferType(adapter.get()), S_OK);

  // Changing adapters does not dirty the view; only the sheet choice below does.
  EXPECT_EQ(view->IsDirty(), S_FALSE);
  item<QRadioButton>(IDC_CURRENT_SHEET)->setFocus();
  QTest::keyClick(item<QRadioButton>(IDC_CURRENT_SHEET),
                  Qt::Key_Down);  // the arrow keys choose too
  EXPECT_TRUE(item<QRadioButton>(IDC_NEW_SHEET)->isChecked());
  EXPECT_EQ(view->IsDirty(), S_OK);
  QTest::mouseClick(item<QRadioButton>(IDC_CURRENT_SHEET), Qt::LeftButton);
  EXPECT_TRUE(item<QRadioButton>(IDC_CURRENT_SHEET)->isChecked());
  QTest::mouseClick(item<QRadioButton>(IDC_NEW_SHEET), Qt::LeftButton);
  EXPECT_FALSE(item<QRadioButton>(IDC_CURRENT_SHEET)->isChecked());
  auto out = kn::make_memory_stream();
  ASSERT_EQ(view->Save(out.get(), TRUE), S_OK);
  auto saved = kn::stream_bytes(out.get());
  // Ten bytes at offset 48 of the saved stream hold the sheet choice in the grid_two_handles
  // layout. They are compared with the new-sheet encoding.
  const std::string mode(saved.begin() + 48, saved.begin() + 58);
  EXPECT_EQ(mode, kn::test::lit("\x08\x00\x00\x00N\x00"
                                "e\x00w\x00"));
  // The first header of the transfer goes to a new worksheet.
  ASSERT_EQ(validate(0), VARIANT_TRUE);
  kn::bstr a(u"A");
  auto values = kn::test::vector_of<double>(VT_R8, {});
  VARIANT v = kn::test::lend(values);
  // The first put_Data after Validate adds a sheet before the active Sheet1, even for an empty
  // array.
  EXPECT_EQ(view->put_Data(a.get(), kn::test::omitted(), &v), S_OK);
  EXPECT_THAT(book.sheet_names(), ElementsAre("Sheet2", "Sheet1"));

  // ResetContent empties the chosen and cell lists, returns the radio to the current sheet and
  // disables ">>".
  ASSERT_EQ(view->ResetContent(), S_OK);
  EXPECT_TRUE(texts(list(IDC_CHOSEN)).empty());
  EXPECT_TRUE(texts(list(IDC_CELLS)).empty());
  EXPECT_TRUE(item<QRadioButton>(IDC_CURRENT_SHEET)->isChecked());
  EXPECT_FALSE(item<QPushButton>(IDC_CHOOSE_ALL)->isEnabled());
}

TEST_F(GridViewWindow, TheToCellListScrollsWithTheFromListAndTheLayoutFollowsTheSize) {
  std::vector<std::u16string> names;
  // Sixty labels, L100 to L159, so that the lists need to scroll.
  for (int i = 0; i < 60; ++i) names.push_back(u"L" + kn::to_utf16(std::to_string(100 + i)));
  auto a = kn::safearray(SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size())));
  for (std::size_t i = 0; i < names.size(); ++i)
    static_cast<BSTR*>(a.get()->pvData)[i] = SysAllocString(names[i].c_str());
  SAFEARRAY* p = a.get();
  ASSERT_EQ(view->AvailableDataHandles(&p), S_OK);
  press(IDC_CHOOSE_ALL);
  QListWidget* from = list(IDC_CHOSEN);
  QListWidget* cells = list(IDC_CELLS);
  QApplication::processEvents();  // the lists lay out their new entries
  cells->verticalScrollBar()->setValue(cells->verticalScrollBar()->maximum());
  QApplication::processEvents();
  EXPECT_GT(cells->verticalScrollBar()->value(), 0);
  // indexAt(1,1) gives each list's top visible row. Scrolling the cell list to its end moves the
  // chosen list to the same row.
  EXPECT_EQ(from->indexAt(QPoint(1, 1)).row(), cells->indexAt(QPoint(1, 1)).row());
  from->verticalScrollBar()->setValue(3);
  // Scrolling the chosen list moves the cell list with it.
  EXPECT_EQ(cells->indexAt(QPoint(1, 1)).row(), 3);
  EXPECT_EQ(from->indexAt(QPoint(1, 1)).row(), 3);

  host->resize(600, 400);
  face->resize(600, 400);
  QApplication::processEvents();
  QListWidget* available = list(IDC_AVAILABLE);
  const int w = item<QPushButton>(IDC_CHOOSE)->width();
  // Each list takes two fifths of the width left after the button column and 15 pixels of margins.
  // For example, w = 75 gives (600 − 75 − 15) × 2 / 5 = 204.
  const int d = ((600 - w - 15) * 2) / 5;
  EXPECT_EQ(available->geometry().left(), 5);
  EXPECT_EQ(available->width(), d);
  EXPECT_EQ(from->x(), 15 + d + w);
  EXPECT_EQ(cells->x(), 15 + 2 * d + w);
  // A right margin of 5 puts the last pixel of the cell list at 594.
  EXPECT_EQ(cells->geometry().right(), 600 - 5 - 1);
  EXPECT_EQ(from->y(), cells->y());
  EXPECT_EQ(from->height(), cells->height());
  // The space left below the lists is the remainder of (400 − top) divided by the editor height,
  // so the list height is a whole number of editor rows. For example, a top of 50 and an editor
  // height of 20 give 340.
  EXPECT_EQ((400 - from->y()) % editor()->height(), 400 - from->geometry().bottom() - 1);
  // The column headings line up with their lists.
  EXPECT_EQ(item<QWidget>(IDC_FROM)->x(), from->x());
  EXPECT_EQ(item<QWidget>(IDC_TO_CELL)->x(), cells->x());
  EXPECT_EQ(item<QPushButton>(IDC_UNCHOOSE_ALL)->geometry().bottom(), from->geometry().bottom());
  EXPECT_TRUE(kn::ui::save_png(face, kn::test::png_path("grid_view_resized")));
}

TEST_F(GridViewWindow, APictureOfTheViewIsWritten) {
  ASSERT_EQ(view->put_DataHandleHeader(kn::bstr(u"Labels").get()), S_OK);
  offer({u"ADDR", u"DATA", u"<Data Info>", u"STAT", u"CLK"});
  click_entry(IDC_AVAILABLE, "ADDR");
  click_entry(IDC_AVAILABLE, "DATA");
  press(IDC_CHOOSE);
  // Painted with the button-face colour before the picture is saved.
  ASSERT_EQ(view->SetAmbientBackColor(kn::ui::button_face().rgb()), S_OK);
  EXPECT_TRUE(kn::ui::save_png(face, kn::test::png_path("grid_view")));
}

TEST_F(GridViewWindow, TheWindowGoesWithTheViewAndTheViewOutlivesItsHost) {
  QPointer<QWidget> window(face);
  // Deleting the parent deletes the window.
  host.reset();  // the parent takes the window with it
  EXPECT_TRUE(window.isNull());
  // The non-null starting value shows that GetInPlaceWindow writes null when there is no window.
  QWidget* none = reinterpret_cast<QWidget*>(1);
  ASSERT_EQ(view->GetInPlaceWindow(&none), S_OK);
  EXPECT_EQ(none, nullptr);
  // Without a window the offer still updates the stored state.
  offer({u"A"});  // no window: the state alone
  EXPECT_THAT(kn::to_utf8(view->state().available().at(0)), "A");
  // A colour given while there is no window paints the next one.
  const QRgb colour = qRgb(10, 200, 30);
  ASSERT_EQ(view->SetAmbientBackColor(colour), S_OK);

  QWidget other;
  QWidget* again = nullptr;
  ASSERT_EQ(view->CreateInPlaceWindow(&other, &again), S_OK);
  QPointer<QWidget> second(again);
  EXPECT_THAT(texts(qobject_cast<QListWidget*>(kn::ui::find_item(again, IDC_AVAILABLE))),
              ElementsAre("A"));
  // The next window fills its background with the colour given while there was no window.
  EXPECT_TRUE(again->autoFillBackground());
  EXPECT_EQ(again->palette().color(QPalette::Window), QColor::fromRgb(colour));
  // Releasing the last reference to the view deletes the window it created.
  view.reset();  // the view takes its window with it
  EXPECT_TRUE(second.isNull());
}
}  // namespace
