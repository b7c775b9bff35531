#include "spreadsheet/xlsx_output.h"

#include <xlsxwriter.h>

#include <string>
#include <vector>

#include "spreadsheet/file_output.h"
#include "spreadsheet/workbook.h"

namespace kn::spreadsheet {
namespace {

// libxlsxwriter frees the workbook only in workbook_close; this closes it on every path.
struct open_workbook {
  lxw_workbook* book = nullptr;
  ~open_workbook() {
    if (book) workbook_close(book);
  }
  lxw_error close() {
    lxw_error result = workbook_close(book);
    book = nullptr;
    return result;
  }
};

std::string error_formula(cell_error error) {
  return "=" + std::string(error_text(error));
}

}  // namespace

void save_xlsx(const workbook& book, const std::filesystem::path& path) {
  pending_file out(path);
  std::vector<const worksheet*> sheets;
  for (std::size_t i = 0; i < book.sheet_count(); ++i)
    if (book.sheet_at(i)->kind() == sheet_kind::worksheet)
      sheets.push_back(static_cast<const worksheet*>(book.sheet_at(i).get()));
  // The active sheet opens; for a chart sheet the nearest worksheet to its right, else to its
  // left.
  const sheet* opening = nullptr;
  const std::size_t active = book.position_of(*book.active_sheet());
  for (std::size_t i = active; i < book.sheet_count() && !opening; ++i)
    if (book.sheet_at(i)->kind() == sheet_kind::worksheet) opening = book.sheet_at(i).get();
  for (std::size_t i = active; i-- > 0 && !opening;)
    if (book.sheet_at(i)->kind() == sheet_kind::worksheet) opening = book.sheet_at(i).get();
  if (sheets.empty()) out.fail("the workbook holds no worksheet");
  // Rows are written in order, so libxlsxwriter can stream each row out instead of keeping
  // every cell of the workbook in memory.
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  open_workbook target;
  target.book = workbook_new_opt(out.temp_path().c_str(), &options);
  if (!target.book) out.fail("the workbook could not be created");

  for (const worksheet* sheet : sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(target.book, sheet->name().c_str());
    if (!ws) out.fail("the sheet name '" + sheet->name() + "' was refused");
    if (sheet == opening) worksheet_activate(ws);
    lxw_error failed = LXW_NO_ERROR;
    sheet->for_each_cell([&](cell_ref at, const cell_view& cell) {
      if (failed != LXW_NO_ERROR) return;
      auto row = static_cast<lxw_row_t>(at.row - 1);
      auto col = static_cast<lxw_col_t>(at.column - 1);
      switch (cell.type) {
        case cell_type::number:
          failed = worksheet_write_number(ws, row, col, cell.number, nullptr);
          break;
        case cell_type::text:
          failed = worksheet_write_string(ws, row, col, cell.text.data(), nullptr);
          break;
        case cell_type::boolean:
          failed = worksheet_write_boolean(ws, row, col, cell.boolean, nullptr);
          break;
        case cell_type::error: {
          std::string text(error_text(cell.error));
          failed = worksheet_write_formula_str(ws, row, col, error_formula(cell.error).c_str(),
                                               nullptr, text.c_str());
          break;
        }
        case cell_type::empty:
          break;
      }
    });
    if (failed != LXW_NO_ERROR)
      out.fail(std::string("a cell of '") + sheet->name() +
               "' was refused: " + lxw_strerror(failed));
  }
  lxw_error closed = target.close();
  if (closed != LXW_NO_ERROR) out.fail(lxw_strerror(closed));
  out.commit();
}

}  // namespace kn::spreadsheet
