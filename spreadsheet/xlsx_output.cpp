#include "spreadsheet/xlsx_output.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "spreadsheet/file_output.h"
#include "spreadsheet/host_data.h"
#include "spreadsheet/number_formats.h"
#include "spreadsheet/save_progress.h"
#include "spreadsheet/workbook.h"

namespace kn::spreadsheet {
namespace {

// libxlsxwriter prints its failures on stderr besides returning them. The save reports a failure
// once, in its own words, so what the library prints meanwhile is held back: passed on when the
// close succeeds, dropped when it fails.
class held_stderr {
 public:
  held_stderr() {
    std::fflush(stderr);
    hold_ = ::memfd_create("kn-xlsx-messages", MFD_CLOEXEC);
    saved_ = hold_ >= 0 ? ::fcntl(2, F_DUPFD_CLOEXEC, 3) : -1;
    if (saved_ >= 0 && ::dup2(hold_, 2) < 0) {
      ::close(saved_);
      saved_ = -1;
    }
  }
  ~held_stderr() { release(false); }
  held_stderr(const held_stderr&) = delete;
  held_stderr& operator=(const held_stderr&) = delete;

  void release(bool pass_on) noexcept {
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
      if (pass_on) {
        char block[4096];
        for (off_t at = 0;;) {
          const ssize_t n = ::pread(hold_, block, sizeof block, at);
          if (n <= 0 || ::write(2, block, static_cast<std::size_t>(n)) != n) break;
          at += n;
        }
      }
    }
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
  }

 private:
  int hold_ = -1;
  int saved_ = -1;
};

// libxlsxwriter frees the workbook only in workbook_close; this closes it on every path.
struct open_workbook {
  lxw_workbook* book = nullptr;
  ~open_workbook() {
    if (book) {
      held_stderr quiet;
      workbook_close(book);
    }
  }
  // The reason of a failed close: the system's for a file that could not be written ("No space
  // left on device"), else the library's.
  std::string close() {
    held_stderr quiet;
    errno = 0;
    const lxw_error result = workbook_close(book);
    const int system_error = errno;
    book = nullptr;
    quiet.release(result == LXW_NO_ERROR);
    if (result == LXW_NO_ERROR) return {};
    const bool file_error = result == LXW_ERROR_CREATING_XLSX_FILE ||
                            result == LXW_ERROR_CREATING_TMPFILE ||
                            result == LXW_ERROR_ZIP_FILE_OPERATION || result == LXW_ERROR_ZIP_CLOSE;
    if (file_error && system_error != 0) return std::strerror(system_error);
    std::string text = lxw_strerror(result);
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
  }
};

std::string error_formula(cell_error error) {
  return "=" + std::string(error_text(error));
}

// A formula with its last result, so that readers that do not calculate see the value.
lxw_error write_formula(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const std::string& formula,
                        lxw_format* format, const cell_view& cell) {
  switch (cell.type) {
    case cell_type::number:
      return worksheet_write_formula_num(ws, row, col, formula.c_str(), format, cell.number);
    case cell_type::text:
      return worksheet_write_formula_str(ws, row, col, formula.c_str(), format, cell.text.data());
    case cell_type::boolean:
      return worksheet_write_formula_num(ws, row, col, formula.c_str(), format,
                                         cell.boolean ? 1 : 0);
    case cell_type::error:
      return worksheet_write_formula_str(ws, row, col, formula.c_str(), format,
                                         std::string(error_text(cell.error)).c_str());
    case cell_type::empty:
      break;
  }
  // Not calculated yet: an empty result, which the opening program computes. A formula written
  // without one would be saved with the result 0, which readers that do not calculate show.
  return worksheet_write_formula_str(ws, row, col, formula.c_str(), format, "");
}

}  // namespace

void save_xlsx(const workbook& book, const std::filesystem::path& path, save_progress* progress) {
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

  // One format per number format the cells use, made on first use.
  std::unordered_map<std::uint32_t, lxw_format*> formats;
  auto format_of = [&](std::uint32_t index) -> lxw_format* {
    if (index == 0 || index >= book.number_format_count()) return nullptr;
    auto [it, added] = formats.try_emplace(index, nullptr);
    if (added) {
      it->second = workbook_add_format(target.book);
      if (!it->second) out.fail("a number format could not be made");
      const std::string& code = book.number_format(index);
      if (auto id = builtin_number_format_id(code))
        format_set_num_format_index(it->second, static_cast<std::uint8_t>(*id));
      else
        format_set_num_format(it->second, code.c_str());
    }
    return it->second;
  };

  std::uint64_t total_rows = 0, rows_before = 0;
  for (const worksheet* sheet : sheets)
    if (auto used = sheet->used_range()) total_rows += static_cast<std::uint64_t>(used->last_row);

  for (const worksheet* sheet : sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(target.book, sheet->name().c_str());
    if (!ws) out.fail("the sheet name '" + sheet->name() + "' was refused");
    if (sheet == opening) worksheet_activate(ws);
    lxw_error failed = LXW_NO_ERROR;
    int next_report = save_report_rows;
    sheet->for_each_cell([&](cell_ref at, const cell_view& cell) {
      if (failed != LXW_NO_ERROR) return;
      if (progress && at.row >= next_report) {
        progress->rows_saved(rows_before + static_cast<std::uint64_t>(at.row) - 1, total_rows);
        next_report = at.row + save_report_rows;
      }
      auto row = static_cast<lxw_row_t>(at.row - 1);
      auto col = static_cast<lxw_col_t>(at.column - 1);
      lxw_format* format = format_of(sheet->number_format(at));
      if (const std::string* formula = sheet->formula(at)) {
        failed = write_formula(ws, row, col, *formula, format, cell);
        return;
      }
      switch (cell.type) {
        case cell_type::number:
          failed = worksheet_write_number(ws, row, col, cell.number, format);
          break;
        case cell_type::text:
          failed = worksheet_write_string(ws, row, col, cell.text.data(), format);
          break;
        case cell_type::boolean:
          failed = worksheet_write_boolean(ws, row, col, cell.boolean, format);
          break;
        case cell_type::error: {
          std::string text(error_text(cell.error));
          failed = worksheet_write_formula_str(ws, row, col, error_formula(cell.error).c_str(),
                                               format, text.c_str());
          break;
        }
        case cell_type::empty:
          break;
      }
    });
    if (failed != LXW_NO_ERROR)
      out.fail(std::string("a cell of '") + sheet->name() +
               "' was refused: " + lxw_strerror(failed));
    if (auto used = sheet->used_range()) rows_before += static_cast<std::uint64_t>(used->last_row);
    if (progress) progress->rows_saved(rows_before, total_rows);
  }
  // Compressing the parts takes as long as writing the rows; it reads only the library's files
  // and a copy of the host's bytes, so it may run where the caller likes.
  std::string failed;
  const std::string host_data = book.host_data();
  auto finish = [&] {
    failed = target.close();
    if (!failed.empty() || host_data.empty()) return;
    try {
      add_custom_xml_part(out.temp_path(), host_data_xml(host_data));
    } catch (const std::runtime_error& e) {
      failed = e.what();
    }
  };
  if (progress)
    progress->finish(finish);
  else
    finish();
  if (!failed.empty()) out.fail(failed);
  out.commit();
}

}  // namespace kn::spreadsheet
