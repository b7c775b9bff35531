// The spreadsheet core's side of the benchmarks: the same cells as the plain program, written
// the way the spreadsheet adapter writes them (a header cell through Range.Item, then one
// column array through Range.Value per label), then saved.
#pragma once

#include <string>

#include "spreadsheet/xlsx_output.h"

namespace kn::spreadsheet::bench {

// Returns the empty text on success, else the error.
std::string core_xlsx_write(int columns, int rows, const std::string& path);

}  // namespace kn::spreadsheet::bench
