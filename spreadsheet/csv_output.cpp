/*
 * Turns worksheet cells into CSV text and writes it through pending_file, so the file at path is
 * replaced only after every byte is written and the stream is closed. save_csv walks rows and
 * columns from 1 up to the used range, gathers records in a buffer and flushes it to the temporary
 * file; commit then puts it in place. Any failure throws through pending_file::fail before commit.
 */
#include "spreadsheet/csv_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/data/csv_text.h"
#include "spreadsheet/file_output.h"
#include "spreadsheet/save_progress.h"
#include "spreadsheet/sheet_error.h"
#include "spreadsheet/workbook.h"

namespace kn::spreadsheet {

// An empty cell gives an empty string, which between two commas still counts as a field.
std::string csv_field(const cell_view& cell) {
  std::string out;
  switch (cell.type) {
    case cell_type::empty:
      break;
    case cell_type::number:
      out = plain_number(cell.number);
      break;
    case cell_type::text:
      append_csv_field(out, cell.text);
      break;
    case cell_type::boolean:
      out = cell.boolean ? "TRUE" : "FALSE";
      break;
    case cell_type::error:
      out = error_text(cell.error);
      break;
  }
  return out;
}

namespace {

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void save_csv(const worksheet& sheet, const std::filesystem::path& path, save_progress* progress) {
  pending_file out(path);
  std::unique_ptr<std::FILE, file_closer> file(std::fopen(out.temp_path().c_str(), "wb"));
  if (!file) out.fail(std::strerror(errno));
  std::string buffer;
  // The check runs only after a record ends, so a chunk can pass 64 KiB by up to one record.
  constexpr std::size_t flush_at = 1 << 16;
  auto flush = [&] {
    if (!buffer.empty() &&
        std::fwrite(buffer.data(), 1, buffer.size(), file.get()) != buffer.size())
      out.fail(std::strerror(errno));
    buffer.clear();
  };
  if (auto used = sheet.used_range()) {
    for (int r = 1; r <= used->last_row; ++r) {
      for (int c = 1; c <= used->last_column; ++c) {
        if (c > 1) buffer += ',';
        cell_view cell = sheet.view({r, c});
        if (cell.type == cell_type::text)
          append_csv_field(buffer, cell.text);
        else if (cell.type != cell_type::empty)
          buffer += csv_field(cell);
      }
      // Every record has last_column fields, because the row loop adds a comma before each column
      // after the first, whether or not its cell is empty.
      buffer += "\r\n";
      if (buffer.size() >= flush_at) flush();
      // Reports every save_report_rows rows and once more after the loop, so the last count can be
      // reported twice when last_row is such a multiple.
      if (progress && r % save_report_rows == 0) progress->rows_saved(r, used->last_row);
    }
    if (progress) progress->rows_saved(used->last_row, used->last_row);
  }
  flush();
  // release hands the stream to fclose so the deleter does not close it a second time. fclose can
  // fail while writing its own buffer, and only a clean close reaches commit.
  if (std::fclose(file.release()) != 0) out.fail(std::strerror(errno));
  out.commit();
}

void save_csv(const workbook& book, const std::filesystem::path& path, save_progress* progress) {
  const auto& active = book.active_sheet();
  if (active->kind() != sheet_kind::worksheet)
    throw sheet_error(error_code::application,
                      "Cannot save '" + path.string() + "': the active sheet is not a worksheet.");
  save_csv(static_cast<const worksheet&>(*active), path, progress);
}

}  // namespace kn::spreadsheet
