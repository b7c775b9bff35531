// Reading comma-separated values (RFC 4180) into a worksheet.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "spreadsheet/workbook.h"

namespace kn::spreadsheet {

// A workbook of one worksheet, named after the file's stem as the spreadsheet names it (cut to
// 31 characters; "Sheet1" when that is no valid name), holding the records from A1. A field
// that is a number (as number_in_text reads it, or a number with an exponent as the CSV writer
// writes it) becomes a number; TRUE and FALSE booleans; an error value's text ("#N/A") that error;
// every other field text. Quoted fields may hold commas, doubled quotes and line breaks; records
// end in LF or CRLF; a UTF-8 byte-order mark is skipped. Throws sheet_error
// (error_code::application, "Cannot read '<name>': <reason>.") for a file that cannot be read,
// a record past row 1048576, a field past column XFD, or a field the cell refuses (not UTF-8,
// too long).
std::unique_ptr<workbook> read_csv(const std::filesystem::path& path);
std::unique_ptr<workbook> read_csv_text(std::string_view text, const std::string& name);

}  // namespace kn::spreadsheet
