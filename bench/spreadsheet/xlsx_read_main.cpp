// xlsx_read MODE ...: the processes of the .xlsx reading benchmark (read_bench.py runs them).
//   write FILE        65,536 rows x 8 columns of numbers straight through libxlsxwriter
//   idle FILE         starts, touches nothing, ends: the memory every mode starts from
//   read FILE         reads FILE into the workbook model and visits every value
//   new OUT           8 labels (a header over 65,535 numbers) into a new workbook, saved
//   append FILE OUT   the same 8 labels on a new sheet of the workbook read from FILE, saved
#include <xlsxwriter.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "spreadsheet/xlsx_input.h"
#include "spreadsheet/xlsx_output.h"

namespace {

constexpr int rows = 65536;
constexpr int columns = 8;

double value(int r, int c) {
  return r * 0.5 + c;
}

int write_plain(const char* path) {
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(path, &options);
  if (!book) return 1;
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) worksheet_write_number(sheet, r, c, value(r, c), nullptr);
  return workbook_close(book) == LXW_NO_ERROR ? 0 : 1;
}

void put_labels(kn::spreadsheet::worksheet& sheet) {
  for (int c = 1; c <= columns; ++c) {
    sheet.set_cell({1, c}, kn::spreadsheet::cell_value::of_text("Label" + std::to_string(c)));
    for (int r = 2; r <= rows; ++r) sheet.set_number({r, c}, value(r, c));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kn::spreadsheet;
  if (argc < 3) {
    std::fprintf(stderr, "usage: xlsx_read write|idle|read|new|append FILE [OUT]\n");
    return 2;
  }
  const std::string mode = argv[1];
  try {
    if (mode == "write") return write_plain(argv[2]);
    if (mode == "idle") return 0;
    if (mode == "read") {
      xlsx_contents got = read_xlsx(argv[2]);
      const auto& sheet = static_cast<const worksheet&>(*got.book->sheet_at(0));
      double sum = 0;
      sheet.for_each_cell([&](cell_ref, const cell_view& v) { sum += v.number; });
      std::printf("%g\n", sum);
      return 0;
    }
    if (mode == "new") {
      workbook book;
      put_labels(*book.worksheets_item(1));
      save_xlsx(book, argv[2]);
      return 0;
    }
    if (mode == "append" && argc > 3) {
      xlsx_contents got = read_xlsx(argv[2]);
      put_labels(*got.book->add_worksheet());
      save_xlsx(*got.book, argv[3]);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 2;
}
