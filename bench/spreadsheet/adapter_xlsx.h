// The whole path of a transfer into the spreadsheet stand-in: the transfer types' spreadsheet
// adapter writes each label with PutData (a header cell, then one column array) into a workbook of
// libknspreadsheet, late-bound as it writes into the spreadsheet, and the workbook is saved.
#pragma once

#include <string>

#include "spreadsheet/knspreadsheet.h"

namespace kn::spreadsheet::bench {

// The same cells as the plain program. Returns the empty text on success, else the error.
std::string adapter_xlsx_write(int columns, int rows, const std::string& path);

}  // namespace kn::spreadsheet::bench
