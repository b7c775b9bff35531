// Saving a workbook as an .xlsx file.
#pragma once

#include <filesystem>

namespace kn::spreadsheet {

class workbook;

enum class xlsx_engine {
  // Through libxlsxwriter in its streaming mode; numbers keep 16 significant digits (the
  // precision libxlsxwriter prints), error values become error formulas ("=#N/A").
  libxlsxwriter,
  // The package written here directly: numbers in the shortest text that reads back as the same
  // double, error values as error cells, texts inline, deflated at compression_level. Several
  // times faster than libxlsxwriter, mostly by deflating at a lower level.
  direct,
};

struct xlsx_options {
  xlsx_engine engine = xlsx_engine::libxlsxwriter;
  int compression_level = 1;  // 0 (stored) to 9; the direct engine only
};

// Writes every worksheet in tab order under its name: numbers as numbers, text as text,
// booleans as booleans; the active sheet is the one the file opens on. Chart sheets hold nothing
// to write and are left out (when one is active, the nearest worksheet to its right, else to its
// left, opens). Throws sheet_error (error_code::application, "Cannot save '<path>': <reason>.")
// when the file cannot be written or the workbook holds no worksheet; a file already at path is
// then left as it was.
void save_xlsx(const workbook& book, const std::filesystem::path& path,
               const xlsx_options& options = {});

}  // namespace kn::spreadsheet
