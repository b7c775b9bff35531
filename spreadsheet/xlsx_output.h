// Saving a workbook as an .xlsx file.
#pragma once

#include <filesystem>

namespace kn::spreadsheet {

class save_progress;
class workbook;

// Writes every worksheet in tab order under its name, through libxlsxwriter in its streaming
// mode: numbers as numbers (16 significant digits, the precision libxlsxwriter prints), text as
// text, booleans as booleans, error values as error formulas ("=#N/A"); the active sheet is the one
// the file opens on. Chart sheets hold nothing to write and are left out (when one is active, the
// nearest worksheet to its right, else to its left, opens). Throws sheet_error
// (error_code::application, "Cannot save '<path>': <reason>.") when the file cannot be written or
// the workbook holds no worksheet; a file already at path is then left as it was. progress, when
// given, hears of the rows written and is handed the compression at the end.
void save_xlsx(const workbook& book, const std::filesystem::path& path,
               save_progress* progress = nullptr);

}  // namespace kn::spreadsheet
