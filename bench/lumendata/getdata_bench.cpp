// A Get Data of 65,535 states x 16 labels from the stand-in instrument through the dialog (OK
// clicked, offscreen, the workbook saved as .xlsx) against `knlumen data --xlsx` of the same labels
// and range, in one run; and the longest gap between two paints of the progress dialog.
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Controls/KNTransferTypeProject/dialog_ids.h"
#include "Controls/KNLumenDataCtl/GetDataDlg.h"
#include "Controls/KNLumenDataCtl/dialog_ids.h"
#include "Controls/KNLumenDataCtl/TransferProgressDlg.h"
#include "platform/com/invoke.h"
#include "platform/com/server.h"
#include "platform/ui/dialog.h"
#include "tests/support/instrument_process.h"
#include "bench/window_bench.h"

namespace {
using kn::lumen::CGetDataDlg;
using kn::lumen::CTransferProgressDlg;
using clock_type = std::chrono::steady_clock;
constexpr int kLabels = 16;
constexpr int kStates = 65535;

std::string label_name(int i) {
  return "L" + std::to_string(i);
}

// Writes the frame that the simulator serves: one module with states 0..65534 and kLabels 32-bit
// labels named L0..L15. It returns the path as a string for the --frame argument.
std::string write_frame(const std::filesystem::path& dir) {
  const auto path = dir / "bench.frame";
  std::ofstream out(path);
  out << "version A.01.30.00\n"
      << "module LA A 1 \"Analyzer<A>\" \"16910A\" \"bench analyzer\"\n"
      << "states 0.." << kStates - 1 << "\n";
  for (int i = 0; i < kLabels; ++i)
    out << "label \"" << label_name(i) << "\" 32 unsigned counter " << i << " 3\n";
  return path.string();
}

double seconds_since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

// seconds runs from the OK click to the end of SaveAs. longest_paint_gap_ms is the widest gap
// between successive progress-dialog paints. ok is set only when DoModal returns 1.
struct dialog_run {
  double seconds = 0;
  double longest_paint_gap_ms = 0;
  bool ok = false;
};

// DoModal blocks, so the test clicks run from the zero-delay singleShot inside the modal loop.
// That callback picks each label in the list and presses Choose, fills in start 0 and count
// kStates, and clicks OK.
dialog_run run_dialog(IInstrument* instrument, const std::string& xlsx) {
  dialog_run result;
  auto app = kn::create_instance<IDispatch>(kn::clsid_from_progid("KNSpreadsheet.Application"));
  auto books = kn::object_of(kn::get(app.get(), "Workbooks"));
  auto book = kn::object_of(kn::call(books.get(), "Add"));
  CGetDataDlg dlg;
  dlg.SetContainer(book.get());
  dlg.SetInstrument(instrument);

  std::vector<clock_type::time_point> paints;
  QTimer watcher;
  watcher.setInterval(0);
  // The watcher runs on every pass of the event loop. The first time it finds a progress dialog,
  // it records a time and installs on_painted, which records every later paint. Checking
  // on_painted first keeps the hook from being installed twice.
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* progress = dynamic_cast<CTransferProgressDlg*>(w);
      if (progress && !progress->on_painted) {
        paints.push_back(clock_type::now());
        progress->on_painted = [&] { paints.push_back(clock_type::now()); };
      }
    }
  });
  clock_type::time_point start;
  QTimer::singleShot(0, [&] {
    auto* dialog = QApplication::activeModalWidget();
    if (!dialog) return;
    auto* available = qobject_cast<QListWidget*>(kn::ui::find_item(dialog, IDC_AVAILABLE));
    auto* choose = qobject_cast<QPushButton*>(kn::ui::find_item(dialog, IDC_CHOOSE));
    for (int i = 0; i < kLabels; ++i) {
      auto found = available->findItems(QString::fromStdString(label_name(i)), Qt::MatchExactly);
      if (found.size() != 1) return;
      available->scrollToItem(found[0]);
      QTest::mouseClick(available->viewport(), Qt::LeftButton, {},
                        available->visualItemRect(found[0]).center());
      QTest::mouseClick(choose, Qt::LeftButton);
    }
    kn::ui::set_window_text(kn::ui::find_item(dialog, IDC_START), "0");
    kn::ui::set_window_text(kn::ui::find_item(dialog, IDC_COUNT), std::to_string(kStates));
    // The watcher runs only between just before the OK click and the return of that click, so it
    // can only fire while events are handled during the click.
    watcher.start();
    start = clock_type::now();
    QTest::mouseClick(qobject_cast<QPushButton*>(kn::ui::find_item(dialog, IDOK)), Qt::LeftButton);
    watcher.stop();
    // If the dialog is still visible after OK, done(2) closes it, so DoModal returns 2 and ok
    // stays false.
    if (dialog->isVisible()) qobject_cast<QDialog*>(dialog)->done(2);
  });
  result.ok = dlg.DoModal(nullptr) == 1;
  const auto transferred = clock_type::now();
  // SaveAs is inside the timed span because the knlumen baseline also writes an .xlsx file.
  kn::call(book.get(), "SaveAs", xlsx);
  result.seconds = seconds_since(start);
  // The return time counts as a last paint, so the time after the final paint is measured too. For
  // example, paints at 0, 40 and 90 ms and a return at 200 ms give a longest gap of 110 ms.
  paints.push_back(transferred);
  for (std::size_t i = 1; i < paints.size(); ++i)
    result.longest_paint_gap_ms =
        std::max(result.longest_paint_gap_ms,
                 std::chrono::duration<double, std::milli>(paints[i] - paints[i - 1]).count());
  kn::try_invoke(book.get(), "Close", DISPATCH_METHOD, {});
  return result;
}

// Times the whole knlumen process, start-up included, reading labels L0,L1,…,L15 over states
// 0..65534. It returns -1 if the exit status is not zero. The earlier output file is removed
// before the timer starts.
double run_cli(const std::string& xlsx) {
  std::string labels;
  for (int i = 0; i < kLabels; ++i) labels += (i ? "," : "") + label_name(i);
  std::filesystem::remove(xlsx);
  const auto start = clock_type::now();
  std::string output;
  const int status =
      kn::test::run_program(KNLUMEN_EXE,
                            {"data", "127.0.0.1", "A", "--labels", labels, "--states",
                             "0.." + std::to_string(kStates - 1), "--xlsx", xlsx},
                            &output);
  const double seconds = seconds_since(start);
  if (status != 0) {
    std::fprintf(stderr, "knlumen failed: %s\n", output.c_str());
    return -1;
  }
  return seconds;
}
}  // namespace

int main() {
  kn::bench::run_windows_unattended();
  const std::filesystem::path dir = kn::bench::make_temp_folder("kn-getdata-bench");
  if (dir.empty()) return 1;
  int status = 0;
  {
    // The inner block ends the simulator process before remove_all deletes the folder holding its
    // frame.
    kn::test::instrument_process sim(KNINSTSIM_EXE, {"--frame", write_frame(dir)});
    if (!sim.started()) {
      std::fprintf(stderr, "kninstsim did not start: %s\n", sim.output().c_str());
      return 1;
    }
    auto instrument = kn::create_instance<IInstrument>(kn::clsid_from_progid("KNLumen.Instrument"));
    if (FAILED(instrument->Connect(kn::bstr("127.0.0.1").get()))) return 1;
    double best_dialog = 1e9, best_cli = 1e9, gap = 0;
    // The ratio uses the lowest dialog and CLI times of the three runs, but the highest paint gap.
    // Any failed run stops the loop and suppresses both result lines.
    for (int rep = 0; rep < 3; ++rep) {
      const dialog_run d = run_dialog(instrument.get(), (dir / "dialog.xlsx").string());
      const double c = run_cli((dir / "cli.xlsx").string());
      if (!d.ok || c < 0) {
        status = 1;
        break;
      }
      std::printf("run %d: dialog %.3f s (longest paint gap %.1f ms), knlumen %.3f s\n", rep,
                  d.seconds, d.longest_paint_gap_ms, c);
      best_dialog = std::min(best_dialog, d.seconds);
      best_cli = std::min(best_cli, c);
      gap = std::max(gap, d.longest_paint_gap_ms);
    }
    instrument->Close();
    if (status == 0) {
      std::printf("getdata_dialog_vs_knlumen_xlsx: %.2f (<= 1.3)\n", best_dialog / best_cli);
      std::printf("getdata_progress_paint_gap_ms: %.1f (<= 100)\n", gap);
    }
  }
  std::filesystem::remove_all(dir);
  return status;
}
