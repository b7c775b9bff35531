// knsheet's window as a person uses it: the toolbar's Connect and Get Data dialogs against
// kninstsim run as a process, the grid's model, File Open and Save, and the files read back by
// openpyxl (a reader nobody here wrote).
#include "Controls/KNLumenDataCtl/dialog_ids.h"
#include "Controls/KNTransferTypeProject/dialog_ids.h"
#include "tools/knsheet/main_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QTableView>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <tuple>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/com/invoke.h"
#include "platform/com/persist.h"
#include "platform/com/stream.h"
#include "platform/ui/message_box.h"
#include "spreadsheet/host_data.h"
#include "spreadsheet/workbook.h"
#include "spreadsheet/xlsx_output.h"
#include "tests/support/case_table.h"
#include "tests/support/instrument_process.h"
#include "tests/support/scoped.h"
#include "tests/platform/ui/person.h"
#include "tests/platform/ui/ui_test_util.h"

namespace {
namespace fs = std::filesystem;
using kn::knsheet::main_window;
using kn::test::click;
using kn::test::item;
using kn::test::person;
using kn::test::recorded_boxes;

class KnsheetTest : public kn::test::UiTest {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

  // Runs a Python program; what it printed.
  std::string python(const std::string& program) const {
    const std::string script = path("script.py");
    std::ofstream(script) << program;
    std::string out;
    EXPECT_EQ(kn::test::run_program("/usr/bin/python3", {script}, &out), 0) << out;
    return out;
  }
  // Every non-empty cell of every sheet as openpyxl reads it, "Sheet!A1=value" a line; formulas
  // as their text.
  std::string cells_by_openpyxl(const std::string& file) const {
    return python("import openpyxl\nwb = openpyxl.load_workbook('" + file +
                  "')\nfor ws in wb.worksheets:\n  for row in ws.iter_rows():\n    for c in row:\n"
                  "      if c.value is not None: print(f'{ws.title}!{c.coordinate}={c.value}')\n");
  }
  // The same of the window's grid, sheet by sheet through the tabs.
  static std::string cells_in_grid(main_window& window, const std::string& sheet) {
    std::ostringstream out;
    auto& model = window.model();
    for (int r = 0; r < 100; ++r)
      for (int c = 0; c < 60; ++c) {
        const QString text = model.data(model.index(r, c), Qt::EditRole).toString();
        if (text.isEmpty()) continue;
        out << sheet << '!'
            << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString()
            << (r + 1) << '=' << text.toStdString() << '\n';
      }
    return out.str();
  }

  const kn::test::scoped_temp_dir dir_{false, "knsheet_test_"};
};

// Connect by host name, then the Get Data dialog that follows: ">>" takes every label, the second
// chosen one (ADDR, after "<Data Info>") goes to AF3, clear of the others, four samples from 0,
// OK. *moved receives that label's name.
std::vector<person::step> get_data_steps(std::string* moved) {
  return {{"Connect",
           [](QWidget* w) {
             QTest::mouseClick(item<QRadioButton>(w, IDC_INSTRUMENT), Qt::LeftButton);
             auto* host = item<QComboBox>(w, IDC_HOSTS);
             host->lineEdit()->clear();
             QTest::keyClicks(host->lineEdit(), "127.0.0.1");
             click(w, IDOK);
           }},
          {"Get Data", [moved](QWidget* w) {
             click(w, IDC_CHOOSE_ALL);
             auto* chosen = item<QListWidget>(w, IDC_CHOSEN);
             if (chosen->count() > 1) *moved = chosen->item(1)->text().toStdString();
             auto* cells = item<QListWidget>(w, IDC_CELLS);
             QTest::mouseClick(cells->viewport(), Qt::LeftButton, {},
                               cells->visualItemRect(cells->item(1)).center());
             auto* editor = item<QPlainTextEdit>(w, IDC_CELL_EDITOR);
             editor->selectAll();
             QTest::keyClicks(editor, "AF3");
             QTest::keyClick(editor, Qt::Key_Return);
             for (auto [id, text] : {std::pair{IDC_START, "0"}, std::pair{IDC_COUNT, "4"}}) {
               auto* edit = item<QLineEdit>(w, id);
               edit->selectAll();
               QTest::keyClick(edit, Qt::Key_Delete);
               QTest::keyClicks(edit, text);
             }
             click(w, IDOK);
           }}};
}

QString cell(main_window& window, int row, int column) {
  return window.model().data(window.model().index(row - 1, column - 1), Qt::DisplayRole).toString();
}

TEST_F(KnsheetTest, GetDataFromTheToolbarShowsInTheGridAndIsSaved) {
  kn::test::instrument_process sim(KNINSTSIM_EXE);
  ASSERT_TRUE(sim.started()) << sim.output();
  main_window window;
  window.show();
  ASSERT_NE(window.toolbar_face(), nullptr);
  recorded_boxes boxes;
  std::string moved;
  {
    person user(get_data_steps(&moved));
    click(window.toolbar_face(), IDC_CONNECT);
    EXPECT_TRUE(user.done());
  }
  EXPECT_EQ(boxes.boxes.size(), 0u) << boxes.boxes[0].text;
  ASSERT_FALSE(moved.empty());
  // The grid shows the data at once, without a save or a click.
  EXPECT_EQ(cell(window, 1, 1).toStdString(), "<Data Info>");
  ASSERT_EQ(moved, "ADDR");
  EXPECT_EQ(cell(window, 3, 32).toStdString(), "ADDR");
  EXPECT_EQ(cell(window, 4, 32).toStdString(), "7936");  // ADDR counts up from 0x1F00
  EXPECT_EQ(cell(window, 7, 32).toStdString(), "7939");
  EXPECT_EQ(cell(window, 8, 32).toStdString(), "");
  EXPECT_TRUE(window.modified());
  EXPECT_TRUE(window.windowTitle().contains("[*]"));
  EXPECT_TRUE(kn::ui::save_png(&window, kn::test::png_path("knsheet")));

  const std::string file = path("new.xlsx");
  ASSERT_TRUE(window.save_as(file));
  EXPECT_FALSE(window.modified());
  EXPECT_EQ(window.windowTitle().toStdString(), "new.xlsx[*] - knsheet");
  EXPECT_EQ(cells_by_openpyxl(file), cells_in_grid(window, "Sheet1"));
}

TEST_F(KnsheetTest, GetDataIntoAnExistingWorkbookKeepsItsCells) {
  const std::string file = path("old.xlsx");
  python(
      "import openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\nws.title = 'Data'\n"
      "ws['AZ1'] = 1.5\nws['AZ2'] = 'text'\nws['AZ3'] = '=AZ1*2'\n"
      "notes = wb.create_sheet('Notes')\nnotes['A1'] = 'kept'\nnotes['B2'] = 42\n"
      "wb.save('" +
      file + "')\n");
  const std::string old_cells = cells_by_openpyxl(file);
  ASSERT_EQ(old_cells,
            "Data!AZ1=1.5\nData!AZ2=text\nData!AZ3==AZ1*2\nNotes!A1=kept\nNotes!B2=42\n");

  kn::test::instrument_process sim(KNINSTSIM_EXE);
  ASSERT_TRUE(sim.started()) << sim.output();
  main_window window;
  window.show();
  recorded_boxes boxes;
  ASSERT_TRUE(window.open(file));
  EXPECT_EQ(window.tabs()->count(), 2);
  EXPECT_EQ(window.tabs()->tabText(1).toStdString(), "Notes");
  std::string moved;
  {
    person user(get_data_steps(&moved));
    click(window.toolbar_face(), IDC_CONNECT);
    EXPECT_TRUE(user.done());
  }
  EXPECT_EQ(cell(window, 4, 32).toStdString(), "7936");
  // File Save as a person saves: Ctrl+S.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(boxes.boxes.size(), 0u) << boxes.boxes[0].text;
  EXPECT_FALSE(window.modified());

  const std::string now = cells_by_openpyxl(file);
  std::istringstream lines(old_cells);
  for (std::string line; std::getline(lines, line);)
    EXPECT_NE(now.find(line + "\n"), std::string::npos) << line << " lost from\n" << now;
  EXPECT_NE(now.find("Data!AF4=7936\n"), std::string::npos) << now;

  // The tabs switch the grid's sheet.
  QTest::mouseClick(window.tabs(), Qt::LeftButton, {}, window.tabs()->tabRect(1).center());
  EXPECT_EQ(cell(window, 1, 1).toStdString(), "kept");
}

TEST_F(KnsheetTest, RefusedFilesAndUnsavedChangesAsk) {
  main_window window;
  window.show();
  window.model().setData(window.model().index(0, 0), "12.5", Qt::EditRole);
  EXPECT_EQ(cell(window, 1, 1).toStdString(), "12.5");
  IDispatch* book = window.workbook();

  // A file the reader refuses: its message, and the workbook as it was.
  const std::string junk = path("junk.xlsx");
  std::ofstream(junk) << "not a workbook";
  {
    recorded_boxes boxes({IDNO});
    EXPECT_FALSE(window.open(junk));
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text.rfind("Save the changes to 'Book", 0), 0u) << boxes.boxes[0].text;
    EXPECT_NE(boxes.boxes[1].text.find("Cannot read '" + junk + "'"), std::string::npos)
        << boxes.boxes[1].text;
  }
  EXPECT_EQ(window.workbook(), book);
  EXPECT_EQ(cell(window, 1, 1).toStdString(), "12.5");
  EXPECT_TRUE(window.modified());

  // Closing with unsaved changes asks; Cancel keeps the window.
  {
    recorded_boxes boxes({IDCANCEL});
    EXPECT_FALSE(window.close());
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(window.isVisible());
  }

  // Saving over a file whose merged cells the model cannot keep lists them and asks; No leaves
  // the file as it was.
  const std::string merged = path("merged.xlsx");
  python(
      "import openpyxl\nwb = openpyxl.Workbook()\nwb.active['A1'] = 'm'\n"
      "wb.active.merge_cells('A1:B2')\nwb.save('" +
      merged + "')\n");
  {
    // No to saving Book1's changes, then No to dropping the merged cells.
    recorded_boxes boxes({IDNO, IDNO});
    ASSERT_TRUE(window.open(merged));
    const auto before = fs::last_write_time(merged);
    const auto size = fs::file_size(merged);
    window.model().setData(window.model().index(3, 3), "x", Qt::EditRole);
    EXPECT_FALSE(window.save());
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_NE(boxes.boxes[1].text.find("merged cells"), std::string::npos) << boxes.boxes[1].text;
    EXPECT_EQ(fs::last_write_time(merged), before);
    EXPECT_EQ(fs::file_size(merged), size);
    EXPECT_TRUE(window.modified());
  }
  recorded_boxes last({IDNO});
  EXPECT_TRUE(window.close());
}

// Range.Value put on the window's workbook, as the toolbar's transfer writes its cells.
void put_value(main_window& window, const std::string& cells, const kn::variant& value) {
  namespace id = kn::spreadsheet::dispid;
  kn::com_ptr<IDispatch> sheet = kn::object_of(kn::get(window.workbook(), id::ActiveSheet));
  kn::put(kn::object_of(kn::get(sheet.get(), id::Range, cells.c_str())).get(), id::Value, value);
}

// The grid shows the transfer's 65,536 x 256 at least and grows to the used range when cells
// beyond it are written through the workbook's objects, at once, without waiting for anything;
// the last row scrolls into view.
TEST_F(KnsheetTest, GridCoversTheUsedRange) {
  main_window window;
  window.show();
  auto& model = window.model();
  EXPECT_EQ(model.rowCount(), 65536);
  EXPECT_EQ(model.columnCount(), 256);
  EXPECT_FALSE(window.isWindowModified());
  put_value(window, "A65536", kn::variant(LONG{1}));
  put_value(window, "KN70000", kn::variant("far"));
  EXPECT_EQ(model.rowCount(), 70000);
  EXPECT_EQ(model.columnCount(), 300);
  EXPECT_EQ(cell(window, 70000, 300).toStdString(), "far");
  EXPECT_TRUE(window.isWindowModified());
  window.grid()->scrollToBottom();
  QApplication::processEvents();
  const QModelIndex bottom =
      window.grid()->indexAt(QPoint(2, window.grid()->viewport()->height() - 2));
  EXPECT_GT(bottom.row(), 69950);
}

// The tabs follow the sheets as a script adds, renames and deletes them.
TEST_F(KnsheetTest, TabsFollowTheSheetsOfTheWorkbook) {
  namespace id = kn::spreadsheet::dispid;
  main_window window;
  const auto tab_names = [&] {
    std::string names;
    for (int i = 0; i < window.tabs()->count(); ++i)
      names += (i == window.tabs()->currentIndex() ? "*" : "") +
               window.tabs()->tabText(i).toStdString() + " ";
    return names;
  };
  kn::com_ptr<IDispatch> sheets = kn::object_of(kn::get(window.workbook(), id::Sheets));
  kn::com_ptr<IDispatch> added = kn::object_of(kn::call(sheets.get(), id::Add));
  EXPECT_EQ(tab_names(), "*Sheet2 Sheet1 ");
  put_value(window, "B2", kn::variant("on Sheet2"));
  EXPECT_EQ(cell(window, 2, 2).toStdString(), "on Sheet2");
  kn::put(added.get(), id::Name, kn::variant("Data"));
  EXPECT_EQ(tab_names(), "*Data Sheet1 ");
  kn::call(added.get(), id::Delete);
  EXPECT_EQ(tab_names(), "*Sheet1 ");
  EXPECT_EQ(cell(window, 2, 2).toStdString(), "");
}

// The grid shows numbers as General shows them and dates under their formats; editing gives every
// digit. The General rule itself is the spreadsheet's (its number formats' tests).
TEST_F(KnsheetTest, NumbersShowAsGeneralFormatOrTheirDateAndEditInFull) {
  main_window window;
  const auto edit_text = [&](int row, int column) {
    return window.model()
        .data(window.model().index(row - 1, column - 1), Qt::EditRole)
        .toString()
        .toStdString();
  };
  put_value(window, "A1", kn::variant(0.09999999776482582));
  EXPECT_EQ(cell(window, 1, 1).toStdString(), "0.099999998");
  EXPECT_EQ(edit_text(1, 1), "0.09999999776482582");
  put_value(window, "A2", kn::variant(100000.0));
  EXPECT_EQ(cell(window, 2, 1).toStdString(), "100000");
  EXPECT_EQ(edit_text(2, 1), "100000");
  put_value(window, "A3", kn::variant(1e300));
  EXPECT_EQ(cell(window, 3, 1).toStdString(), "1E+300");

  const std::string file = path("dates.xlsx");
  python(
      "import openpyxl, datetime\nwb = openpyxl.Workbook()\nws = wb.active\n"
      "ws['A1'] = datetime.datetime(2024, 1, 5, 18, 30)\n"
      "ws['A2'] = 45296\nws['A2'].number_format = 'mm-dd-yy'\n"
      "ws['A3'] = 0.75\nws['A3'].number_format = 'h:mm AM/PM'\n"
      "ws['A4'] = 1234.5\nws['A4'].number_format = '0.00'\n"
      "wb.save('" +
      file + "')\n");
  recorded_boxes boxes({IDNO});  // no to saving the numbers above
  ASSERT_TRUE(window.open(file));
  EXPECT_EQ(cell(window, 1, 1).toStdString(), "2024-01-05 18:30:00");
  EXPECT_EQ(cell(window, 2, 1).toStdString(), "01-05-24");
  EXPECT_EQ(cell(window, 3, 1).toStdString(), "6:00 PM");
  EXPECT_EQ(cell(window, 4, 1).toStdString(), "1234.5");
  // The value underneath stays the serial number.
  EXPECT_EQ(edit_text(2, 1), "45296");
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

std::vector<BYTE> settings_of(main_window& window) {
  auto persist = kn::com_ptr<IUnknown>::copy_from(window.toolbar()).as<IPersistStreamInit>();
  auto stream = kn::make_memory_stream();
  EXPECT_EQ(persist->Save(stream.get(), FALSE), S_OK);
  return kn::stream_bytes(stream.get());
}

// The hosts the Connect dialog offers, in order (opened from the toolbar's face, then cancelled).
std::vector<std::string> connect_hosts(main_window& window) {
  std::vector<std::string> hosts;
  person user({{"Connect", [&](QWidget* w) {
                  auto* combo = item<QComboBox>(w, IDC_HOSTS);
                  for (int i = 0; i < combo->count(); ++i)
                    hosts.push_back(combo->itemText(i).toStdString());
                  click(w, IDCANCEL);
                }}});
  click(window.toolbar_face(), IDC_CONNECT);
  EXPECT_TRUE(user.done());
  return hosts;
}

TEST_F(KnsheetTest, ToolbarSettingsTravelInsideTheWorkbook) {
  kn::test::instrument_process sim(KNINSTSIM_EXE);
  ASSERT_TRUE(sim.started()) << sim.output();
  const std::string file = path("settings.xlsx");
  std::vector<BYTE> saved;
  std::vector<std::string> hosts;
  recorded_boxes boxes;
  {
    main_window window;
    window.show();
    {
      std::string moved;
      person user(get_data_steps(&moved));
      click(window.toolbar_face(), IDC_CONNECT);
      ASSERT_TRUE(user.done());
    }
    EXPECT_TRUE(window.save_as(file));
    saved = settings_of(window);
    hosts = connect_hosts(window);
  }
  ASSERT_FALSE(hosts.empty());
  EXPECT_EQ(hosts.front(), "127.0.0.1");

  main_window again;
  again.show();
  ASSERT_TRUE(again.open(file));
  EXPECT_EQ(settings_of(again), saved);
  EXPECT_EQ(connect_hosts(again), hosts);
  EXPECT_FALSE(again.modified());
  EXPECT_EQ(boxes.boxes.size(), 0u) << boxes.boxes[0].text;
  // openpyxl still opens the file, settings part and all.
  EXPECT_NE(cells_by_openpyxl(file).find("Sheet1!AF4=7936\n"), std::string::npos);
}

TEST_F(KnsheetTest, DamagedToolbarSettingsOpenWithAFreshToolbar) {
  main_window fresh_window;
  const std::vector<BYTE> fresh = settings_of(fresh_window);
  const std::string stream_of_junk = kn::spreadsheet::host_data_xml("\x07\x00junk");
  const std::string open = "<knlumenHostData xmlns=\"urn:knlumen:host-data\" version=";
  const kn::test::table<std::string, std::string> rows = {
      {__LINE__, open + "\"1\">@@@@</knlumenHostData>", "not base64"},
      {__LINE__, open + "\"9\">AAAA</knlumenHostData>", "format version 9"},
      {__LINE__, stream_of_junk.substr(0, stream_of_junk.size() - 10), "damaged"},
      {__LINE__, stream_of_junk, ""},
  };
  kn::test::for_each_row(rows, [&](const std::string& xml, const std::string& why) {
    const std::string file = path("damaged.xlsx");
    {
      kn::spreadsheet::workbook book;
      book.worksheets_item(1)->set_number({1, 1}, 5);
      kn::spreadsheet::save_xlsx(book, file);
      kn::spreadsheet::add_custom_xml_part(file, xml);
    }
    main_window window;
    recorded_boxes boxes;
    ASSERT_TRUE(window.open(file));
    EXPECT_EQ(cell(window, 1, 1).toStdString(), "5");
    EXPECT_EQ(settings_of(window), fresh);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("starts fresh"), std::string::npos) << boxes.boxes[0].text;
    EXPECT_NE(boxes.boxes[0].text.find(why), std::string::npos) << boxes.boxes[0].text;
  });
}

// knsheet FILE --screenshot PNG: the window with the file, as a picture, without a person.
TEST_F(KnsheetTest, ScreenshotOfAFile) {
  const std::string csv = path("data.csv"), png = path("shot.png");
  std::ofstream(csv) << "ADDR,DATA\n7936,1\n7937,2\n";
  std::string out;
  EXPECT_EQ(kn::test::run_program(KNSHEET_EXE, {csv, "--screenshot", png}, &out), 0) << out;
  QImage image(QString::fromStdString(png));
  EXPECT_GT(image.width(), 600);
  EXPECT_GT(image.height(), 400);
  EXPECT_NE(kn::test::run_program(KNSHEET_EXE, {path("missing.xlsx"), "--screenshot", png}, &out),
            0);
}

// Save As: the type decides the file's format, and its extension is added to a name that lacks
// it, so that a file's name always tells what it holds.
TEST(SaveAsName, TheTypeAddsItsExtension) {
  using kn::knsheet::file_type;
  kn::test::for_each_row(
      kn::test::table<std::string, file_type, std::string>{
          {__LINE__, "/d/data", file_type::xlsx, "/d/data.xlsx"},
          {__LINE__, "/d/data", file_type::csv, "/d/data.csv"},
          {__LINE__, "/d/data.csv", file_type::csv, "/d/data.csv"},
          {__LINE__, "/d/DATA.XLSX", file_type::xlsx, "/d/DATA.XLSX"},
          {__LINE__, "/d/data.xlsx", file_type::csv, "/d/data.xlsx.csv"},
          {__LINE__, "/d/data.v2", file_type::xlsx, "/d/data.v2.xlsx"},
          {__LINE__, "/d/data", file_type::by_extension, "/d/data"},
      },
      [](const std::string& name, file_type type, const std::string& saved) {
        EXPECT_EQ(kn::knsheet::with_extension_of(name, type).string(), saved);
      });
}

// File Save As in its dialog: the type chosen there writes that format under its extension, as
// a person picks it (the type box, the name typed without an extension).
TEST_F(KnsheetTest, SaveAsDialogWritesTheChosenTypeUnderItsExtension) {
  main_window window;
  window.show();
  put_value(window, "A1", kn::variant(12.5));
  for (const auto& [filter, name, file] :
       {std::tuple{1, "plain", "plain.csv"}, std::tuple{0, "book", "book.xlsx"}}) {
    SCOPED_TRACE(file);
    kn::test::person user({{"Save As", [&, filter = filter, name = name](QWidget* w) {
                              auto* types = w->findChild<QComboBox*>("fileTypeCombo");
                              ASSERT_NE(types, nullptr);
                              types->setCurrentIndex(filter);
                              Q_EMIT types->activated(filter);
                              auto* edit = w->findChild<QLineEdit*>("fileNameEdit");
                              ASSERT_NE(edit, nullptr);
                              edit->setText(QString::fromStdString(path(name)));
                              QTest::keyClick(edit, Qt::Key_Return);
                            }}});
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(user.done());
    EXPECT_TRUE(fs::exists(path(file)));
    EXPECT_FALSE(fs::exists(path(name)));
    EXPECT_EQ(window.windowTitle().toStdString(), std::string(file) + "[*] - knsheet");
  }
  std::ifstream csv(path("plain.csv"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(csv), {}), "12.5\r\n");
  EXPECT_EQ(cells_by_openpyxl(path("book.xlsx")), "Sheet1!A1=12.5\n");
}

// A .csv holds one sheet: saving a workbook of several as .csv says so and asks; the file then
// holds the active sheet, and the window keeps its workbook's file, name and unsaved mark, so
// that File Save keeps every sheet.
TEST_F(KnsheetTest, CsvOfSeveralSheetsAsksAndKeepsTheWorkbook) {
  const std::string book = path("two.xlsx"), csv = path("two.csv");
  python(
      "import openpyxl\nwb = openpyxl.Workbook()\nwb.active.title = 'Data'\n"
      "wb.active['A1'] = 1\nwb.create_sheet('Notes')['A1'] = 'kept'\nwb.save('" +
      book + "')\n");
  main_window window;
  window.show();
  ASSERT_TRUE(window.open(book));
  put_value(window, "B1", kn::variant(2.0));
  {
    recorded_boxes boxes({IDCANCEL});
    EXPECT_FALSE(window.save_as(csv));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("active sheet 'Data' alone"), std::string::npos)
        << boxes.boxes[0].text;
    EXPECT_NE(boxes.boxes[0].text.find("the other sheet"), std::string::npos);
    EXPECT_FALSE(fs::exists(csv));
  }
  {
    recorded_boxes boxes({IDOK});
    EXPECT_TRUE(window.save_as(csv));
    EXPECT_EQ(boxes.boxes.size(), 1u);
  }
  std::ifstream in(csv);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1,2\r\n");
  EXPECT_TRUE(window.modified());
  EXPECT_EQ(window.windowTitle().toStdString(), "two.xlsx[*] - knsheet");
  // File Save goes to the workbook, every sheet with it.
  {
    recorded_boxes boxes;
    EXPECT_TRUE(window.save());
    EXPECT_EQ(boxes.boxes.size(), 0u);
  }
  EXPECT_FALSE(window.modified());
  EXPECT_EQ(cells_by_openpyxl(book), "Data!A1=1\nData!B1=2\nNotes!A1=kept\n");

  // A workbook of one sheet is all in its .csv: no question, and the window is that file now.
  main_window single;
  put_value(single, "A1", kn::variant("only"));
  recorded_boxes none;
  EXPECT_TRUE(single.save_as(path("one.csv")));
  EXPECT_EQ(none.boxes.size(), 0u);
  EXPECT_EQ(single.windowTitle().toStdString(), "one.csv[*] - knsheet");
  EXPECT_FALSE(single.modified());
}

// A long save shows a busy cursor and its progress, and the window goes on handling its events
// (painting) while the rows are written and while the file is compressed.
TEST_F(KnsheetTest, LongSavesShowABusyCursorAndKeepTheWindowAlive) {
  const std::string file = path("long.xlsx"), copy = path("long_copy.xlsx");
  {
    kn::spreadsheet::workbook book;
    auto sheet = book.worksheets_item(1);
    for (int r = 1; r <= 50000; ++r)
      for (int c = 1; c <= 4; ++c) sheet->set_number({r, c}, r * 0.5 + c);
    kn::spreadsheet::save_xlsx(book, file);
  }
  main_window window;
  window.show();
  ASSERT_TRUE(window.open(file));
  int busy_ticks = 0, compressing_ticks = 0;
  std::vector<int> shown;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    const QCursor* cursor = QApplication::overrideCursor();
    QProgressBar* bar = window.save_progress_bar();
    if (cursor && cursor->shape() == Qt::WaitCursor && bar->isVisible()) {
      ++busy_ticks;
      if (bar->maximum() == 0)
        ++compressing_ticks;
      else
        shown.push_back(bar->value());
    }
  });
  sampler.start(0);
  recorded_boxes boxes;
  ASSERT_TRUE(window.save_as(copy));
  sampler.stop();
  EXPECT_EQ(boxes.boxes.size(), 0u);
  EXPECT_GT(busy_ticks, 0);
  EXPECT_GT(compressing_ticks, 0);
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(window.save_progress_bar()->isVisible());
  EXPECT_EQ(python("import openpyxl\nws = openpyxl.load_workbook('" + copy +
                   "', read_only=True).active\nprint(ws['D50000'].value)\n"),
            "25004\n");
}

// The formula bar shows the current cell's name and whole content, however long, and sets the
// cell from what is typed there.
TEST_F(KnsheetTest, FormulaBarShowsTheWholeCurrentCell) {
  main_window window;
  window.show();
  const std::string long_text(3000, 'x');
  put_value(window, "B2", kn::variant(long_text + "end"));
  put_value(window, "A1", kn::variant(100000.0));
  EXPECT_EQ(window.cell_name()->text().toStdString(), "A1");
  EXPECT_EQ(window.formula_bar()->text().toStdString(), "100000");
  window.grid()->setCurrentIndex(window.model().index(1, 1));
  EXPECT_EQ(window.cell_name()->text().toStdString(), "B2");
  EXPECT_EQ(window.formula_bar()->text().toStdString(), long_text + "end");
  // The cell's display is cut to its column; the bar is not.
  QLineEdit* bar = window.formula_bar();
  bar->setFocus();
  bar->selectAll();
  QTest::keyClicks(bar, "12.5");
  QTest::keyClick(bar, Qt::Key_Return);
  EXPECT_EQ(cell(window, 2, 2).toStdString(), "12.5");
  EXPECT_EQ(bar->text().toStdString(), "12.5");
  // A change made elsewhere shows in the bar at once.
  put_value(window, "B2", kn::variant("from a script"));
  EXPECT_EQ(bar->text().toStdString(), "from a script");
}

}  // namespace
