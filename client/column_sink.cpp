#include "client/column_sink.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>

#include "Controls/KNLumenDataCtl/RapidBlockFile/view_destination.h"
#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "Controls/KNTransferTypeProject/plain_transfer_view.h"
#include "platform/com/com_ptr.h"
#include "platform/com/error.h"
#include "platform/com/invoke.h"
#include "platform/com/server.h"
#include "platform/data/column_output.h"
#include "spreadsheet/knspreadsheet.h"
#include "spreadsheet/spreadsheet_typelib.h"
#include "client/label_values.h"
#include "tools/vcd/vcd_output.h"

namespace kn::client {
namespace {

class text_sink : public column_sink {
 public:
  text_sink(column_format format, integer_format integers, std::ostream& out)
      : format_(format), integers_(integers), out_(out) {}
  void open(const std::vector<std::string>& labels, std::size_t) override { labels_ = labels; }
  void set_width(const std::string& label, int bits) override { widths_[label] = bits; }
  void set_signed(const std::string& label) override { signed_.insert(label); }
  std::vector<std::string> selected_data_handles() override { return labels_; }
  void put_data(const std::string& handle, const typed_column& data) override {
    names_.push_back(handle);
    if (integers_ == integer_format::dec || signed_.count(handle)) {
      columns_.push_back(data);
    } else {
      const auto width = widths_.find(handle);
      columns_.push_back(
          formatted_integers(data, width == widths_.end() ? 0 : width->second, integers_));
    }
  }
  std::string destination() const override { return "stdout"; }
  void close() override {
    // Labels skipped for lack of values leave nothing to print.
    if (columns_.empty() && !labels_.empty()) return;
    write_columns(names_, columns_, format_, out_);
  }

 private:
  column_format format_;
  integer_format integers_;
  std::ostream& out_;
  std::map<std::string, int> widths_;
  std::set<std::string> signed_;
  std::vector<std::string> labels_;
  std::vector<std::string> names_;
  std::vector<typed_column> columns_;
};

// A workbook, the registered spreadsheet adapter (created by ProgID) and a plain transfer view
// with the labels placed side by side from the start cell, each a header over its values. An
// existing workbook is read first and written back whole with the labels in it.
class workbook_sink : public column_sink {
 public:
  workbook_sink(const output_options& options, std::ostream& notices)
      : options_(options), notices_(notices) {
    struct stat present;
    if (::stat(options_.xlsx.c_str(), &present) != 0) {
      if (errno != ENOENT)
        throw std::runtime_error("Cannot use '" + options_.xlsx + "': " + std::strerror(errno));
      check(spreadsheet::create_workbook(1, workbook_.put()));
      // A new workbook's first sheet takes the labels: a new sheet beside it would leave it empty.
      new_sheet_ = false;
      return;
    }
    if (!S_ISREG(present.st_mode))
      throw std::runtime_error("'" + options_.xlsx +
                               "' exists and is not a regular file; nothing was written");
    std::vector<std::string> unsupported;
    if (HRESULT hr =
            spreadsheet::open_workbook(options_.xlsx.c_str(), workbook_.put(), &unsupported);
        FAILED(hr))
      throw std::runtime_error(take_error_info(hr).description + " Nothing was written.");
    if (!unsupported.empty() && !options_.drop_unsupported) {
      std::string kinds;
      for (const auto& kind : unsupported) kinds += (kinds.empty() ? "" : ", ") + kind;
      throw std::runtime_error("'" + options_.xlsx + "' holds content a save would lose: " + kinds +
                               ". Nothing was written; --drop-unsupported writes the workbook "
                               "without it");
    }
  }

  void open(const std::vector<std::string>& labels, std::size_t rows) override {
    auto adapter = create_instance<IKNGridApplicationDataTransferType>(
        clsid_from_progid("KNTransferTypeProject.KNExcelDataTransferType"));
    check(adapter->put_ApplicationAPIModel(workbook_.get()));
    auto placements = transfer::side_by_side(adapter.get(), labels, options_.cell);
    if (!placements.empty()) {
      bstr first(placements.front().cell);
      VARIANT_BOOL valid = VARIANT_FALSE;
      check(adapter->ValidCellSpecification(first.get(), &start_column_, &start_row_, &valid));
      cell_ = first.utf8();
    }
    check(adapter->get_MaxRows(&max_rows_));
    auto view = transfer::make_plain_transfer_view(adapter.get(), nullptr, std::move(placements),
                                                   new_sheet_)
                    .as<IKNTransferRawDataType>();
    // A view takes data only after Validate has checked the layout for this many rows. Values
    // past the adapter's last row are cut and reported, not refused.
    VARIANT_BOOL fits = VARIANT_FALSE;
    check(view->Validate(static_cast<LONG>(rows), variant(VARIANT_FALSE), &fits));
    if (!fits) throw std::runtime_error("The labels do not fit on the worksheet from that cell");
    view_ = std::make_unique<view_destination>(std::move(view));
  }
  std::vector<std::string> selected_data_handles() override {
    return view_->selected_data_handles();
  }
  void put_data(const std::string& handle, const typed_column& data) override {
    view_->put_data(handle, data);
    // The header takes the start row; values go below it down to the adapter's last row.
    const std::int64_t room = std::max<std::int64_t>(0, std::int64_t{max_rows_} - start_row_);
    const auto count = static_cast<std::int64_t>(data.size());
    if (count > room)
      notices_ << "knlumen: '" << handle << "' was cut at row " << max_rows_ << ": " << room
               << " of its " << count << " values written, " << count - room << " not written\n";
  }
  void close() override {
    check(spreadsheet::save_workbook(workbook_.get(), options_.xlsx.c_str()));
    variant sheet = kn::get(workbook_.get(), spreadsheet::dispid::ActiveSheet);
    variant name = kn::get(sheet.pdispVal, spreadsheet::dispid::Name);
    sheet_ = bstr(name.bstrVal).utf8();
  }
  std::string destination() const override {
    return sheet_.empty() ? options_.xlsx : options_.xlsx + " (" + sheet_ + "!" + cell_ + ")";
  }

 private:
  output_options options_;
  std::ostream& notices_;
  bool new_sheet_ = options_.new_sheet;
  com_ptr<IDispatch> workbook_;
  std::unique_ptr<view_destination> view_;
  LONG start_row_ = 1, start_column_ = 1, max_rows_ = 0;
  std::string cell_ = "A1";
  std::string sheet_;
};

// The labels as a value change dump against "Time" (seconds) when the source sent it, else
// "State Number", else the row number.
class vcd_sink : public column_sink {
 public:
  explicit vcd_sink(std::string path) : path_(std::move(path)) {}
  void open(const std::vector<std::string>& labels, std::size_t) override { labels_ = labels; }
  void set_width(const std::string& label, int bits) override { widths_[label] = bits; }
  // A dump shows a text label's bits.
  bool wants_label_text() const override { return false; }
  std::string destination() const override { return path_; }
  std::vector<std::string> selected_data_handles() override {
    std::vector<std::string> handles = labels_;
    for (const char* axis : {kTime, kStateNumber})
      if (std::find(handles.begin(), handles.end(), axis) == handles.end()) handles.push_back(axis);
    return handles;
  }
  void put_data(const std::string& handle, const typed_column& data) override {
    columns_.emplace(handle, data);
  }
  void close() override {
    std::vector<vcd::variable> variables;
    for (const auto& label : labels_) {
      auto column = columns_.find(label);
      if (column == columns_.end()) continue;
      auto width = widths_.find(label);
      variables.push_back({label, &column->second, width == widths_.end() ? 0 : width->second});
    }
    vcd::time_axis axis;
    auto time = columns_.find(kTime);
    auto states = columns_.find(kStateNumber);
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

std::unique_ptr<column_sink> make_column_sink(const output_options& options, std::ostream& out,
                                              std::ostream& notices) {
  const integer_format integers = parse_integer_format(options.format);
  if (integers != integer_format::dec && (!options.vcd.empty() || options.xlsx_given))
    throw std::runtime_error("--format " + options.format +
                             " is for tables and CSV: leave it out with --xlsx and --vcd");
  if (!options.vcd.empty()) {
    if (options.csv || options.xlsx_given)
      throw std::runtime_error("--vcd writes a file of its own: leave out --csv and --xlsx");
  }
  if (options.xlsx_given && options.xlsx.empty())
    throw std::runtime_error("--xlsx needs the name of a workbook file");
  if (options.csv && options.xlsx_given)
    throw std::runtime_error("--csv and --xlsx are two outputs: choose one");
  if (!options.xlsx_given) {
    for (auto [given, name] : {std::pair{options.cell_given, "--cell"},
                               {options.new_sheet, "--new-sheet"},
                               {options.drop_unsupported, "--drop-unsupported"}})
      if (given)
        throw std::runtime_error(std::string(name) +
                                 " places labels in a workbook: give --xlsx FILE too");
  }
  if (!options.vcd.empty()) return std::make_unique<vcd_sink>(options.vcd);
  if (options.xlsx_given) return std::make_unique<workbook_sink>(options, notices);
  return std::make_unique<text_sink>(options.csv ? column_format::csv : column_format::table,
                                     integers, out);
}

std::string describe_current_error() {
  try {
    throw;
  } catch (const hresult_error& e) {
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

}  // namespace kn::client
