#!/usr/bin/python3
# Prints what openpyxl reads from an .xlsx file, one fact per line, for the C++ tests:
#   sheets <name> <name> ...      (names as UTF-8 hex, tab order)
#   active <name>
#   cell <sheet> <coordinate> <type> <value>
#   dimension <sheet> <max row> <max column>   (as a streaming reader takes them from the file)
# type is openpyxl's data type (n, s, b, e, f); numbers are printed with repr (exact), booleans
# as True/False, text and formulas as UTF-8 hex so that any character survives.
import sys

import openpyxl


def hexed(text):
    return text.encode("utf-8").hex() or "-"


def main():
    book = openpyxl.load_workbook(sys.argv[1])
    print("sheets", " ".join(hexed(name) for name in book.sheetnames))
    print("active", hexed(book.active.title))
    for sheet in book.worksheets:
        # Only the cells the file holds: walking the sheet's whole dimension would visit every
        # empty cell up to the far corner.
        for _, cell in sorted(sheet._cells.items()):
            if cell.value is None:
                continue
            kind = cell.data_type
            if kind == "n":
                value = repr(float(cell.value))
            elif kind == "b":
                value = repr(bool(cell.value))
            else:
                value = hexed(str(cell.value))
            print("cell", hexed(sheet.title), cell.coordinate, kind, value)
    streaming = openpyxl.load_workbook(sys.argv[1], read_only=True)
    for sheet in streaming.worksheets:
        print("dimension", hexed(sheet.title), sheet.max_row, sheet.max_column)


main()
