// libknspreadsheet: the spreadsheet stand-in for in-process clients (the command line, the tests).
// A workbook is made here and then used only through its dispatch interface, late-bound, as the
// spreadsheet's own automation model is used.
#pragma once

#include <string>
#include <vector>

#include "platform/com/dispatch.h"

#define KN_SPREADSHEET_API [[gnu::visibility("default")]]

namespace kn::spreadsheet {

enum class file_format {
  by_extension,  // .csv (any letter case) is CSV, every other name .xlsx
  xlsx,          // every worksheet, in tab order
  csv,           // the active sheet, which must be a worksheet
};

struct save_options {
  file_format format = file_format::by_extension;
};

// A new workbook named "BookN" (N counts the workbooks of the process) holding `worksheets`
// worksheets "Sheet1".."SheetN", the first one active. *book receives its _Workbook interface as
// IDispatch. E_POINTER for a null book, E_INVALIDARG (with error information) unless
// 1 <= worksheets <= 255, E_OUTOFMEMORY; *book is null on failure.
KN_SPREADSHEET_API HRESULT create_workbook(int worksheets, IDispatch** book) noexcept;

// Reads the .xlsx file at path (UTF-8) into a new workbook named after the file, as
// Workbooks.Open does; *book receives its _Workbook interface as IDispatch. *unsupported (when not
// null) receives the kinds of content the file holds that a save would not keep ("charts",
// "comments", ...), empty when a save keeps everything. Failures return 0x800A03EC with
// "Cannot read '<path>': <reason>." (not a zip, truncated, no workbook, malformed XML, a cell past
// the grid, ...), E_POINTER, E_OUTOFMEMORY; *book is null then.
KN_SPREADSHEET_API HRESULT open_workbook(const char* path, IDispatch** book,
                                         std::vector<std::string>* unsupported = nullptr) noexcept;

// Opens the file at path (UTF-8) as Workbooks.Open does, for a host program that shows it as a
// document: .csv (any letter case) as a workbook of one worksheet, every other name as .xlsx.
// Unlike open_workbook, the workbook keeps what the .xlsx holds that a save would not keep: its
// SaveAs refuses a save over that file until the host gives that up (IKNHostDocument), and the
// host's own bytes stored in the file come with it. Failures as open_workbook's.
KN_SPREADSHEET_API HRESULT open_document(const char* path, IDispatch** book) noexcept;

// Saves a workbook made by create_workbook to path (UTF-8), as _Workbook.SaveAs does; a file
// already there is replaced only by a complete new one. Failures return the spreadsheet's code
// with error information: E_INVALIDARG for an object that is no such workbook, 0x800A03EC
// "Cannot save '<path>': <reason>." when the file cannot be written, 0x80010108 once the
// workbook is closed.
KN_SPREADSHEET_API HRESULT save_workbook(IDispatch* book, const char* path,
                                         const save_options& options = {}) noexcept;

// The first cell, by row and then by column, of rows top..bottom and columns left..right of a
// worksheet of this spreadsheet that holds a value or a formula (a formula not calculated yet
// included): S_OK with *row and *column, S_FALSE when every such cell is empty. E_POINTER,
// E_INVALIDARG (with error information) for an object that is no worksheet of this spreadsheet.
KN_SPREADSHEET_API HRESULT first_used_cell(IDispatch* sheet, long top, long left, long bottom,
                                           long right, long* row, long* column) noexcept;

}  // namespace kn::spreadsheet
