// knsheet at a real display, driven from the keyboard through the X server alone: the toolbar's
// mnemonics and menu, Escape in the To Cell editor, the count edit and the scroll bar's arrow
// keys of the Get Data dialog. Screenshots of each step land in the build tree.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/Controls/KNLumenDataCtl/counting_set.h"
#include "tests/support/scoped.h"
#include "tests/support/x_display.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kn::test::x_display;

bool until(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// Whether the places file has the control in the window of that title now.
bool shows(const x_display& display, const std::string& title, const std::string& control) {
  return display.places_text().find(title + "\t" + control + "\t") != std::string::npos;
}

// The numbers under a column's header in a CSV file, in order (a plain file of cells without
// quotes, as the transfer writes it).
std::vector<long> column_numbers(const fs::path& csv, const std::string& header) {
  std::vector<long> out;
  std::ifstream in(csv);
  std::string line;
  std::optional<std::size_t> column;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    std::stringstream split(line);
    for (std::string cell; std::getline(split, cell, ',');) cells.push_back(cell);
    if (!column) {
      for (std::size_t i = 0; i < cells.size(); ++i)
        if (cells[i] == header) column = i;
      continue;
    }
    if (*column >= cells.size() || cells[*column].empty()) continue;
    char* end = nullptr;
    const long value = std::strtol(cells[*column].c_str(), &end, 10);
    if (*end == '\0') out.push_back(value);
  }
  return out;
}

class KnsheetKeyboard : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string m = x_display::missing_program(); !m.empty())
      GTEST_SKIP() << m << " is not installed (scripts/deps)";
    data_ = dir_.path() + "/count.rbk";
    kn::test::write_counting_set(data_, 100, 10);  // samples -10 .. 89, each its row's number
    book_ = fs::path(dir_.path()) / "book.csv";
    std::ofstream(book_) << "0\n";
  }

  kn::test::scoped_temp_dir dir_{false, "kn-keys-"};
  std::string data_;
  fs::path book_;
};

// Alt+C opens Connect, Escape in the cell editor keeps Get Data and its choices, the count takes
// no letters, the arrow keys move the start the way they point, Alt+T opens the toolbar's menu.
TEST_F(KnsheetKeyboard, TheToolbarAndGetDataFromTheKeyboard) {
  x_display display(KN_UI_PNG_DIR);
  ASSERT_TRUE(display.up()) << display.why();
  kn::test::x_program sheet = display.start({KNSHEET_EXE, book_.string()}, {"HOME=" + dir_.path()});
  // The window's title as it shows at first, and as a pattern that also matches it once the
  // book is changed ("book.csv* - knsheet").
  const std::string places_title = "book.csv - knsheet", main_title = "book.csv.* - knsheet";
  ASSERT_TRUE(display.place(places_title, "Connect", 20s))
      << sheet.output() << display.places_text();
  ASSERT_TRUE(display.activate(main_title));
  display.shot("keys_1_knsheet");

  // The Connect button's mnemonic.
  ASSERT_TRUE(display.key("alt+c"));
  ASSERT_TRUE(display.place("Connect", "#214")) << "Alt+C opened no Connect dialog";
  ASSERT_TRUE(display.click("Connect", "#214"));  // the file
  ASSERT_TRUE(display.click("Connect", "#228"));
  ASSERT_TRUE(display.key("ctrl+a"));
  ASSERT_TRUE(display.type(data_));
  display.shot("keys_2_connect");
  ASSERT_TRUE(display.key("Return"));

  // Get Data: all labels chosen, then an edit of the first cell left with Escape.
  ASSERT_TRUE(display.click("Get Data", ">>")) << display.places_text();
  const auto cells = display.place("Get Data", "#211");
  ASSERT_TRUE(cells);
  ASSERT_TRUE(display.click_at(cells->x + 10, cells->y + 8));
  ASSERT_TRUE(display.place("Get Data", "#214")) << "no cell editor";
  ASSERT_TRUE(display.type("Z9"));
  display.shot("keys_3_cell_editor");
  ASSERT_TRUE(display.key("Escape"));
  EXPECT_TRUE(until(5s, [&] { return !shows(display, "Get Data", "#214"); }));
  // Settled: the dialog would be gone by now if Escape had reached it.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(shows(display, "Get Data", "window")) << "Escape closed the Get Data dialog";
  display.shot("keys_4_after_escape");

  // The dialog keeps its size, larger or smaller: nothing in it is cut off or left astray.
  const auto before = display.place("Get Data", "window");
  ASSERT_TRUE(before);
  for (const char* size : {"1100 900", "200 150"}) {
    display.xdotool(std::string("search --onlyvisible --name '^Get Data$' windowsize %@ ") + size);
    std::this_thread::sleep_for(300ms);
    const auto after = display.place("Get Data", "window");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->width, before->width) << size;
    EXPECT_EQ(after->height, before->height) << size;
  }
  display.shot("keys_4_resized");

  // The count refuses letters; the start moves 2 samples (a tenth of the count) per arrow.
  ASSERT_TRUE(display.click("Get Data", "#240"));
  ASSERT_TRUE(display.key("ctrl+a"));
  ASSERT_TRUE(display.type("2x0"));
  ASSERT_TRUE(display.click("Get Data", "#238"));
  ASSERT_TRUE(display.key("ctrl+a"));
  ASSERT_TRUE(display.type("0"));
  ASSERT_TRUE(display.key("shift+Tab"));  // to the scroll bar
  ASSERT_TRUE(display.key("Right Right Right Left"));
  display.shot("keys_5_range");
  // OK, enabled only while the chosen labels are still there.
  ASSERT_TRUE(display.key("Return"));
  ASSERT_TRUE(until(20s, [&] { return !shows(display, "Get Data", "window"); }))
      << "OK did not end the dialog: the choices were lost";
  ASSERT_TRUE(display.activate(main_title));
  display.shot("keys_6_sheet");

  // The toolbar's menu by keyboard: Alt+T, then A for About.
  ASSERT_TRUE(display.key("alt+t"));
  std::this_thread::sleep_for(300ms);
  display.shot("keys_7_menu");
  ASSERT_TRUE(display.key("a"));
  ASSERT_TRUE(display.place("About", "OK")) << "the menu gave no About box";
  display.shot("keys_8_about");
  ASSERT_TRUE(display.key("Return"));
  EXPECT_TRUE(until(5s, [&] { return !shows(display, "About", "window"); }));

  // Saved: the 20 samples from 4 on.
  ASSERT_TRUE(display.activate(main_title));
  ASSERT_TRUE(display.key("ctrl+s"));
  std::vector<long> samples;
  EXPECT_TRUE(until(10s,
                    [&] {
                      samples = column_numbers(book_, "State Number");
                      return !samples.empty();
                    }))
      << display.shot("keys_9_saved") << "\n"
      << std::string(std::istreambuf_iterator<char>(std::ifstream(book_).rdbuf()), {});
  std::vector<long> expected;
  for (long n = 4; n < 24; ++n) expected.push_back(n);
  EXPECT_EQ(samples, expected);
  ASSERT_TRUE(display.key("ctrl+q"));
  EXPECT_TRUE(sheet.wait_exit(10s)) << sheet.output();
}
}  // namespace
