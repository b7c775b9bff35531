// `--xlsx FILE [--cell C] [--new-sheet]`: labels land in a workbook through the spreadsheet
// adapter, each label a header cell with its values below, side by side from the start cell.
#pragma once

#include <string>
#include <vector>

#include <CLI/App.hpp>

#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "platform/com/com_ptr.h"

namespace kn::cli {
struct xlsx_options {
  std::string path;  // empty: no workbook output
  std::string cell = "A1";
  bool new_sheet = false;
};
void add_xlsx_options(CLI::App& command, xlsx_options& options);

// A workbook, the registered spreadsheet adapter (created by ProgID) and a plain transfer view
// with the handles placed side by side. Throws hresult_error with the failing object's error
// information.
class xlsx_target {
 public:
  xlsx_target(const xlsx_options& options, const std::vector<std::string>& handles);
  ~xlsx_target();
  IKNTransferRawDataType* view() const { return view_.get(); }
  // Saves the workbook to the path of the options.
  void save();

 private:
  xlsx_options options_;
  com_ptr<IDispatch> workbook_;
  com_ptr<IKNTransferRawDataType> view_;
};

// The description of the automation error being handled, for a one-line message. Call in catch.
std::string describe_current_error();
}  // namespace kn::cli
