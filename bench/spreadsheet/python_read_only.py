#!/usr/bin/python3
# python_read_only.py FILE: every value of the file's first sheet through openpyxl's read-only mode.
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1], read_only=True)
total = 0.0
for row in book.worksheets[0].iter_rows(values_only=True):
    for v in row:
        total += v
print(total)
