// knsheet on a real display (Xvfb with openbox), driven only through the X server as a person
// drives it: clicks at the controls' places, keys and typing, with a screenshot of each step in
// the build tree. The toolbar talks to kninstsim run as a process; what the window kept is read
// back from the files it saved, by openpyxl.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Controls/KNLumenDataCtl/dialog_ids.h"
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

  // knsheet on the display, opening file; waits for its window.
  x_program start_knsheet(const std::string& file, const std::string& title) {
    x_program p = display_->start({KNSHEET_EXE, file}, {"HOME=" + dir_.path()});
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

  std::optional<x_display> display_;
  const kn::test::scoped_temp_dir dir_{false, "knsheet_x_"};
  int shots_ = 0;
};

// Cancel during a slow transfer takes a real click and the Space and Enter keys: the transfer
// stops after the label it is at, and the sheet holds fewer than all the labels.
TEST_F(KnsheetRealDisplay, CancelDuringTheFirstLabelStopsTheTransfer) {
  const std::string frame = path("eight.frame");
  std::ofstream(frame) << kEightLabels;
  kn::test::instrument_process sim(KNINSTSIM_EXE, {"--frame", frame, "--delay", "150"});
  ASSERT_TRUE(sim.started()) << sim.output();
  for (const std::string way : {"click", "space", "Return"}) {
    SCOPED_TRACE(way);
    const std::string book = empty_workbook("cancel_" + way + ".xlsx");
    const std::string title = "cancel_" + way + ".xlsx - knsheet";
    x_program knsheet = start_knsheet(book, title);
    connect_by_typing(title);
    ASSERT_TRUE(display_->click("Get Data", ">>", 20s)) << display_->places_text();
    ASSERT_TRUE(display_->click("Get Data", "OK"));
    if (way == "click") {
      ASSERT_TRUE(display_->click(kProgress, "Cancel", 10s)) << display_->places_text();
    } else {
      ASSERT_TRUE(display_->activate(kProgress));
      display_->key(way);
    }
    shot(way + "_cancelled");
    EXPECT_TRUE(display_->wait_no_window(kProgress, 60s));
    shot(way + "_transfer_ended");
    ASSERT_TRUE(display_->activate("knsheet$"));
    display_->key("ctrl+s");
    EXPECT_FALSE(display_->wait_window("^" + title + "$", 20s).empty()) << knsheet.output();
    display_->key("ctrl+q");
    EXPECT_EQ(knsheet.wait_exit(20s), 0) << knsheet.output();
    const int columns = columns_used(book);
    EXPECT_GT(columns, 0) << cells(book);
    // <Data Info> and the labels transferred before Cancel took effect, of eight.
    EXPECT_LT(columns, 8) << cells(book);
  }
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

}  // namespace
