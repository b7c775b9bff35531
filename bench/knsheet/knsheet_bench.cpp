// knsheet with a sheet of 65,536 rows x 16 numbers: opening it in the window (read, grid laid out
// and painted) against reading it with the .xlsx reader alone; and painting the grid scrolled to
// the last rows against painting it at the top, which shows that the grid costs only the cells it
// paints, wherever they are.
#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "spreadsheet/workbook.h"
#include "spreadsheet/worksheet.h"
#include "spreadsheet/xlsx_input.h"
#include "spreadsheet/xlsx_output.h"
#include "tools/knsheet/main_window.h"
#include "bench/window_bench.h"

namespace {
using clock_type = std::chrono::steady_clock;
constexpr int kRows = 65536;
constexpr int kColumns = 16;
constexpr int kRepeats = 5;
constexpr int kPaints = 40;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

void write_workbook(const std::filesystem::path& file) {
  kn::spreadsheet::workbook book;
  auto sheet = book.worksheets_item(1);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) sheet->set_number({r, c}, r * 0.001 + c);
  kn::spreadsheet::save_xlsx(book, file);
}

// Seconds for kPaints whole repaints of the grid's cells where it stands.
double paint_seconds(QTableView* grid) {
  QApplication::processEvents();
  const auto start = clock_type::now();
  for (int i = 0; i < kPaints; ++i) grid->viewport()->repaint();
  return seconds_since(start);
}
}  // namespace

int main() {
  kn::bench::run_windows_unattended();
  const std::filesystem::path dir = kn::bench::make_temp_folder("kn-knsheet-bench");
  if (dir.empty()) return 1;
  const std::filesystem::path file = dir / "full.xlsx";
  write_workbook(file);

  double best_open = 1e9, best_read = 1e9, best_top = 1e9, best_bottom = 1e9;
  int status = 0;
  for (int rep = 0; rep < kRepeats && status == 0; ++rep) {
    auto start = clock_type::now();
    auto contents = kn::spreadsheet::read_xlsx(file);
    const double read = seconds_since(start);

    kn::knsheet::main_window window;
    window.resize(1280, 800);
    window.show();
    QApplication::processEvents();
    start = clock_type::now();
    if (!window.open(file)) status = 1;
    QApplication::processEvents();
    window.grid()->viewport()->repaint();
    const double open = seconds_since(start);
    if (window.model().rowCount() < kRows) status = 1;

    window.grid()->scrollToTop();
    const double top = paint_seconds(window.grid());
    window.grid()->scrollToBottom();
    const double bottom = paint_seconds(window.grid());
    std::printf(
        "run %d: read %.3f s, open in knsheet %.3f s; %d paints at the top %.3f s, at the "
        "bottom %.3f s\n",
        rep, read, open, kPaints, top, bottom);
    best_read = std::min(best_read, read);
    best_open = std::min(best_open, open);
    best_top = std::min(best_top, top);
    best_bottom = std::min(best_bottom, bottom);
  }
  std::filesystem::remove_all(dir);
  if (status != 0) {
    std::fprintf(stderr, "knsheet did not open the workbook whole\n");
    return status;
  }
  std::printf("knsheet_open_vs_xlsx_reader: %.2f (<= 1.3)\n", best_open / best_read);
  std::printf("knsheet_paint_last_rows_vs_first_rows: %.2f (<= 1.5)\n", best_bottom / best_top);
  return 0;
}
