/*
 * Turns labelled data columns into one of three outputs chosen from the output options: a text
 * table or CSV on a stream, an .xlsx workbook filled through the spreadsheet transfer adapter, or
 * a value change dump file. Each sink is used the same way. open receives the labels and row
 * count, selected_data_handles names the columns wanted, and put_data takes each one. close then
 * writes or saves the result. open must come first, since the workbook sink builds its transfer
 * view there. describe_current_error turns the exception being handled into one message line.
 */
#include "tools/knlumen/column_sink.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>

#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "Controls/KNTransferTypeProject/plain_transfer_view.h"
#include "platform/com/com_ptr.h"
#include "platform/com/error.h"
#include "platform/com/server.h"
#include "platform/data/column_output.h"
#include "spreadsheet/knspreadsheet.h"
#include "Controls/KNLumenDataCtl/RapidBlockFile/view_destination.h"
#include "tools/vcd/vcd_output.h"

namespace kn::cli {
namespace {

class text_sink : public column_sink {
 public:
  text_sink(column_format format, std::ostream& out) : format_(format), out_(out) {}
  // The row count is not needed; the text is written from the columns themselves.
  void open(const std::vector<std::string>& labels, std::size_t) override { labels_ = labels; }
  std::vector<std::string> selected_data_handles() override { return labels_; }
  // Columns print in the order they arrive, under the handle they came with.
  void put_data(const std::string& handle, const typed_column& data) override {
    names_.push_back(handle);
    columns_.push_back(data);
  }
  void close() override {
    // Labels skipped for lack of values leave nothing to print.
    if (columns_.empty() && !labels_.empty()) return;
    write_columns(names_, columns_, format_, out_);
  }

 private:
  column_format format_;
  std::ostream& out_;
  std::vector<std::string> labels_;
  std::vector<std::string> names_;
  std::vector<typed_column> columns_;
};

// A workbook, the registered spreadsheet adapter (created by ProgID) and a plain transfer view
// with the labels placed side by side from the start cell, each a header over its values.
class workbook_sink : public column_sink {
 public:
  explicit workbook_sink(const output_options& options) : options_(options) {}
  void open(const std::vector<std::string>& labels, std::size_t rows) override {
    check(spreadsheet::create_workbook(1, workbook_.put()));
    auto adapter = create_instance<IKNGridApplicationDataTransferType>(
        clsid_from_progid("KNTransferTypeProject.KNExcelDataTransferType"));
    check(adapter->put_ApplicationAPIModel(workbook_.get()));
    auto placements = transfer::side_by_side(adapter.get(), labels, options_.cell);
    auto view = transfer::make_plain_transfer_view(adapter.get(), nullptr, std::move(placements),
                                                   options_.new_sheet)
                    .as<IKNTransferRawDataType>();
    // A view takes data only after Validate has checked the layout for this many rows.
    VARIANT_BOOL fits = VARIANT_FALSE;
    check(view->Validate(static_cast<LONG>(rows), variant(VARIANT_TRUE), &fits));
    // A layout that does not fit ends open with an exception before view_ is set.
    if (!fits) throw std::runtime_error("The labels do not fit on the worksheet from that cell");
    view_ = std::make_unique<view_destination>(std::move(view));
  }
  std::vector<std::string> selected_data_handles() override {
    // Dereferences view_, so open must have succeeded first.
    return view_->selected_data_handles();
  }
  void put_data(const std::string& handle, const typed_column& data) override {
    view_->put_data(handle, data);
  }
  void close() override {
    // The workbook goes to the --xlsx path only here.
    check(spreadsheet::save_workbook(workbook_.get(), options_.xlsx.c_str()));
  }

 private:
  // Held by value, so the sink does not depend on the caller's options object staying alive.
  output_options options_;
  com_ptr<IDispatch> workbook_;
  std::unique_ptr<view_destination> view_;
};

// The labels as a value change dump against "Time" (seconds) when the source sent it, else
// "State Number", else the row number.
class vcd_sink : public column_sink {
 public:
  explicit vcd_sink(std::string path) : path_(std::move(path)) {}
  void open(const std::vector<std::string>& labels, std::size_t) override { labels_ = labels; }
  void set_width(const std::string& label, int bits) override { widths_[label] = bits; }
  std::vector<std::string> selected_data_handles() override {
    // The two axis columns are asked for too, unless a label already names them, so close can
    // choose the time axis; they appear as variables only when they are also labels.
    std::vector<std::string> handles = labels_;
    for (const char* axis : {kTime, kStateNumber})
      if (std::find(handles.begin(), handles.end(), axis) == handles.end()) handles.push_back(axis);
    return handles;
  }
  void put_data(const std::string& handle, const typed_column& data) override {
    // emplace keeps the first column sent for a handle; a second put_data under the same handle is
    // ignored.
    columns_.emplace(handle, data);
  }
  void close() override {
    std::vector<vcd::variable> variables;
    for (const auto& label : labels_) {
      auto column = columns_.find(label);
      // Labels whose data never arrived are left out of the dump; the variables keep label order.
      if (column == columns_.end()) continue;
      auto width = widths_.find(label);
      // A label that set_width was never called for gets width 0.
      variables.push_back({label, &column->second, width == widths_.end() ? 0 : width->second});
    }
    vcd::time_axis axis;
    auto time = columns_.find(kTime);
    auto states = columns_.find(kStateNumber);
    // Time is used only when it holds 8-byte reals. Otherwise a non-empty State Number column of
    // 32-bit integers gives the number of the first state. With neither, the axis keeps its
    // defaults.
    if (time != columns_.end() && time->second.type() == element_type::r8) {
      axis.seconds = &time->second;
    } else if (states != columns_.end() && states->second.type() == element_type::i4 &&
               states->second.size() > 0) {
      axis.first_state = states->second.as<std::int32_t>().front();
    }
    vcd::write_vcd(path_, variables, axis);
  }

 private:
  static constexpr const char* kTime = "Time";
  static constexpr const char* kStateNumber = "State Number";
  std::string path_;
  std::vector<std::string> labels_;
  std::map<std::string, int> widths_;
  std::map<std::string, typed_column> columns_;
};

}  // namespace

// Only binds the options to fields; which combinations are allowed is checked in make_column_sink.
void add_output_options(CLI::App& command, output_options& options) {
  command.add_flag("--csv", options.csv, "Comma-separated values instead of a table");
  command.add_option("--xlsx", options.xlsx, "Write the labels into this workbook (.xlsx)");
  command.add_option("--cell", options.cell, "Cell of the first label's header (default A1)");
  command.add_flag("--new-sheet", options.new_sheet, "Write into a new worksheet");
  command.add_option("--vcd", options.vcd, "Write the labels as a value change dump (.vcd)");
}

std::unique_ptr<column_sink> make_column_sink(const output_options& options, std::ostream& out) {
  // --vcd cannot be combined with the other outputs. --xlsx wins over --csv, whose flag the
  // workbook sink does not read. With no file, the stream gets a table or CSV.
  if (!options.vcd.empty()) {
    if (options.csv || !options.xlsx.empty())
      throw std::runtime_error("--vcd writes a file of its own: leave out --csv and --xlsx");
    return std::make_unique<vcd_sink>(options.vcd);
  }
  if (!options.xlsx.empty()) return std::make_unique<workbook_sink>(options);
  return std::make_unique<text_sink>(options.csv ? column_format::csv : column_format::table, out);
}

std::string describe_current_error() {
  try {
    // Rethrows the exception being handled, so this must be called inside a catch block; with none
    // active, throw; calls std::terminate. Exceptions of other types pass on to the caller.
    throw;
  } catch (const hresult_error& e) {
    // Preference runs from a description the error already carries, to error information recorded
    // for its code, to the system message for the code. Trailing CR and LF are first stripped from
    // that message. A message M for code C gives "M (automation error 0xC)", and an empty message
    // gives just the hex part.
    if (e.described()) return e.description();
    error_details d = take_error_info(e.code());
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
