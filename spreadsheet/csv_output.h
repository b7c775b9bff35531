// Saving one worksheet as comma-separated values (RFC 4180).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kn::spreadsheet {

class save_progress;
class workbook;
class worksheet;
struct cell_view;

// A field as it goes into the file: numbers in the shortest form that reads back to the same
// double, plain from 1e-5 to below 1e15 (plain_number), booleans TRUE/FALSE, error values as their
// text ("#N/A"), empty cells empty; a field holding a comma, a double quote, a CR or an LF is
// enclosed in double quotes with its quotes doubled.
std::string csv_field(const cell_view& cell);

// Writes the cells from A1 to the last used row and column, each record ending in CRLF and
// every record holding the same number of fields, in UTF-8 without a byte-order mark; an empty
// sheet gives an empty file. Throws sheet_error (error_code::application, "Cannot save
// '<path>': <reason>.") when the file cannot be written; a file already at path is then left
// as it was. The workbook form saves the active sheet, which must be a worksheet. progress, when
// given, hears of the rows written as the save goes.
void save_csv(const worksheet& sheet, const std::filesystem::path& path,
              save_progress* progress = nullptr);
void save_csv(const workbook& book, const std::filesystem::path& path,
              save_progress* progress = nullptr);

}  // namespace kn::spreadsheet
