/*
 * Writes the baseline cells straight through libxlsxwriter on one worksheet. The headers go in row
 * 0, then the data is written row by row, which libxlsxwriter's constant_memory mode requires. It
 * returns 0 only if the workbook was created and closed without error.
 */
#include "plain_xlsx.h"

#include <stdio.h>
#include <xlsxwriter.h>

void bench_header_text(int c, char* out, int size) {
  snprintf(out, (size_t)size, "Label%d", c + 1);
}

double bench_value(int r, int c) {
  /* Sample-like integers of varying width, so the numbers are not all alike. */
  unsigned x = (unsigned)r * 2654435761u + (unsigned)c * 40503u;
  /* The modulus keeps every value in 0 to 1000002, so the numbers differ in width but stay
     integers. */
  return (double)(x % 1000003u);
}

int plain_xlsx_write(int columns, int rows, const char* path, int constant_memory) {
  lxw_workbook_options options = {0};
  options.constant_memory = constant_memory ? LXW_TRUE : LXW_FALSE;
  lxw_workbook* book = workbook_new_opt(path, &options);
  if (!book) return 1;
  lxw_worksheet* sheet = workbook_add_worksheet(book, NULL);
  char header[32];
  for (int c = 0; c < columns; ++c) {
    bench_header_text(c, header, sizeof header);
    worksheet_write_string(sheet, 0, (lxw_col_t)c, header, NULL);
  }
  for (int r = 1; r < rows; ++r)
    for (int c = 0; c < columns; ++c)
      worksheet_write_number(sheet, (lxw_row_t)r, (lxw_col_t)c, bench_value(r - 1, c), NULL);
  return workbook_close(book) == LXW_NO_ERROR ? 0 : 1;
}
