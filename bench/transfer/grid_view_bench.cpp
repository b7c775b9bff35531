// Moving 10,000 handles with ">>" in the grid view (default cells named through the adapter on a
// real workbook, then the From and To Cell lists rebuilt), against filling a plain QListWidget
// with the same 10,000 strings, on Qt's offscreen platform.
#include <benchmark/benchmark.h>

#include <QListWidget>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Controls/KNTransferTypeProject/dialog_ids.h"
#include "Controls/KNTransferTypeProject/KNExcelDataTransferType.h"
#include "Controls/KNTransferTypeProject/KNGridTransferView.h"
#include "bench/ratio_reporter.h"
#include "platform/automation/array_data.h"
#include "platform/automation/text.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "spreadsheet/sheet_objects.h"

namespace {
using kn::transfer::CKNExcelDataTransferType;
using kn::transfer::CKNGridTransferView;
constexpr int handles = 10000;

std::vector<std::string> names() {
  std::vector<std::string> out;
  // Offered in reverse, so that the view has sorting to do.
  for (int i = handles; i-- > 0;) out.push_back("LABEL_" + std::to_string(i));
  return out;
}

void plain_list_fill(benchmark::State& state) {
  std::vector<std::u16string> texts;
  for (const std::string& name : names()) texts.push_back(kn::to_utf16(name));
  QListWidget list;
  for (auto _ : state) {
    for (const auto& t : texts)
      list.addItem(QString::fromUtf16(t.data(), static_cast<qsizetype>(t.size())));
    state.PauseTiming();
    list.clear();
    state.ResumeTiming();
  }
}

void move_all(benchmark::State& state) {
  auto book = kn::spreadsheet::make_workbook(1);
  auto adapter = kn::make<CKNExcelDataTransferType>();
  adapter->put_ApplicationAPIModel(book.as<IDispatch>().get());
  auto view = kn::make_self<CKNGridTransferView>();
  view->put_KNApplicationDataTransferType(adapter.get());
  QWidget host;
  QWidget* face = nullptr;
  view->CreateInPlaceWindow(&host, &face);
  auto* choose_all = qobject_cast<QPushButton*>(kn::ui::find_item(face, IDC_CHOOSE_ALL));
  auto* unchoose_all = qobject_cast<QPushButton*>(kn::ui::find_item(face, IDC_UNCHOOSE_ALL));
  const kn::safearray offered = kn::bstr_array(names());
  SAFEARRAY* p = offered.get();
  view->AvailableDataHandles(&p);
  for (auto _ : state) {
    choose_all->click();
    state.PauseTiming();
    unchoose_all->click();
    state.ResumeTiming();
  }
  if (view->state().chosen().size() != 0 || view->state().available().size() != handles)
    state.SkipWithError("the handles did not move back");
}

BENCHMARK(plain_list_fill)->Unit(benchmark::kMillisecond);
BENCHMARK(move_all)->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  kn::ui::ensure_application();
  benchmark::Initialize(&argc, argv);
  kn::bench::ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.cpu;  // all of the work is in this process
  const double base = t["plain_list_fill"];
  if (base <= 0) return 0;
  std::printf("grid_view_move_10000_vs_list_fill: %.2f (<= 3)\n", t["move_all"] / base);
}
