// Comma-separated files as they may arrive: never a crash, only a workbook or a sheet_error; every
// cell read lies inside the grid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "spreadsheet/csv_input.h"
#include "spreadsheet/sheet_error.h"

using namespace kn::spreadsheet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto book =
        read_csv_text(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.csv");
    const auto& sheet = static_cast<const worksheet&>(*book->sheet_at(0));
    sheet.for_each_cell([](cell_ref at, const cell_view&) {
      if (at.row < 1 || at.row > max_rows || at.column < 1 || at.column > max_columns) std::abort();
    });
  } catch (const sheet_error&) {
  }
  return 0;
}
