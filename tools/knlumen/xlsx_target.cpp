/*
 * Sets up workbook output for transfers: the command options, a workbook with the spreadsheet
 * adapter bound to it, and a transfer view that places the handles side by side. Also turns a
 * caught automation error into one line of text.
 */
#include "tools/knlumen/xlsx_target.h"

#include <CLI/CLI.hpp>

#include "Controls/KNTransferTypeProject/plain_transfer_view.h"
#include "platform/com/error.h"
#include "platform/com/server.h"
#include "spreadsheet/knspreadsheet.h"

namespace kn::cli {
void add_xlsx_options(CLI::App& command, xlsx_options& options) {
  command.add_option("--xlsx", options.path, "Write the labels into this workbook (.xlsx)");
  command.add_option("--cell", options.cell, "Cell of the first label's header (default A1)");
  command.add_flag("--new-sheet", options.new_sheet, "Write into a new worksheet");
}

xlsx_target::xlsx_target(const xlsx_options& options, const std::vector<std::string>& handles)
    : options_(options) {
  check(spreadsheet::create_workbook(1, workbook_.put()));
  auto adapter = create_instance<IKNGridApplicationDataTransferType>(
      clsid_from_progid("KNTransferTypeProject.KNExcelDataTransferType"));
  check(adapter->put_ApplicationAPIModel(workbook_.get()));
  auto placements = transfer::side_by_side(adapter.get(), handles, options.cell);
  view_ = transfer::make_plain_transfer_view(adapter.get(), nullptr, std::move(placements),
                                             options.new_sheet)
              .as<IKNTransferRawDataType>();
}

xlsx_target::~xlsx_target() = default;

void xlsx_target::save() {
  check(spreadsheet::save_workbook(workbook_.get(), options_.path.c_str()));
}

std::string describe_current_error() {
  try {
    // Rethrows the exception being handled so the catches below can sort it by type; called
    // outside a catch, a bare throw ends the program.
    throw;
  } catch (const hresult_error& e) {
    if (e.described()) return e.description();
    error_details d = take_error_info(e.code());
    // Tries the error's own description first, then the failing object's error information, then
    // the system message with the hex code, and finally the hex code alone.
    if (!d.description.empty()) return d.description;
    char buf[64];
    std::snprintf(buf, sizeof buf, "automation error 0x%08X", static_cast<unsigned>(e.code()));
    std::string text = hresult_message(e.code());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.empty() ? std::string(buf) : text + " (" + buf + ")";
  } catch (const std::exception& e) {
    return e.what();
  }
}
}  // namespace kn::cli
