// .xlsx files as they may arrive: never a crash, a hang or unbounded memory, only a workbook or a
// sheet_error; a workbook read holds at least one worksheet and only cells inside the grid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "spreadsheet/sheet_error.h"
#include "spreadsheet/xlsx_input.h"

using namespace kn::spreadsheet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  xlsx_read_options options;
  options.max_part_bytes = 1 << 20;  // keeps each run short; the limit's own path is covered
  try {
    xlsx_contents got = read_xlsx_bytes(std::string_view(reinterpret_cast<const char*>(data), size),
                                        "fuzz.xlsx", options);
    if (!got.book || got.book->worksheet_count() == 0) std::abort();
    for (std::size_t i = 0; i < got.book->sheet_count(); ++i) {
      if (got.book->sheet_at(i)->kind() != sheet_kind::worksheet) continue;
      const auto& sheet = static_cast<const worksheet&>(*got.book->sheet_at(i));
      sheet.for_each_cell([&](cell_ref at, const cell_view&) {
        if (at.row < 1 || at.row > max_rows || at.column < 1 || at.column > max_columns)
          std::abort();
        if (sheet.number_format(at) >= got.book->number_format_count()) std::abort();
      });
    }
  } catch (const sheet_error&) {
  }
  return 0;
}
