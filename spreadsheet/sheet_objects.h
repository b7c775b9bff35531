// The spreadsheet's automation objects: workbook, sheets collection, worksheet, chart sheet and
// range. Each member maps onto the core's and turns the core's sheet_error into HRESULT + error
// information with the spreadsheet's code and text; the rules stay in the core.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com_ptr.h"
#include "spreadsheet/knspreadsheet.h"
#include "spreadsheet/range.h"
#include "spreadsheet/save_progress.h"
#include "spreadsheet/spreadsheet_typelib.h"
#include "spreadsheet/workbook.h"

namespace kn::spreadsheet {

// Source of the error information of every spreadsheet object.
inline constexpr std::string_view error_source_name = "KNSpreadsheet";

// What the objects of one workbook share. The core workbook lives until the workbook is closed or
// its _Workbook object is released; from then on every object of it fails as disconnected.
struct book_state {
  std::unique_ptr<workbook> core;
  std::string name;                  // "BookN", then the name of the file it was saved as
  std::filesystem::path saved_path;  // empty until saved
  file_format saved_format = file_format::by_extension;
  // What the .xlsx file it was opened from holds that a save would not keep; a save over that
  // file is refused while this is not empty, so that the user's file is never cut down.
  std::vector<std::string> unsupported;
  std::filesystem::path opened_from;
  // Why the host's bytes stored in that file were not taken (see xlsx_contents); empty otherwise.
  std::string host_data_problem;
  // The core workbook; throws sheet_error (error_code::disconnected) once closed.
  workbook& get() const;
};

// Lets the objects of this library reach each other's core behind the automation interfaces
// (a sheet given to Add, a range given to Range). Only this library's objects answer it.
struct IKNSheetCore : IUnknown {
  static constexpr IID iid = kn::make_guid("{F1B2E27F-B26D-4A41-ABE5-4EFF4F739E2D}");
  using base = IUnknown;
  virtual std::shared_ptr<book_state> core_book() noexcept = 0;
  virtual std::shared_ptr<sheet> core_sheet() noexcept = 0;  // null unless a sheet
  virtual const range* core_range() noexcept = 0;            // null unless a range
};

// A new workbook "BookN" of `worksheets` worksheets. Precondition: 1 <= worksheets <= 255.
com_ptr<_Workbook> make_workbook(int worksheets);
// A workbook over a model read from the file at path, named after that file.
com_ptr<_Workbook> make_workbook(std::unique_ptr<workbook> core, const std::filesystem::path& path);

// Reads a workbook file as Workbooks.Open does: .csv (any letter case) as CSV, every other name
// as .xlsx, recording what the .xlsx holds that a save would not keep. Throws sheet_error as
// read_csv and read_xlsx do.
com_ptr<_Workbook> open_book(const std::filesystem::path& path);

// The shared state of an object of this library; null for any other object.
std::shared_ptr<book_state> book_of(IUnknown* object) noexcept;

// .csv in any letter case.
bool ends_with_csv(const std::filesystem::path& path);

// Saves the workbook: .xlsx (every worksheet) or .csv (the active sheet). by_extension takes
// .csv (any letter case) as CSV and everything else as .xlsx. On success the workbook takes the
// file's name, unless it only writes a copy (becomes_its_file false). Throws sheet_error as
// save_xlsx and save_csv do, and disconnected once closed; and (application) for a save over the
// file the workbook was opened from while it holds what a save would not keep.
void save_book(book_state& book, const std::filesystem::path& path, file_format format,
               save_progress* progress = nullptr, bool becomes_its_file = true);
// The format a SaveAs FileFormat number names (xlOpenXMLWorkbook, xlCSV, xlCSVUTF8; 0 for by
// extension); throws sheet_error (application, "Method 'SaveAs' of object '_Workbook' failed")
// for any other.
file_format file_format_of(std::int64_t number);
// What such a save to path would drop ("merged cells, charts"); empty when it drops nothing.
std::string losses(const book_state& book, const std::filesystem::path& path);

}  // namespace kn::spreadsheet
