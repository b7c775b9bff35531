#!/usr/bin/python3
# python_xlsxwriter.py COLUMNS ROWS FILE: the benchmark's cells through python3-xlsxwriter.
import sys

import xlsxwriter

from bench_cells import header_text, value

columns, rows, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
book = xlsxwriter.Workbook(path)
sheet = book.add_worksheet()
for c in range(columns):
    sheet.write_string(0, c, header_text(c))
for r in range(1, rows):
    for c in range(columns):
        sheet.write_number(r, c, value(r - 1, c))
book.close()
