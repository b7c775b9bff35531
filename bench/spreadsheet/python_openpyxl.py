#!/usr/bin/python3
# python_openpyxl.py COLUMNS ROWS FILE: the benchmark's cells through openpyxl's write-only mode.
import sys

import openpyxl

from bench_cells import header_text, value

columns, rows, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
book = openpyxl.Workbook(write_only=True)
sheet = book.create_sheet()
sheet.append([header_text(c) for c in range(columns)])
for r in range(1, rows):
    sheet.append([value(r - 1, c) for c in range(columns)])
book.save(path)
