// The Get Data dialog as a person uses it: the real widgets on Qt's offscreen platform, the broker
// and the grid view hosted by class, a workbook of KNSpreadsheet.Application as destination, and
// as source the stand-in instrument run as a process or a Rapid Block file.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "Controls/KNTransferTypeProject/dialog_ids.h"
#include "Controls/KNLumenDataCtl/GetDataDlg.h"
#include "Controls/KNLumenDataCtl/dialog_ids.h"
#include "Controls/KNLumenDataCtl/TransferProgressDlg.h"
#include "platform/com/invoke.h"
#include "platform/com/server.h"
#include "platform/ui/dialog.h"
#include "tests/Controls/KNLumenDataCtl/counting_set.h"
#include "tests/support/case_table.h"
#include "tests/support/instrument_process.h"
#include "tests/support/scoped.h"
#include "tests/platform/ui/ui_test_util.h"

namespace {
using kn::lumen::CGetDataDlg;
using kn::lumen::CTransferProgressDlg;
using testing::HasSubstr;

// Each test gets a spreadsheet application made from its ProgID, with a new workbook as the
// dialog's container. TearDown closes the workbook with try_invoke, so a close that fails does not
// mask the test's own result.
class get_data_window : public kn::test::UiTest {
 protected:
  void SetUp() override {
    // read_back saves the workbook under this directory, so it must exist before any test runs.
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    app_ = kn::create_instance<IDispatch>(kn::clsid_from_progid("KNSpreadsheet.Application"));
    auto books = kn::object_of(kn::get(app_.get(), "Workbooks"));
    book_ = kn::object_of(kn::call(books.get(), "Add"));
    dlg_.SetContainer(book_.get());
  }
  void TearDown() override {
    if (book_) kn::try_invoke(book_.get(), "Close", DISPATCH_METHOD, {});
  }

  // Shows the dialog and runs act once it is up; a dialog still open afterwards is cancelled.
  int show(std::function<void()> act) {
    // singleShot(0) queues act to run once DoModal's event loop is running, when the dialog is the
    // active modal widget. If no modal widget is found, act is skipped. If act leaves the dialog
    // open, Cancel is pressed so that DoModal returns.
    QTimer::singleShot(0, [this, act] {
      dialog_ = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog_) return;
      act();
      if (dialog_ && dialog_->isVisible()) press(IDCANCEL);
    });
    const int result = dlg_.DoModal(nullptr);
    // Reset so that item() and text() outside a shown dialog cannot reach a dialog that has
    // closed.
    dialog_ = nullptr;
    return result;
  }

  template <class W = QWidget>
  W* item(int id) {
    // find_item looks the widget up by its dialog id. A missing or wrongly typed widget is
    // recorded as a failure and returned as null.
    W* w = qobject_cast<W*>(kn::ui::find_item(dialog_, id));
    EXPECT_NE(w, nullptr) << "no item " << id;
    return w;
  }
  std::string text(int id) { return kn::ui::window_text(item(id)); }
  void press(int id) { QTest::mouseClick(item<QPushButton>(id), Qt::LeftButton); }
  // Clears the edit and then types one key at a time, so each character goes through the edit's
  // checks as a user's typing would. This is why "-" alone raises no box in the edit test.
  void type(int id, const std::string& text) {
    auto* edit = item<QLineEdit>(id);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, QString::fromStdString(text));
  }
  // Chooses the labels in the grid view: each clicked in the available list, then ">".
  void choose(std::initializer_list<const char*> labels) {
    // Scrolls each label into view before clicking the centre of its row, so the click lands on
    // it. The ASSERT needs exactly one exact match, and on failure it leaves choose without
    // pressing ">".
    auto* list = item<QListWidget>(IDC_AVAILABLE);
    for (const char* label : labels) {
      auto found = list->findItems(QString::fromUtf8(label), Qt::MatchExactly);
      ASSERT_EQ(found.size(), 1) << label;
      list->scrollToItem(found[0]);
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                        list->visualItemRect(found[0]).center());
      press(IDC_CHOOSE);
    }
  }
  // Types a new cell for the row'th chosen handle.
  void set_cell(int row, const std::string& cell) {
    // Clicking the row opens the cell editor. select-all followed by typing replaces the old cell,
    // and Return commits the new one.
    auto* cells = item<QListWidget>(IDC_CELLS);
    QTest::mouseClick(cells->viewport(), Qt::LeftButton, {},
                      cells->visualItemRect(cells->item(row)).center());
    auto* editor = item<QPlainTextEdit>(IDC_CELL_EDITOR);
    ASSERT_TRUE(editor->isVisible());
    editor->selectAll();
    QTest::keyClicks(editor, QString::fromStdString(cell));
    QTest::keyClick(editor, Qt::Key_Return);
  }
  // Each recorded message box becomes "caption: text", which is the form the expectations compare
  // against.
  std::vector<std::string> box_texts() const {
    std::vector<std::string> out;
    for (const auto& b : boxes_.boxes) out.push_back(b.caption + ": " + b.text);
    return out;
  }
  // The saved workbook read back by openpyxl: one line per cell asked for, "cell=value".
  std::string read_back(const std::vector<std::string>& cells) {
    // Saves the workbook as out.xlsx and writes a Python script that loads it with openpyxl and
    // prints "cell=value" for each cell. An empty cell prints None. The script output is returned,
    // so python3 with openpyxl must be installed.
    const auto path = (dir_ / "out.xlsx").string();
    kn::call(book_.get(), "SaveAs", path);
    std::string script = "import openpyxl\nws = openpyxl.load_workbook('" + path + "').active\n";
    for (const auto& c : cells) script += "print('" + c + "=' + str(ws['" + c + "'].value))\n";
    const auto file = dir_ / "read.py";
    std::ofstream(file) << script;
    std::string out;
    kn::test::run_program("/usr/bin/python3", {file.string()}, &out);
    return out;
  }

  kn::test::scoped_temp_dir temp_{false, "kn-getdata-"};
  std::filesystem::path dir_;
  kn::com_ptr<IDispatch> app_, book_;
  CGetDataDlg dlg_;
  QDialog* dialog_ = nullptr;
  kn::test::recorded_boxes boxes_;
};

// ---- from a Rapid Block file ------------------------------------------------------------------

class FileGetData : public get_data_window {
 protected:
  // Writes a counting set with the given S and T to set.rbk, opens it, and gives it to the dialog.
  // The file object is a member, so it stays open while the dialog uses it.
  void open(std::int32_t s, std::int32_t t) {
    path_ = (dir_ / "set.rbk").string();
    kn::test::write_counting_set(path_, s, t);
    file_.open(path_);
    dlg_.SetFile(&file_);
  }
  std::string path_;
  kn::rapid_block_file file_;
};

TEST_F(FileGetData, RangeSetUpFromTheDataSet) {
  // S, T; count, start edit, lower and upper label, first row on the scroll bar.
  const kn::test::table<int, int, std::string, std::string, std::string, std::string, int> rows = {
      {__LINE__, 20000, 8000, "10000", "-5001", "-8000", "11999", 2999},
      {__LINE__, 100, 0, "100", "0", "0", "99", 0},
      {__LINE__, 100, -3, "100", "3", "3", "102", 0},
  };
  // The rows show the acquired range running from -T to S-T-1: S = 20000 and T = 8000 give
  // -8000..11999, and S = 100 and T = -3 give 3..102. The scroll bar value is the start minus the
  // lower bound, for example -5001 - (-8000) = 2999.
  kn::test::for_each_row(rows, [&](int s, int t, const std::string& count, const std::string& start,
                                   const std::string& lower, const std::string& upper, int row) {
    open(s, t);
    show([&] {
      EXPECT_EQ(text(IDC_COUNT), count);
      EXPECT_EQ(text(IDC_START), start);
      EXPECT_EQ(text(IDC_LOWER), lower);
      EXPECT_EQ(text(IDC_UPPER), upper);
      EXPECT_EQ(item<QScrollBar>(IDC_RANGE)->value(), row);
      EXPECT_EQ(text(IDC_SOURCE), "Set");
      // Only the first row checks where the trigger marker sits. 8000 of 20000 samples is two
      // fifths of the bar's width, within 3 pixels. That row also saves a picture of the dialog.
      if (s == 20000) {
        // The marker sits over the trigger: 8000 / 20000 of the scroll bar's width along.
        auto* bar = item<QScrollBar>(IDC_RANGE);
        // The marker's centre is measured from the scroll bar's left edge, so the dialog's layout
        // offset does not matter.
        auto* marker = item<QLabel>(IDC_TRIGGER_TEXT);
        EXPECT_TRUE(marker->isVisibleTo(dialog_));
        const int centre = marker->geometry().center().x() - bar->x();
        EXPECT_NEAR(centre, bar->width() * 2 / 5, 3);
        EXPECT_TRUE(kn::ui::save_png(dialog_, kn::test::png_path("get_data_file")));
      }
    });
  });
  // None of the three rows may raise a message box.
  EXPECT_TRUE(boxes_.boxes.empty()) << testing::PrintToString(box_texts());
}

TEST_F(FileGetData, EditsCheckWhatIsTyped) {
  open(100, 10);
  show([&] {
    // A sign being typed is let be; a text that is no number is told.
    type(IDC_START, "-");
    // open(100, 10) gives the range -10..89, which the warnings below quote. A lone "-" is taken
    // as a sign still being typed, so no box appears.
    EXPECT_TRUE(boxes_.boxes.empty());
    type(IDC_START, "12a");
    EXPECT_THAT(box_texts(),
                testing::Contains("Get Data Error: Please enter a valid sample number"));
    boxes_.boxes.clear();

    // A start of 0 and a count of 95 ask for 0..94, which goes past 89. The warning says 90
    // samples (0..89) are available and takes the scroll bar's place.
    type(IDC_START, "0");
    type(IDC_COUNT, "95");
    auto* warning = item<QPlainTextEdit>(IDC_WARNING);
    EXPECT_TRUE(warning->isVisibleTo(dialog_));
    EXPECT_FALSE(item(IDC_RANGE)->isVisibleTo(dialog_));
    EXPECT_EQ(warning->toPlainText().toStdString(),
              "Warning! Requested sample range 0..94 exceeds the acquired sample range -10..89. "
              "Samples available after the requested starting sample is 90");
    // A count of 20 fits again, so the bar returns. Its value 10 is the start 0 minus the lower
    // bound -10.
    type(IDC_COUNT, "20");
    EXPECT_FALSE(warning->isVisibleTo(dialog_));
    EXPECT_TRUE(item(IDC_RANGE)->isVisibleTo(dialog_));
    EXPECT_EQ(item<QScrollBar>(IDC_RANGE)->value(), 10);

    // A start of 95 lies beyond the upper bound 89, so the warning changes to the out-of-range
    // form.
    type(IDC_START, "95");
    EXPECT_EQ(warning->toPlainText().toStdString(),
              "Warning! Requested starting sample is out of the acquired sample range -10..89");
    type(IDC_START, "-10");
    EXPECT_FALSE(warning->isVisibleTo(dialog_));

    // The scroll bar moves the start by a tenth of the count and stops at the last page.
    auto* bar = item<QScrollBar>(IDC_RANGE);
    // A single step is a tenth of the count of 20, so 2 samples: -10 becomes -8. The maximum is
    // the last full page, 89 - 20 + 1 = 70. A page step back is one count: 70 becomes 50.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(text(IDC_START), "-8");
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(text(IDC_START), "70");
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(text(IDC_START), "50");
  });
  EXPECT_TRUE(boxes_.boxes.empty()) << testing::PrintToString(box_texts());
}

// The keyboard in the dialog: Escape in the cell editor ends the edit and nothing else, the
// scroll bar's arrow keys move the range the way they point, the count takes digits only.
TEST_F(FileGetData, EscapeEndsTheCellEditAndTheDialogKeepsItsChoices) {
  // The cell editor is opened for the first chosen handle. Escape must end only the edit: the
  // dialog, the two choices and OK all stay as they were.
  open(100, 10);
  show([&] {
    choose({"A", "<Data Info>"});
    auto* cells = item<QListWidget>(IDC_CELLS);
    const QString before = cells->item(0)->text();
    QTest::mouseClick(cells->viewport(), Qt::LeftButton, {},
                      cells->visualItemRect(cells->item(0)).center());
    auto* editor = item<QPlainTextEdit>(IDC_CELL_EDITOR);
    ASSERT_TRUE(editor->isVisible());
    // "Z9" is typed and then thrown away by Escape, so the row text must still equal the text
    // before the edit.
    QTest::keyClicks(editor, "Z9");
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(cells->item(0)->text(), before);
    EXPECT_EQ(item<QListWidget>(IDC_CHOSEN)->count(), 2);
    EXPECT_TRUE(item<QPushButton>(IDOK)->isEnabled());
    // A second Escape, with no edit open, is the dialog's own.
    QTest::keyClick(cells, Qt::Key_Escape);
    // With no edit open, Escape reaches the dialog and closes it, so show presses nothing more.
    EXPECT_FALSE(dialog_->isVisible());
  });
  EXPECT_TRUE(boxes_.boxes.empty()) << testing::PrintToString(box_texts());
}

TEST_F(FileGetData, ArrowKeysMoveTheRangeTheWayTheyPoint) {
  // The count is 20, so a line step is 2. The bar value is always the start plus 10, because the
  // range starts at -10. Right and Down add a step, Left and Up take one away, End and Home go to
  // 70 and -10, and the page keys move by the count. Moves past either end stay put.
  open(100, 10);
  show([&] {
    type(IDC_COUNT, "20");
    type(IDC_START, "0");
    auto* bar = item<QScrollBar>(IDC_RANGE);
    bar->setFocus();
    // key, start afterwards (a line is a tenth of the count: 2 samples)
    const kn::test::table<Qt::Key, std::string> keys = {
        {__LINE__, Qt::Key_Right, "2"},     {__LINE__, Qt::Key_Right, "4"},
        {__LINE__, Qt::Key_Left, "2"},      {__LINE__, Qt::Key_Down, "4"},
        {__LINE__, Qt::Key_Up, "2"},        {__LINE__, Qt::Key_End, "70"},
        {__LINE__, Qt::Key_Right, "70"},    {__LINE__, Qt::Key_Left, "68"},
        {__LINE__, Qt::Key_Home, "-10"},    {__LINE__, Qt::Key_Left, "-10"},
        {__LINE__, Qt::Key_PageDown, "10"}, {__LINE__, Qt::Key_PageUp, "-10"},
    };
    // Each key press is checked against both the start edit and the bar, so the two cannot drift
    // apart.
    kn::test::for_each_row(keys, [&](Qt::Key key, const std::string& start) {
      QTest::keyClick(bar, key);
      EXPECT_EQ(text(IDC_START), start);
      EXPECT_EQ(bar->value(), std::stoi(start) + 10);
    });
  });
  EXPECT_TRUE(boxes_.boxes.empty()) << testing::PrintToString(box_texts());
}

TEST_F(FileGetData, TheCountTakesDigitsOnly) {
  open(100, 10);
  show([&] {
    type(IDC_COUNT, "2x5");
    // The x is refused, so "2x5" typed key by key leaves "25".
    EXPECT_EQ(text(IDC_COUNT), "25");
    QApplication::clipboard()->setText("3 samples");
    item<QLineEdit>(IDC_COUNT)->paste();
    // A paste that is not all digits is refused as a whole: "25" stays, rather than taking the 3
    // out of "3 samples".
    EXPECT_EQ(text(IDC_COUNT), "25");
    EXPECT_TRUE(item(IDC_RANGE)->isVisibleTo(dialog_));
  });
  EXPECT_TRUE(boxes_.boxes.empty()) << testing::PrintToString(box_texts());
}

TEST_F(FileGetData, OkChecksLabelsAndRange) {
  // OK is disabled until a label is chosen. A count of 0 is refused with a box and the dialog
  // stays open, so show presses Cancel and DoModal returns 2, which is IDCANCEL.
  open(100, 10);
  const int result = show([&] {
    EXPECT_FALSE(item<QPushButton>(IDOK)->isEnabled());
    choose({"A"});
    EXPECT_TRUE(item<QPushButton>(IDOK)->isEnabled());
    type(IDC_COUNT, "0");
    press(IDOK);
  });
  EXPECT_EQ(result, 2);
  EXPECT_THAT(
      box_texts(),
      testing::ElementsAre("Get Data Error: Requested number of samples to transfer is invalid"));
}

TEST_F(FileGetData, OkSendsTheChosenLabelsToTheWorkbook) {
  // Start -5 and count 3 put the label "A" in A1 and three values in A2..A4, leaving A5 empty.
  // "<Data Info>" fills column B with its name, the file path and the source "Set".
  open(100, 10);
  const int result = show([&] {
    choose({"A", "<Data Info>"});
    type(IDC_START, "-5");
    type(IDC_COUNT, "3");
    press(IDOK);
  });
  EXPECT_EQ(result, 1) << testing::PrintToString(box_texts());
  const std::string out = read_back({"A1", "A2", "A4", "A5", "B1", "B2", "B3"});
  EXPECT_THAT(out, HasSubstr("A1=A\n"));
  EXPECT_THAT(out, HasSubstr("A2=5\n"));
  EXPECT_THAT(out, HasSubstr("A4=7\n"));
  EXPECT_THAT(out, HasSubstr("A5=None\n"));
  EXPECT_THAT(out, HasSubstr("B1=<Data Info>\n"));
  EXPECT_THAT(out, HasSubstr("B2=" + path_ + "\n"));
  EXPECT_THAT(out, HasSubstr("B3=Set\n"));
  // What was asked for is remembered for the next time.
  ASSERT_EQ(dlg_.settings().file_settings.records().size(), 1u);
  // OK saves the record for the data set with the start and count that were asked for.
  EXPECT_EQ(dlg_.settings().file_settings.records()[0].start, -5);
  EXPECT_EQ(dlg_.settings().file_settings.records()[0].count, 3);
}

TEST_F(FileGetData, AFileReplacedBeforeOkIsToldAndTheDialogStays) {
  // The file is swapped for a file that is not a data file between choosing and OK. OK reports a
  // single "Get Data Error" box and leaves the dialog open, so show's Cancel gives 2.
  open(100, 10);
  const int result = show([&] {
    choose({"A"});
    {
      const std::string other = (dir_ / "other").string();
      std::ofstream(other) << "not a data file\n";
      std::filesystem::rename(other, path_);
    }
    press(IDOK);
    EXPECT_TRUE(dialog_->isVisible());
  });
  EXPECT_EQ(result, 2);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].caption, "Get Data Error");
}

// A dialog without a container does not open at all. DoModal returns 0 after one error box, so
// show is not used here, because there would be no dialog for its timer to find.
TEST_F(get_data_window, WithoutAContainerTheDialogDoesNotOpen) {
  CGetDataDlg bare;
  EXPECT_EQ(bare.DoModal(nullptr), 0);
  EXPECT_THAT(
      box_texts(),
      testing::ElementsAre("Get Data Error: There is no valid destination to transfer the data"));
}

// ---- from the stand-in instrument -------------------------------------------------------------

class InstrumentGetData : public get_data_window {
 protected:
  static void SetUpTestSuite() {
    get_data_window::SetUpTestSuite();
    sim_ = new kn::test::instrument_process(KNINSTSIM_EXE);
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    get_data_window::SetUp();
    ASSERT_TRUE(sim_->started()) << sim_->output();
    instrument_ = kn::create_instance<IInstrument>(kn::clsid_from_progid("KNLumen.Instrument"));
    ASSERT_EQ(instrument_->Connect(kn::bstr("127.0.0.1").get()), S_OK);
    dlg_.SetInstrument(instrument_.get());
  }
  void TearDown() override {
    // The instrument is closed before the base TearDown closes the workbook.
    if (instrument_) instrument_->Close();
    get_data_window::TearDown();
  }
  static kn::test::instrument_process* sim_;
  kn::com_ptr<IInstrument> instrument_;
};
kn::test::instrument_process* InstrumentGetData::sim_ = nullptr;

TEST_F(InstrumentGetData, AWholeGetDataFromTheAnalyzer) {
  const int result = show([&] {
    auto* combo = item<QComboBox>(IDC_SOURCE);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0).toStdString(), "Analyzer<A>  (102 channel analyzer)");
    EXPECT_EQ(combo->itemText(1).toStdString(), "Scope<B>  (2 channel oscilloscope)");
    EXPECT_EQ(text(IDC_LOWER), "-1024");
    EXPECT_EQ(text(IDC_UPPER), "3071");
    choose({"ADDR", "DATA", "STAT"});
    set_cell(1, "F3");
    type(IDC_START, "0");
    type(IDC_COUNT, "4");
    EXPECT_TRUE(kn::ui::save_png(dialog_, kn::test::png_path("get_data_instrument")));
    press(IDOK);
  });
  ASSERT_EQ(result, 1) << testing::PrintToString(box_texts());
  const std::string out = read_back({"A1", "A2", "A5", "F3", "F4", "C1", "C2", "C6"});
  EXPECT_THAT(out, HasSubstr("A1=ADDR\n"));
  EXPECT_THAT(out, HasSubstr("C1=STAT\n"));
  EXPECT_THAT(out, HasSubstr("F3=DATA\n"));
  EXPECT_THAT(out, HasSubstr("C6=None\n"));
  // ADDR counts up from 0x1F00 at state 0; DATA walks a one bit.
  EXPECT_THAT(out, HasSubstr("A2=7936\n"));
  // 7936 is 0x1F00 at state 0, so four states end at 7936 + 3 = 7939 in A5. STAT's label and four
  // values fill C1..C5, leaving C6 empty.
  EXPECT_THAT(out, HasSubstr("A5=7939\n"));
  EXPECT_THAT(out, HasSubstr("F4=1\n"));
  EXPECT_EQ(dlg_.settings().current_module.utf8(), "Analyzer<A>");
}

// Cancel is clicked on the button itself, and as a display delivers input: through the dialog's
// window object, a click at the button's place and the Space, Enter and Escape keys.
TEST_F(InstrumentGetData, CancelOnTheProgressDialogStopsAfterTheFirstLabel) {
  // Each way cancels the progress dialog as input would arrive: a direct button click, a click at
  // the button's position through the window handle, or the Space, Enter or Escape key.
  const std::vector<std::pair<const char*, std::function<void(CTransferProgressDlg*)>>> ways = {
      {"button clicked",
       [](CTransferProgressDlg* p) { QTest::mouseClick(p->cancel_button(), Qt::LeftButton); }},
      {"window clicked",
       [](CTransferProgressDlg* p) {
         const QPoint at = p->cancel_button()->mapTo(p, p->cancel_button()->rect().center());
         QTest::mouseClick(p->windowHandle(), Qt::LeftButton, {}, at);
       }},
      {"Space", [](CTransferProgressDlg* p) { QTest::keyClick(p->windowHandle(), Qt::Key_Space); }},
      {"Enter",
       [](CTransferProgressDlg* p) { QTest::keyClick(p->windowHandle(), Qt::Key_Return); }},
      {"Escape",
       [](CTransferProgressDlg* p) { QTest::keyClick(p->windowHandle(), Qt::Key_Escape); }},
  };
  // SCOPED_TRACE adds the way's name to any failure inside this pass.
  for (const auto& [way, cancel] : ways) {
    SCOPED_TRACE(way);
    bool pictured = false;
    // Every 1 ms the timer looks for a visible progress dialog among the top-level widgets, saves
    // one picture of it, and applies the cancel way. It can only fire while the transfer is
    // processing events.
    QTimer clicker;
    clicker.setInterval(1);
    // cancel is copied into the lambda's own capture because a C++17 lambda cannot capture a
    // structured binding.
    QObject::connect(&clicker, &QTimer::timeout, [&, cancel = cancel] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* progress = dynamic_cast<CTransferProgressDlg*>(w);
        if (!progress || !progress->isVisible()) continue;
        if (!pictured)
          pictured = kn::ui::save_png(progress, kn::test::png_path("transfer_progress"));
        cancel(progress);
      }
    });
    const int result = show([&] {
      press(IDC_UNCHOOSE_ALL);  // the choice of the way before
      choose({"ADDR", "DATA", "STAT"});
      // The count of 4096 is followed by the expected result: ADDR runs down to A4097 (its label
      // plus 4096 values), and DATA and STAT are never written, so B1 and C1 are empty.
      type(IDC_COUNT, "4096");
      clicker.start();
      press(IDOK);
      clicker.stop();
    });
    ASSERT_EQ(result, 1) << testing::PrintToString(box_texts());
    EXPECT_TRUE(pictured);
    const std::string out = read_back({"A1", "A4097", "B1", "C1"});
    EXPECT_THAT(out, HasSubstr("A1=ADDR\n"));
    EXPECT_THAT(out, HasSubstr("B1=None\n"));
    EXPECT_THAT(out, HasSubstr("C1=None\n"));
  }
}
}  // namespace

namespace {
TEST_F(InstrumentGetData, ChangingTheSourceKeepsTheRangeOfTheOneLeft) {
  // Changing the source to Scope<B> shows its own range -500..1499 and labels. Going back to the
  // analyzer restores the start and count typed for it, and Refresh keeps the source and count.
  show([&] {
    type(IDC_START, "-10");
    type(IDC_COUNT, "8");
    auto* combo = item<QComboBox>(IDC_SOURCE);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(text(IDC_SOURCE), "Scope<B>  (2 channel oscilloscope)");
    EXPECT_EQ(text(IDC_LOWER), "-500");
    EXPECT_EQ(text(IDC_UPPER), "1499");
    EXPECT_THAT(item<QListWidget>(IDC_AVAILABLE)->item(0)->text().toStdString(), "<Data Info>");
    QTest::keyClick(combo, Qt::Key_Up);
    EXPECT_EQ(text(IDC_START), "-10");
    EXPECT_EQ(text(IDC_COUNT), "8");
    press(IDC_REFRESH);
    EXPECT_EQ(text(IDC_SOURCE), "Analyzer<A>  (102 channel analyzer)");
    EXPECT_EQ(text(IDC_COUNT), "8");
  });
  EXPECT_EQ(dlg_.settings().current_module.utf8(), "Analyzer<A>");
  EXPECT_TRUE(boxes_.boxes.empty()) << testing::PrintToString(box_texts());
}

// ---- an instrument whose modules come and go ----------------------------------------------------

// An active analyzer as the dialog sees it: a name, and an acquisition or none (no data).
class fake_analyzer final : public kn::implements<fake_analyzer, IAnalyzerModule> {
 public:
  // The analyzer always reports itself as active. Without an acquisition, get_Acquisition fails
  // with E_FAIL and a null result, which is how "no data" reaches the dialog. The calls the dialog
  // does not use return E_NOTIMPL.
  fake_analyzer(std::string name, kn::com_ptr<IAcquisition> acquisition)
      : name_(std::move(name)), acquisition_(std::move(acquisition)) {}
  HRESULT get_Name(BSTR* v) noexcept override { return text(v, name_); }
  HRESULT get_Active(VARIANT_BOOL* v) noexcept override {
    *v = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT get_Description(BSTR* v) noexcept override { return text(v, "test analyzer"); }
  HRESULT get_Type(BSTR* v) noexcept override { return text(v, "Analyzer"); }
  HRESULT get_Acquisition(IAcquisition** v) noexcept override {
    *v = nullptr;
    if (!acquisition_) return E_FAIL;
    *v = kn::com_ptr<IAcquisition>(acquisition_).detach();
    return S_OK;
  }
  HRESULT get_Model(BSTR*) noexcept override { return E_NOTIMPL; }
  HRESULT get_Slot(BSTR*) noexcept override { return E_NOTIMPL; }
  HRESULT get_Status(BSTR*) noexcept override { return E_NOTIMPL; }
  HRESULT Start(VARIANT_BOOL) noexcept override { return E_NOTIMPL; }
  HRESULT Stop() noexcept override { return E_NOTIMPL; }
  HRESULT WaitComplete(LONG) noexcept override { return E_NOTIMPL; }
  HRESULT get_StatusMsg(SAFEARRAY**) noexcept override { return E_NOTIMPL; }
  HRESULT TriggerRecall(VARIANT) noexcept override { return E_NOTIMPL; }
  HRESULT Trigger(BSTR, BSTR) noexcept override { return E_NOTIMPL; }
  HRESULT TriggerFollowedBy(BSTR, BSTR, BSTR, BSTR) noexcept override { return E_NOTIMPL; }
  HRESULT TriggerDuration(BSTR, BSTR, DOUBLE) noexcept override { return E_NOTIMPL; }

 private:
  // Stores a new BSTR in out, which the caller must free.
  static HRESULT text(BSTR* out, const std::string& value) {
    *out = kn::bstr(value).detach();
    return S_OK;
  }
  std::string name_;
  kn::com_ptr<IAcquisition> acquisition_;
};

// get_Item accepts only a VT_I4 index from 0 to size-1. Any other index gives E_INVALIDARG and a
// null result.
class fake_modules final : public kn::implements<fake_modules, IModules> {
 public:
  std::vector<kn::com_ptr<IModule>> modules;
  HRESULT get__NewEnum(IUnknown**) noexcept override { return E_NOTIMPL; }
  HRESULT get_Count(LONG* v) noexcept override {
    *v = static_cast<LONG>(modules.size());
    return S_OK;
  }
  HRESULT get_Item(VARIANT index, IModule** v) noexcept override {
    *v = nullptr;
    if (index.vt != VT_I4 || index.lVal < 0 || index.lVal >= static_cast<LONG>(modules.size()))
      return E_INVALIDARG;
    *v = kn::com_ptr<IModule>(modules[static_cast<std::size_t>(index.lVal)]).detach();
    return S_OK;
  }
};

// Only the module list and the connection name answer. Every other call returns E_NOTIMPL.
class fake_instrument final : public kn::implements<fake_instrument, IInstrument> {
 public:
  kn::com_ptr<fake_modules> modules = kn::make_self<fake_modules>();
  HRESULT get_Modules(IModules** v) noexcept override {
    *v = kn::com_ptr<IModules>(modules).detach();
    return S_OK;
  }
  HRESULT get_ConnectionName(BSTR* v) noexcept override {
    *v = kn::bstr("fake").detach();
    return S_OK;
  }
  HRESULT Connect(BSTR) noexcept override { return E_NOTIMPL; }
  HRESULT Close() noexcept override { return E_NOTIMPL; }
  HRESULT LoadConfig(BSTR) noexcept override { return E_NOTIMPL; }
  HRESULT SaveConfig(BSTR) noexcept override { return E_NOTIMPL; }
  HRESULT Start(VARIANT_BOOL, VARIANT_BOOL) noexcept override { return E_NOTIMPL; }
  HRESULT Stop(VARIANT_BOOL) noexcept override { return E_NOTIMPL; }
  HRESULT get_Status(VARIANT_BOOL, BSTR*) noexcept override { return E_NOTIMPL; }
  HRESULT get_StatusMsg(VARIANT_BOOL, SAFEARRAY**) noexcept override { return E_NOTIMPL; }
  HRESULT GetModuleByName(BSTR, IModule**) noexcept override { return E_NOTIMPL; }
  HRESULT GetModuleBySlot(BSTR, IModule**) noexcept override { return E_NOTIMPL; }
  HRESULT get_Tools(ITools**) noexcept override { return E_NOTIMPL; }
  HRESULT GetToolByName(BSTR, ITool**) noexcept override { return E_NOTIMPL; }
  HRESULT get_TargetControlPort(BSTR*) noexcept override { return E_NOTIMPL; }
  HRESULT put_TargetControlPort(BSTR) noexcept override { return E_NOTIMPL; }
  HRESULT PanelLock(BSTR) noexcept override { return E_NOTIMPL; }
  HRESULT PanelUnlock() noexcept override { return E_NOTIMPL; }
  HRESULT WaitComplete(LONG, VARIANT_BOOL) noexcept override { return E_NOTIMPL; }
  HRESULT get_Version(BSTR, BSTR*) noexcept override { return E_NOTIMPL; }
  HRESULT Clear() noexcept override { return E_NOTIMPL; }
};

// Three analyzers; the second has lost its data. Choosing it goes back to the one shown before,
// and the user is told why.
TEST_F(InstrumentGetData, AModuleWithoutDataReturnsToThePreviousOne) {
  kn::com_ptr<IModules> real;
  ASSERT_EQ(instrument_->get_Modules(real.put()), S_OK);
  kn::com_ptr<IModule> analyzer;
  ASSERT_EQ(real->get_Item(kn::variant(0), analyzer.put()), S_OK);
  kn::com_ptr<IAcquisition> data;
  ASSERT_EQ(analyzer.as<IAnalyzerModule>()->get_Acquisition(data.put()), S_OK);
  auto fake = kn::make_self<fake_instrument>();
  // The second analyzer gets a null acquisition, so it is the one with no data.
  for (auto [name, has_data] : {std::pair{"One<1>", true}, {"Two<2>", false}, {"Three<3>", true}})
    fake->modules->modules.push_back(
        kn::make_self<fake_analyzer>(name, has_data ? data : nullptr).as<IModule>());
  // Replaces the instrument that SetUp gave the dialog.
  dlg_.SetInstrument(fake.as<IInstrument>().get());

  show([&] {
    EXPECT_EQ(text(IDC_SOURCE), "One<1>  (test analyzer)");
    auto* combo = item<QComboBox>(IDC_SOURCE);
    combo->setFocus();
    // Down selects Two<2>. Its acquisition fails, so the dialog shows an information box and the
    // selection returns to One<1>, which also remains the saved current module.
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(text(IDC_SOURCE), "One<1>  (test analyzer)");
  });
  EXPECT_THAT(box_texts(),
              testing::ElementsAre("Get Data Error: Unable to display the selected module since "
                                   "no data is available, returning to the previously selected "
                                   "module"));
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].type, MB_OK | MB_ICONINFORMATION);
  EXPECT_EQ(dlg_.settings().current_module.utf8(), "One<1>");
}

TEST_F(InstrumentGetData, HiddenOkStepsRunOnTheRememberedChoice) {
  // Nothing chosen yet: the dialog must be shown.
  EXPECT_FALSE(dlg_.run_ok_steps_hidden(nullptr));
  // With no label remembered, the hidden OK steps fail with a box, so the dialog has to be shown.
  EXPECT_THAT(box_texts(), testing::ElementsAre("Get Data Error: No labels have been selected"));
  boxes_.boxes.clear();
  ASSERT_EQ(show([&] {
              choose({"STAT"});
              type(IDC_START, "0");
              type(IDC_COUNT, "2");
              press(IDOK);
            }),
            1);
  // The remembered label and range again, without a window shown.
  EXPECT_TRUE(dlg_.run_ok_steps_hidden(nullptr)) << testing::PrintToString(box_texts());
  // After one shown run ends with OK, the remembered label and range run again without a window
  // and raise no box, writing STAT into column A.
  EXPECT_TRUE(boxes_.boxes.empty()) << testing::PrintToString(box_texts());
  const std::string out = read_back({"A1", "A2", "A3"});
  EXPECT_THAT(out, HasSubstr("A1=STAT\n"));
}
}  // namespace
