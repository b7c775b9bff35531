// knsheet on a real display (Xvfb with openbox), driven only through the X server as a person
// drives it: clicks at the controls' places, keys and typing, with a screenshot of each step in
// the build tree. The toolbar talks to kninstsim run as a process; what the window kept is read
// back from the files it saved, by openpyxl.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "Controls/KNLumenDataCtl/dialog_ids.h"
#include "Controls/KNTransferTypeProject/dialog_ids.h"
#include "tests/support/instrument_process.h"
#include "tests/support/scoped.h"
#include "tests/support/x_display.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kn::test::x_display;
using kn::test::x_program;

const std::string kProgress = "Data Transfer Progress";
// A frame for kninstsim of one module of eight labels, slow enough with --delay that a person
// can click during its first label.
constexpr const char* kEightLabels =
    "version A.01.30.00\n"
    "module LA A 1 \"Analyzer<A>\" \"16910A\" \"eight labels\"\n"
    "states 0..1023\n"
    "period 2e-9\n"
    "label \"L1\" 8 unsigned counter 0\n"
    "label \"L2\" 8 unsigned counter 1\n"
    "label \"L3\" 8 unsigned counter 2\n"
    "label \"L4\" 8 unsigned counter 3\n"
    "label \"L5\" 8 unsigned counter 4\n"
    "label \"L6\" 8 unsigned counter 5\n"
    "label \"L7\" 8 unsigned counter 6\n"
    "label \"L8\" 8 unsigned counter 7\n";

std::string id(int item) {
  return "#" + std::to_string(item);
}

class KnsheetRealDisplay : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string m = x_display::missing_program(); !m.empty())
      GTEST_SKIP() << m
                   << " is not installed (scripts/deps: xvfb, openbox, xdotool, "
                      "imagemagick, x11-utils)";
    display_.emplace(shots_dir());
    ASSERT_TRUE(display_->up()) << display_->why();
  }

  // The screenshots of a test: <build tree>/real_display/<test name>/NN_step.png.
  static std::string shots_dir() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::path(KN_UI_PNG_DIR) / "real_display" / info->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
  }
  std::string shot(const std::string& step) {
    char number[16];
    std::snprintf(number, sizeof number, "%02d_", ++shots_);
    return display_->shot(number + step);
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

  // Runs a Python program with the system's Python (it has openpyxl); what it printed.
  std::string python(const std::string& program) const {
    const std::string script = path("script.py");
    std::ofstream(script) << program;
    std::string out;
    EXPECT_EQ(kn::test::run_program("/usr/bin/python3", {script}, &out), 0) << out;
    return out;
  }
  // A workbook of one empty sheet, written by openpyxl.
  std::string empty_workbook(const std::string& name) {
    const std::string file = path(name);
    python("import openpyxl\nopenpyxl.Workbook().save('" + file + "')\n");
    return file;
  }
  // "COLUMN ROW=value" of every cell of the active sheet, a line each.
  std::string cells(const std::string& file) const {
    return python("import openpyxl\nws = openpyxl.load_workbook('" + file +
                  "').active\nfor row in ws.iter_rows():\n  for c in row:\n"
                  "    if c.value is not None: print(f'{c.coordinate}={c.value}')\n");
  }
  // How many columns of the active sheet hold anything.
  int columns_used(const std::string& file) const {
    return std::stoi(python("import openpyxl\nws = openpyxl.load_workbook('" + file +
                            "').active\nprint(len({c.column for row in ws.iter_rows() for c in "
                            "row if c.value is not None}))\n"));
  }

  // knsheet on the display, opening file (none: a new workbook); waits for its window.
  x_program start_knsheet(const std::string& file, const std::string& title) {
    std::vector<std::string> argv = {KNSHEET_EXE};
    if (!file.empty()) argv.push_back(file);
    x_program p = display_->start(argv, {"HOME=" + dir_.path()});
    EXPECT_FALSE(display_->wait_window(title, 20s).empty()) << p.output();
    EXPECT_TRUE(display_->place(title, id(IDC_CONNECT), 10s)) << display_->places_text();
    return p;
  }

  // Clicks the toolbar's Connect until the Connect dialog shows: a click that lands while a
  // loaded machine is still mapping or focusing the window can be lost, as a person's can.
  bool open_connect(const std::string& main_title) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!display_->click(main_title, id(IDC_CONNECT))) return false;
      if (!display_->wait_window("^Connect$", 10s).empty()) return true;
    }
    return false;
  }

  // Connect: a Rapid Block file, its name typed into the file box, and OK.
  void connect_to_file(const std::string& main_title, const std::string& file) {
    ASSERT_TRUE(open_connect(main_title)) << display_->places_text();
    ASSERT_TRUE(display_->click("Connect", id(IDC_FILE))) << display_->places_text();
    ASSERT_TRUE(display_->click("Connect", id(IDC_FILES)));
    display_->key("ctrl+a");
    display_->type(file);
    ASSERT_TRUE(display_->click("Connect", "OK"));
  }

  // Connect: the instrument at 127.0.0.1, typed into the host box, and OK.
  void connect_by_typing(const std::string& main_title) {
    ASSERT_TRUE(open_connect(main_title)) << display_->places_text();
    ASSERT_TRUE(display_->click("Connect", id(IDC_INSTRUMENT))) << display_->places_text();
    ASSERT_TRUE(display_->click("Connect", id(IDC_HOSTS)));
    display_->key("ctrl+a");
    display_->type("127.0.0.1");
    shot("connect_typed");
    ASSERT_TRUE(display_->click("Connect", "OK"));
  }

  // kninstsim with eight labels, slow enough (--delay) that a person acts during the first.
  // With chunk, each answer comes in pieces of that many bytes, the pause between them too.
  void start_slow_instrument(int delay_ms = 150, int chunk = 0) {
    const std::string frame = path("eight.frame");
    std::ofstream(frame) << kEightLabels;
    sim_.emplace(KNINSTSIM_EXE,
                 std::vector<std::string>{"--frame", frame, "--delay", std::to_string(delay_ms)});
    ASSERT_TRUE(sim_->started()) << sim_->output();
  }
  // A new workbook NAME open in knsheet, connected to the instrument, every label chosen and OK
  // clicked: the transfer runs. The title of the window once it holds data is NAME* - knsheet.
  x_program start_transfer(const std::string& name) {
    const std::string title = name + " - knsheet";
    x_program knsheet = start_knsheet(empty_workbook(name), title);
    connect_by_typing(title);
    EXPECT_TRUE(display_->click("Get Data", ">>", 20s)) << display_->places_text();
    EXPECT_TRUE(display_->click("Get Data", "OK"));
    return knsheet;
  }
  // Once the transfer has stopped: File Save, Quit, and how many columns the saved sheet uses.
  int save_quit_columns(x_program& knsheet, const std::string& name) {
    EXPECT_TRUE(display_->wait_no_window("^" + kProgress + "$", 60s));
    EXPECT_TRUE(display_->activate("knsheet$"));
    display_->key("ctrl+s");
    EXPECT_FALSE(display_->wait_window("^" + name + " - knsheet$", 20s).empty())
        << knsheet.output();
    display_->key("ctrl+q");
    EXPECT_EQ(knsheet.wait_exit(20s), 0) << knsheet.output();
    return columns_used(path(name));
  }

  std::optional<x_display> display_;
  std::optional<kn::test::instrument_process> sim_;
  const kn::test::scoped_temp_dir dir_{false, "knsheet_x_"};
  int shots_ = 0;
};

// Cancel during a slow transfer takes a real click and the Space and Enter keys: the transfer
// stops after the label it is at, and the sheet holds fewer than all the labels.
TEST_F(KnsheetRealDisplay, CancelDuringTheFirstLabelStopsTheTransfer) {
  start_slow_instrument();
  for (const std::string way : {"click", "space", "Return"}) {
    SCOPED_TRACE(way);
    const std::string name = "cancel_" + way + ".xlsx";
    x_program knsheet = start_transfer(name);
    if (way == "click") {
      // A click on the sheet meanwhile leaves the progress dialog above the Get Data dialog.
      const std::optional<kn::test::x_place> main =
          display_->place("cancel_click.xlsx* - knsheet", "window");
      ASSERT_TRUE(main);
      ASSERT_TRUE(display_->place(kProgress, "Cancel", 10s)) << display_->places_text();
      const std::string progress = display_->wait_window("^" + kProgress + "$");
      const std::string get_data = display_->wait_window("^Get Data$");
      display_->click_at(main->x + 100, main->y + main->height - 60);
      shot("sheet_clicked");
      std::vector<std::string> stack;
      const auto at = [&](const std::string& window) {
        return std::find(stack.begin(), stack.end(), window) - stack.begin();
      };
      for (int i = 0; i < 40; ++i) {
        stack = display_->stacking();
        if (at(progress) > at(get_data)) break;
        std::this_thread::sleep_for(50ms);
      }
      EXPECT_GT(at(progress), at(get_data))
          << progress << " " << get_data << " " << testing::PrintToString(stack);
      ASSERT_TRUE(display_->click(kProgress, "Cancel", 10s)) << display_->places_text();
    } else {
      ASSERT_TRUE(display_->activate(kProgress));
      display_->key(way);
    }
    shot(way + "_cancelled");
    const int columns = save_quit_columns(knsheet, name);
    // <Data Info> and the labels transferred before Cancel took effect, of eight.
    EXPECT_GT(columns, 1) << cells(path(name));
    EXPECT_LT(columns, 8) << cells(path(name));
  }
}

// The notices of labels without values, raised during a transfer, close with a click on OK, with
// Enter and with Escape, and the transfer goes on to its end: the sheet holds the other labels
// and knsheet saves it and quits.
TEST_F(KnsheetRealDisplay, NoticeBoxesDuringATransferCloseAndTheProgramGoesOn) {
  const std::string rbk = path("constructs.rbk");
  std::string out;
  ASSERT_EQ(kn::test::run_program(KNRBWRITE_EXE, {"constructs", rbk}, &out), 0) << out;
  const std::vector<std::pair<std::string, std::string>> ways = {{"click", "Return"},
                                                                 {"Escape", "Escape"}};
  for (const auto& [first, second] : ways) {
    SCOPED_TRACE(first + " " + second);
    const std::string name = "notice_" + first + ".xlsx";
    const std::string book = empty_workbook(name);
    const std::string title = name + " - knsheet";
    x_program knsheet = start_knsheet(book, title);
    connect_to_file(title, rbk);
    ASSERT_TRUE(display_->click("Get Data", ">>", 20s)) << display_->places_text();
    ASSERT_TRUE(display_->click("Get Data", "OK"));
    for (const auto& [label, way] : {std::pair{"Empty", first}, std::pair{"Notes", second}}) {
      const std::string text =
          "Label '" + std::string(label) + "' has no values to transfer; skipped";
      ASSERT_TRUE(display_->place(kProgress, text, 20s)) << display_->places_text();
      shot(first + "_notice_" + label);
      if (way == "click") {
        ASSERT_TRUE(display_->click(kProgress, "OK"));
      } else {
        // The box has the focus as it comes up.
        display_->key(way);
      }
      EXPECT_TRUE(display_->wait_gone(kProgress, text)) << display_->places_text();
    }
    EXPECT_TRUE(display_->wait_no_window("^" + kProgress + "$", 20s));
    ASSERT_TRUE(display_->activate("knsheet$"));
    shot(first + "_transferred");
    display_->key("ctrl+s");
    EXPECT_FALSE(display_->wait_window("^" + title + "$", 20s).empty()) << knsheet.output();
    display_->key("ctrl+q");
    EXPECT_EQ(knsheet.wait_exit(20s), 0) << knsheet.output();
    const std::string values = cells(book);
    EXPECT_NE(values.find("=U8\n"), std::string::npos) << values;
    EXPECT_NE(values.find("=RAW\n"), std::string::npos) << values;
  }
}

// A whole session: knsheet starts empty, Connect to kninstsim by typing its address, Get Data with
// ">>", the second label sent to AF3 and four samples from 0, OK, Save As a .xlsx typed in the
// file dialog, quit; opened again, the toolbar shows the host and Get Data the choices, and
// openpyxl reads the values where they were sent. With $KN_UPDATE_SCREENSHOTS set, the window
// holding the data becomes README's picture (docs/screenshots/knsheet.png).
TEST_F(KnsheetRealDisplay, AWholeSessionIsKeptInTheWorkbook) {
  kn::test::instrument_process sim(KNINSTSIM_EXE);
  ASSERT_TRUE(sim.started()) << sim.output();
  const std::string book = path("session.xlsx");
  {
    x_program knsheet = start_knsheet("", "Book1 - knsheet");
    shot("started");
    connect_by_typing("Book1 - knsheet");
    ASSERT_TRUE(display_->click("Get Data", ">>", 20s)) << display_->places_text();
    // The second row of To Cell, the first label's: its editor takes the new cell.
    ASSERT_TRUE(display_->click("Get Data", "B1")) << display_->places_text();
    ASSERT_TRUE(display_->place("Get Data", id(IDC_CELL_EDITOR)));
    display_->key("ctrl+a");
    display_->type("AF3");
    display_->key("Return");
    ASSERT_TRUE(display_->place("Get Data", "AF3")) << display_->places_text();
    for (const auto& [item, text] : {std::pair{IDC_START, "0"}, std::pair{IDC_COUNT, "4"}}) {
      ASSERT_TRUE(display_->click("Get Data", id(item)));
      display_->key("ctrl+a");
      display_->type(text);
    }
    shot("get_data_chosen");
    ASSERT_TRUE(display_->click("Get Data", "OK"));
    ASSERT_TRUE(display_->wait_no_window("^Get Data$", 30s));
    ASSERT_TRUE(display_->activate("knsheet$"));
    shot("transferred");
    display_->key("alt+f");
    display_->key("a");
    ASSERT_FALSE(display_->wait_window("^Save As$").empty()) << display_->places_text();
    display_->key("ctrl+a");
    display_->type(book);
    shot("save_as_typed");
    display_->key("Return");
    ASSERT_FALSE(display_->wait_window("^session.xlsx - knsheet$", 20s).empty())
        << knsheet.output();
    const std::string picture = display_->shot_window("knsheet_window", "^session.xlsx - knsheet$");
    ASSERT_FALSE(picture.empty());
    if (std::getenv("KN_UPDATE_SCREENSHOTS"))
      fs::copy_file(picture, fs::path(KN_SOURCE_DIR) / "docs/screenshots/knsheet.png",
                    fs::copy_options::overwrite_existing);
    display_->key("ctrl+q");
    EXPECT_EQ(knsheet.wait_exit(20s), 0) << knsheet.output();
  }
  const std::string values = cells(book);
  for (const char* cell : {"A1=<Data Info>", "AF3=ADDR", "AF4=7936", "AF7=7939"})
    EXPECT_NE(values.find(std::string(cell) + "\n"), std::string::npos) << cell << "\n" << values;
  EXPECT_EQ(values.find("AF8="), std::string::npos) << values;

  // Opened again: the host in Connect, and Get Data with the choices made.
  x_program knsheet = start_knsheet(book, "session.xlsx - knsheet");
  shot("opened_again");
  ASSERT_TRUE(open_connect("session.xlsx - knsheet"));
  EXPECT_TRUE(display_->place("Connect", "127.0.0.1")) << display_->places_text();
  shot("connect_again");
  ASSERT_TRUE(display_->click("Connect", "OK"));
  EXPECT_TRUE(display_->place("Get Data", "AF3", 20s)) << display_->places_text();
  shot("get_data_again");
  ASSERT_TRUE(display_->click("Get Data", "Cancel"));
  ASSERT_TRUE(display_->wait_no_window("^Get Data$"));
  display_->key("ctrl+q");
  EXPECT_EQ(knsheet.wait_exit(20s), 0) << knsheet.output();
}

// Close boxes during a transfer are held: the main window and the Get Data dialog stay, the
// transfer goes on until Cancel, and the workbook saves what was transferred.
TEST_F(KnsheetRealDisplay, CloseBoxesDuringATransferKeepTheWorkbook) {
  start_slow_instrument();
  x_program knsheet = start_transfer("closing.xlsx");
  ASSERT_TRUE(display_->place(kProgress, "Cancel", 10s)) << display_->places_text();
  // A close box is at the right of the title bar, above the window's inside.
  const auto close_box = [&](const std::string& window) {
    const std::optional<kn::test::x_place> p = display_->place(window, "window");
    ASSERT_TRUE(p) << display_->places_text();
    display_->click_at(p->x + p->width - 10, p->y - 10);
  };
  close_box("closing.xlsx* - knsheet");
  shot("main_close_clicked");
  EXPECT_TRUE(knsheet.running());
  close_box("Get Data");
  shot("get_data_close_clicked");
  EXPECT_TRUE(knsheet.running());
  ASSERT_TRUE(display_->click(kProgress, "Cancel")) << display_->places_text();
  const int columns = save_quit_columns(knsheet, "closing.xlsx");
  EXPECT_GT(columns, 1) << cells(path("closing.xlsx"));
  EXPECT_LT(columns, 8) << cells(path("closing.xlsx"));
}

// Enter in the Connect dialog's host box on a port that refuses: the error names the host and
// port, the host is not remembered; Enter on HOST:PORT of the instrument connects, and the
// workbook keeps only that host.
TEST_F(KnsheetRealDisplay, EnterOnAFailedHostRemembersNothingAndHostPortConnects) {
  kn::test::instrument_process sim(KNINSTSIM_EXE);
  ASSERT_TRUE(sim.started()) << sim.output();
  const std::uint16_t refused = kn::test::refused_loopback_port();
  ASSERT_NE(refused, 0);
  const std::string good = "127.0.0.1:" + std::to_string(sim.analyzer_port());
  const std::string book = empty_workbook("hosts.xlsx");
  const std::string title = "hosts.xlsx - knsheet";
  x_program knsheet = start_knsheet(book, title);
  const auto enter_host = [&](const std::string& host) {
    ASSERT_TRUE(display_->click("Connect", id(IDC_HOSTS))) << display_->places_text();
    display_->key("ctrl+a");
    display_->type(host);
    shot("typed");
    display_->key("Return");
  };
  ASSERT_TRUE(open_connect(title)) << display_->places_text();
  ASSERT_TRUE(display_->click("Connect", id(IDC_INSTRUMENT))) << display_->places_text();
  enter_host("127.0.0.1:" + std::to_string(refused));
  ASSERT_FALSE(display_->wait_window("^Connect Error$", 20s).empty()) << knsheet.output();
  shot("refused");
  ASSERT_TRUE(display_->activate("^Connect Error$"));
  display_->key("Return");
  ASSERT_TRUE(display_->wait_no_window("^Connect Error$"));
  ASSERT_TRUE(display_->activate("^Connect$"));
  enter_host(good);
  // Connected: the Get Data dialog follows, and is cancelled.
  ASSERT_TRUE(display_->click("Get Data", "Cancel", 20s)) << display_->places_text();
  ASSERT_TRUE(display_->wait_no_window("^Get Data$"));
  shot("connected");
  ASSERT_TRUE(display_->activate("knsheet$"));
  display_->key("ctrl+s");
  EXPECT_FALSE(display_->wait_window("^" + title + "$", 20s).empty()) << knsheet.output();
  display_->key("ctrl+q");
  EXPECT_EQ(knsheet.wait_exit(20s), 0) << knsheet.output();
  // The toolbar's stream in the workbook's custom part: the hosts after the stream's version,
  // the Connect block's version and its radio state.
  EXPECT_EQ(python("import base64, re, struct, zipfile\n"
                   "z = zipfile.ZipFile('" +
                   book +
                   "')\n"
                   "data = b''.join(base64.b64decode(m) for n in z.namelist() if "
                   "n.startswith('customXml/') for m in "
                   "re.findall(rb'<knlumenHostData[^>]*>([^<]*)<', z.read(n)))\n"
                   "vt, count = struct.unpack_from('<Hi', data, 18)\n"
                   "at = 24\n"
                   "for _ in range(count):\n"
                   "  (n,) = struct.unpack_from('<I', data, at)\n"
                   "  print(data[at + 4:at + 2 + n].decode('utf-16-le'))\n"
                   "  at += 4 + n\n"),
            good + "\n");
}

// A display that goes away under knsheet holding unsaved edits of a saved workbook: knsheet ends
// within seconds, saying why on stderr, without a crash, and the file on disk is as it was.
TEST_F(KnsheetRealDisplay, ADisplayThatGoesAwayEndsKnsheetAndLeavesTheFile) {
  const std::string name = "away.xlsx";
  const std::string book = empty_workbook(name);
  python("import openpyxl\nwb = openpyxl.load_workbook('" + book +
         "')\nwb.active['A1'] = 'kept'\nwb.save('" + book + "')\n");
  const auto bytes = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes(book);
  ASSERT_FALSE(before.empty());
  x_program knsheet = start_knsheet(book, name + " - knsheet");
  const std::optional<kn::test::x_place> main = display_->place(name + " - knsheet", "window");
  ASSERT_TRUE(main) << display_->places_text();
  // The edit goes in through the formula bar, as the Save As test types it.
  ASSERT_TRUE(display_->click(name + " - knsheet", "formulaBar")) << display_->places_text();
  display_->key("ctrl+a");
  display_->type("edited");
  display_->key("Return");
  ASSERT_FALSE(display_->wait_window("^" + name + "\\* - knsheet$", 20s).empty())
      << display_->places_text() << knsheet.output();
  shot("edited");
  display_->stop_server();
  const std::optional<int> status = knsheet.wait_exit(10s);
  ASSERT_TRUE(status) << "knsheet still runs\n" << knsheet.output();
  // An exit status, not a signal (a crash or an abort).
  EXPECT_GE(*status, 0) << knsheet.output();
  EXPECT_NE(*status, 0) << knsheet.output();
  EXPECT_NE(knsheet.output().find("X11"), std::string::npos) << knsheet.output();
  EXPECT_EQ(bytes(book), before);
}

}  // namespace
