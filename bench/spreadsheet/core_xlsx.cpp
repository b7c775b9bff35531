/*
 * Writes the same cells as the plain program through libknspreadsheet's own objects, with no
 * adapter between. For each column, the header goes into row 1 through a one-cell range found by
 * its address text. The numbers go through one range from row 2 to row rows, filled from a
 * double_column grid over a single vector that is refilled for every column. The workbook is then
 * saved as .xlsx. A sheet_error from any step becomes the returned text; success returns the empty
 * text.
 */
#include "core_xlsx.h"

#include <vector>

#include "plain_xlsx.h"
#include "spreadsheet/range.h"
#include "spreadsheet/sheet_error.h"
#include "spreadsheet/workbook.h"
#include "spreadsheet/xlsx_output.h"

namespace kn::spreadsheet::bench {
namespace {

// A count x 1 array of doubles, as the adapter describes a one-dimensional VT_R8 array.
struct double_column : value_grid {
  // Points at the caller's vector, which must outlive the set_values call; it is not copied.
  const std::vector<double>* values;
  int dimensions() const override { return 2; }
  std::int64_t extent(int dimension) const override {
    return dimension == 1 ? static_cast<std::int64_t>(values->size()) : 1;
  }
  void fetch(std::int64_t i, std::int64_t, cell_value& out) const override {
    out.set_number((*values)[static_cast<std::size_t>(i)]);
  }
};

}  // namespace

std::string core_xlsx_write(int columns, int rows, const std::string& path) {
  try {
    workbook book;
    auto sheet = book.worksheets_item(1);
    range all = sheet->cells();
    std::vector<double> data(static_cast<std::size_t>(rows - 1));
    char header[32];
    for (int c = 0; c < columns; ++c) {
      // The source hands over one typed array per label.
      for (int r = 0; r < rows - 1; ++r) data[static_cast<std::size_t>(r)] = bench_value(r, c);
      bench_header_text(c, header, sizeof header);
      std::string top = all.item(1, c + 1).address(false, false);
      sheet->range_of(top).item(1).set_value(cell_value::of_text(header));
      std::string start = all.item(2, c + 1).address(false, false);
      std::string end = all.item(rows, c + 1).address(false, false);
      double_column grid;
      grid.values = &data;
      sheet->range_of(start, end).set_values(grid);
    }
    save_xlsx(book, path);
    return {};
  } catch (const sheet_error& e) {
    return e.what();
  }
}

}  // namespace kn::spreadsheet::bench
