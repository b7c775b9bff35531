/* The baseline of the spreadsheet benchmarks: the same cells written straight through
   libxlsxwriter by a plain C program, the way a careful C programmer would write them. */
#ifndef KN_BENCH_PLAIN_XLSX_H
#define KN_BENCH_PLAIN_XLSX_H

#ifdef __cplusplus
extern "C" {
#endif

/* The benchmark's cell values: the header of column c (0-based) and the number of data row r
   (0-based, below the header). */
void bench_header_text(int c, char* out, int size);
double bench_value(int r, int c);

/* Writes a header row and rows - 1 data rows of columns numbers to path; 0 on success.
   constant_memory selects libxlsxwriter's streaming mode. */
int plain_xlsx_write(int columns, int rows, const char* path, int constant_memory);

#ifdef __cplusplus
}
#endif

#endif
