#include "client/column_sink.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <type_traits>
#include <variant>
#include <stdexcept>

#include "platform/com/com_ptr.h"
#include "platform/com/error.h"
#include "platform/com/invoke.h"
#include "platform/com/server.h"
#include "platform/data/column_output.h"
#include "spreadsheet/knspreadsheet.h"
#include "spreadsheet/spreadsheet_typelib.h"
#include "client/label_names.h"
#include "client/label_values.h"
#include "tools/sigrok/sr_output.h"
#include "tools/vcd/vcd_output.h"

namespace kn::client {
namespace {

// Which of the opened labels a column is. Two labels may be named alike (Bus1:DATA and Bus2:DATA
// both read "DATA"); a source sends them in the order it opened them, so the n-th column sent
// under a name is the n-th label of that name.
class label_order {
 public:
  void open(const std::vector<std::string>& labels) {
    labels_ = labels;
    sent_.clear();
  }
  // The index of the label `handle` names next; nullopt for a handle opened no (more) times.
  std::optional<std::size_t> next(const std::string& handle) {
    std::size_t& seen = sent_[handle];
    for (std::size_t k = 0, n = 0; k < labels_.size(); ++k)
      if (labels_[k] == handle && n++ == seen) {
        ++seen;
        return k;
      }
    return std::nullopt;
  }

 private:
  std::vector<std::string> labels_;
  std::map<std::string, std::size_t> sent_;
};

class text_sink : public column_sink {
 public:
  text_sink(column_format format, integer_format integers, int precision, std::ostream& out)
      : format_(format), integers_(integers), precision_(precision), out_(out) {}
  void open(const std::vector<std::string>& labels, std::size_t) override { labels_ = labels; }
  void set_width(const std::string& label, int bits) override { widths_[label] = bits; }
  void set_signed(const std::string& label) override { signed_.insert(label); }
  std::vector<std::string> selected_data_handles() override { return labels_; }
  void put_data(const std::string& handle, const typed_column& data) override {
    names_.push_back(handle);
    if (precision_ > 0 && data.type() == element_type::r8) {
      columns_.push_back(rounded_doubles(data, precision_));
    } else if (integers_ == integer_format::dec || signed_.count(handle)) {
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
    write_columns(distinct_names(names_), columns_, format_, out_);
  }

 private:
  column_format format_;
  integer_format integers_;
  int precision_;  // 0: doubles exact
  std::ostream& out_;
  std::map<std::string, int> widths_;
  std::set<std::string> signed_;
  std::vector<std::string> labels_;
  std::vector<std::string> names_;
  std::vector<typed_column> columns_;
};

// The .xlsx grid: rows 1..1,048,576, columns A..XFD.
constexpr LONG kSheetRows = 1048576;
constexpr LONG kSheetColumns = 16384;

// "A".."XFD" for columns 1..16384.
std::string column_letters(LONG column) {
  std::string letters;
  for (; column > 0; column = (column - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
  return letters;
}

// A number the spreadsheet returned (Row, Column, Count), as a LONG.
LONG long_of(variant value) {
  value.change_type(VT_I4);
  return value.lVal;
}

std::string cell_name(LONG row, LONG column) {
  return column_letters(column) + std::to_string(row);
}

// A column's values as a one-column automation array of its own element type; numeric columns
// are lent in place (a descriptor over the column's memory), text becomes BSTRs once.
class column_array {
 public:
  explicit column_array(const typed_column& values, std::size_t rows) {
    const auto element = static_cast<VARTYPE>(values.type());
    const SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(rows), 1}, {1, 1}};
    std::visit(
        [&](const auto& v) {
          using T = typename std::decay_t<decltype(v)>::value_type;
          if constexpr (std::is_same_v<T, std::string>) {
            array_.reset(SafeArrayCreate(VT_BSTR, 2, bounds));
            if (!array_) throw hresult_error(E_OUTOFMEMORY);
            auto* cells = static_cast<BSTR*>(array_.get()->pvData);
            for (std::size_t i = 0; i < rows; ++i) cells[i] = bstr(v[i]).detach();
          } else {
            SAFEARRAY* lent = nullptr;
            check(SafeArrayAllocDescriptorEx(element, 2, &lent));
            // Dimension 1 (stored last) runs down the rows; dimension 2 is the one column.
            lent->rgsabound[1] = bounds[0];
            lent->rgsabound[0] = bounds[1];
            lent->cbElements = sizeof(T);
            lent->fFeatures |= FADF_STATIC;
            lent->pvData = const_cast<T*>(v.data());
            lent_ = lent;
          }
        },
        values.values());
    value_.vt = static_cast<VARTYPE>(VT_ARRAY | element);
    value_.parray = lent_ ? lent_ : array_.get();
  }
  ~column_array() {
    if (lent_) SafeArrayDestroyDescriptor(lent_);
  }
  column_array(const column_array&) = delete;
  column_array& operator=(const column_array&) = delete;
  const VARIANT& value() const { return value_; }

 private:
  safearray array_;
  SAFEARRAY* lent_ = nullptr;
  VARIANT value_{};
};

// A sheet's name and a cell of `--cell`: "C3", "Data!C3" or "'My data'!C3" (quotes doubled
// inside).
struct sheet_and_cell {
  std::string sheet;  // empty when the text names no sheet
  std::string cell;
};
sheet_and_cell split_sheet(const std::string& text) {
  const std::size_t bang = text.rfind('!');
  if (bang == std::string::npos) return {"", text};
  std::string sheet = text.substr(0, bang);
  if (sheet.size() >= 2 && sheet.front() == '\'' && sheet.back() == '\'') {
    std::string unquoted;
    for (std::size_t k = 1; k + 1 < sheet.size(); ++k) {
      unquoted += sheet[k];
      if (sheet[k] == '\'' && sheet[k + 1] == '\'') ++k;
    }
    sheet = unquoted;
  }
  return {sheet, text.substr(bang + 1)};
}

// A workbook of the spreadsheet stand-in, written through its automation model: the labels side
// by side from the start cell, each a header over its values, numbers as numbers and text as
// text, on the active sheet, a sheet named, or a new one, down to the sheet's last row. An
// existing workbook is read first and written back whole with the labels in it.
class workbook_sink : public column_sink {
 public:
  workbook_sink(const output_options& options, std::ostream& notices)
      : options_(options), notices_(notices) {
    const sheet_and_cell place = split_sheet(options_.cell);
    sheet_name_ = place.sheet.empty() ? options_.sheet : place.sheet;
    cell_text_ = place.cell;
    struct stat present;
    if (::stat(options_.xlsx.c_str(), &present) != 0) {
      if (errno != ENOENT)
        throw std::runtime_error("Cannot use '" + options_.xlsx + "': " + std::strerror(errno));
      check(spreadsheet::create_workbook(1, workbook_.put()));
      // A new workbook's first sheet takes the labels: a new sheet beside it would leave it empty.
      created_ = true;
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
    labels_ = labels;
    order_.open(labels);
    headers_ = distinct_names(labels);
    // The start cell: one cell of the sheet, as the spreadsheet reads its name.
    const com_ptr<IDispatch> start = start_cell(active_sheet());
    start_row_ = long_of(kn::get(start.get(), spreadsheet::dispid::Row));
    start_column_ = long_of(kn::get(start.get(), spreadsheet::dispid::Column));
    cell_ = cell_name(start_row_, start_column_);
    for (std::size_t k = 0; k < labels.size(); ++k) {
      const std::int64_t column = std::int64_t{start_column_} + static_cast<std::int64_t>(k);
      if (column > kSheetColumns)
        throw hresult_error(E_INVALIDARG, "No cell for \"" + labels[k] + "\": column " +
                                              std::to_string(column) + " is past the last column");
    }
    sheet_object_ = target_sheet();
    const std::string where = sheet_text() + "!" + cell_;
    // The header takes the start row; values go below it down to the sheet's last row.
    room_ = static_cast<std::size_t>(std::max<LONG>(0, kSheetRows - start_row_));
    if (rows > room_ && !options_.truncate)
      throw std::runtime_error("'" + options_.xlsx + "': " + grouped(rows) +
                               " rows do not fit below " + where + ", which has room for " +
                               grouped(room_) + ". Nothing was written; --truncate writes the " +
                               "first " + grouped(room_));
    if (labels.empty() || options_.overwrite || new_sheet_) return;
    long row = 0, column = 0;
    const long last_row = start_row_ + static_cast<long>(std::min(rows, room_));
    const long last_column = start_column_ + static_cast<long>(labels.size()) - 1;
    if (check(spreadsheet::first_used_cell(sheet_object_.get(), start_row_, start_column_, last_row,
                                           last_column, &row, &column)) == S_OK)
      throw std::runtime_error("'" + options_.xlsx + "': the labels would write over " +
                               sheet_text() + "!" + cell_name(row, column) +
                               ", which is not empty. Nothing was written; --overwrite writes "
                               "over it, --cell or --new-sheet puts the labels elsewhere");
  }
  std::vector<std::string> selected_data_handles() override { return labels_; }
  void put_data(const std::string& handle, const typed_column& data) override {
    const std::optional<std::size_t> label = order_.next(handle);
    if (!label || !sheet_object_) return;
    const LONG column = start_column_ + static_cast<LONG>(*label);
    auto header = object_of(kn::get(sheet_object_.get(), spreadsheet::dispid::Range,
                                    cell_name(start_row_, column), variant::missing()));
    kn::put(header.get(), spreadsheet::dispid::Value, headers_[*label]);
    const std::size_t rows = std::min(data.size(), room_);
    if (rows > 0) {
      const LONG first = start_row_ + 1;
      const LONG last = start_row_ + static_cast<LONG>(rows);
      auto target = object_of(kn::get(sheet_object_.get(), spreadsheet::dispid::Range,
                                      cell_name(first, column), cell_name(last, column)));
      const column_array values(data, rows);
      kn::put(target.get(), spreadsheet::dispid::Value, values.value());
    }
    if (data.size() > room_)
      notices_ << "knlumen: '" << headers_[*label] << "' was cut at row " << kSheetRows << ": "
               << grouped(room_) << " of its " << grouped(data.size()) << " values written, "
               << grouped(data.size() - room_) << " not written\n";
  }
  std::size_t row_limit() const override { return room_; }
  void close() override {
    check(spreadsheet::save_workbook(workbook_.get(), options_.xlsx.c_str()));
    sheet_ = sheet_text();
  }
  std::string destination() const override {
    return sheet_.empty() ? options_.xlsx : options_.xlsx + " (" + sheet_ + "!" + cell_ + ")";
  }

 private:
  com_ptr<IDispatch> active_sheet() {
    return object_of(kn::get(workbook_.get(), spreadsheet::dispid::ActiveSheet));
  }
  std::string sheet_text() const {
    variant name = kn::get(sheet_object_.get(), spreadsheet::dispid::Name);
    return bstr(name.bstrVal).utf8();
  }
  // A new sheet after the last one; it becomes the active sheet.
  com_ptr<IDispatch> append_sheet() {
    variant sheets = kn::get(workbook_.get(), spreadsheet::dispid::Sheets);
    const LONG count = long_of(kn::get(object_of(sheets).get(), spreadsheet::dispid::Count));
    variant last = kn::get(object_of(sheets).get(), spreadsheet::dispid::Item, count);
    variant worksheets = kn::get(workbook_.get(), spreadsheet::dispid::Worksheets);
    return object_of(
        kn::call(object_of(worksheets).get(), spreadsheet::dispid::Add, variant::missing(), last));
  }
  // The sheet the labels go on: a new one, the one named (made when the workbook has none of
  // that name; a new workbook's own sheet takes the name), or the active one.
  com_ptr<IDispatch> target_sheet() {
    if (new_sheet_) return append_sheet();
    if (sheet_name_.empty()) return active_sheet();
    if (created_) {
      com_ptr<IDispatch> only = active_sheet();
      kn::put(only.get(), spreadsheet::dispid::Name, sheet_name_);
      return only;
    }
    variant worksheets = kn::get(workbook_.get(), spreadsheet::dispid::Worksheets);
    try {
      return object_of(
          kn::get(object_of(worksheets).get(), spreadsheet::dispid::Item, sheet_name_));
    } catch (const hresult_error&) {
      SetErrorInfo(0, nullptr);
    }
    com_ptr<IDispatch> added = append_sheet();
    kn::put(added.get(), spreadsheet::dispid::Name, sheet_name_);
    new_sheet_ = true;
    return added;
  }
  // Throws hresult_error(E_INVALIDARG) for a name that is no single cell.
  com_ptr<IDispatch> start_cell(const com_ptr<IDispatch>& sheet) {
    const std::string invalid = "\"" + options_.cell + "\" names no single cell";
    com_ptr<IDispatch> range;
    try {
      range = object_of(
          kn::get(sheet.get(), spreadsheet::dispid::Range, cell_text_, variant::missing()));
    } catch (const hresult_error&) {
      SetErrorInfo(0, nullptr);
      throw hresult_error(E_INVALIDARG, invalid);
    }
    if (long_of(kn::get(range.get(), spreadsheet::dispid::Count)) != 1)
      throw hresult_error(E_INVALIDARG, invalid);
    return range;
  }

  output_options options_;
  std::ostream& notices_;
  bool new_sheet_ = options_.new_sheet;
  bool created_ = false;    // a new workbook, not one read from the file
  std::string sheet_name_;  // from --sheet or the cell's "Sheet!"
  std::string cell_text_;   // the cell without its sheet
  com_ptr<IDispatch> workbook_;
  com_ptr<IDispatch> sheet_object_;
  std::vector<std::string> labels_;
  label_order order_;
  std::vector<std::string> headers_;  // the labels' names, told apart
  LONG start_row_ = 1, start_column_ = 1;
  std::size_t room_ = 0;  // rows below the header
  std::string cell_ = "A1";
  std::string sheet_;
};

// The labels as waveforms against "Time" (seconds) when the source sent it, else "State Number",
// else the row number: the columns are kept until close, which writes them.
class waveform_sink : public column_sink {
 public:
  void open(const std::vector<std::string>& labels, std::size_t) override {
    labels_ = labels;
    order_.open(labels);
    columns_.assign(labels.size(), std::nullopt);
  }
  void set_width(const std::string& label, int bits) override { widths_[label] = bits; }
  // A waveform shows a text label's bits.
  bool wants_label_text() const override { return false; }
  std::vector<std::string> selected_data_handles() override {
    std::vector<std::string> handles = labels_;
    for (const char* axis : {kTime, kStateNumber})
      if (std::find(handles.begin(), handles.end(), axis) == handles.end()) handles.push_back(axis);
    return handles;
  }
  void put_data(const std::string& handle, const typed_column& data) override {
    if (const std::optional<std::size_t> label = order_.next(handle))
      columns_[*label] = data;
    else
      axes_.emplace(handle, data);
  }
  void close() override {
    // An axis the user also asked for as a label is that label's column.
    auto axis_column = [&](const std::string& name) -> const typed_column* {
      if (auto a = axes_.find(name); a != axes_.end()) return &a->second;
      for (std::size_t k = 0; k < labels_.size(); ++k)
        if (labels_[k] == name && columns_[k]) return &*columns_[k];
      return nullptr;
    };
    vcd::time_axis axis;
    const typed_column* time = axis_column(kTime);
    const typed_column* states = axis_column(kStateNumber);
    if (time && time->type() == element_type::r8) {
      axis.seconds = time;
    } else if (states && states->type() == element_type::i4 && states->size() > 0) {
      axis.first_state = states->as<std::int32_t>().front();
    }
    std::vector<vcd::variable> variables;
    for (std::size_t k = 0; k < labels_.size(); ++k) {
      // The time stamps carry the times.
      if (!columns_[k] || &*columns_[k] == axis.seconds) continue;
      auto width = widths_.find(labels_[k]);
      variables.push_back({labels_[k], &*columns_[k], width == widths_.end() ? 0 : width->second});
    }
    write(variables, axis);
  }

 protected:
  virtual void write(const std::vector<vcd::variable>& variables, const vcd::time_axis& axis) = 0;

 private:
  static constexpr const char* kTime = "Time";
  static constexpr const char* kStateNumber = "State Number";
  std::vector<std::string> labels_;
  label_order order_;
  std::map<std::string, int> widths_;
  std::vector<std::optional<typed_column>> columns_;  // a label's column, by its place
  std::map<std::string, typed_column> axes_;          // "Time", "State Number"
};

// A value change dump into the file at path, or on out for "-".
class vcd_sink : public waveform_sink {
 public:
  vcd_sink(std::string path, bool wire_bits, std::ostream& out)
      : path_(std::move(path)), out_(out) {
    info_.wire_bits = wire_bits;
  }
  std::string destination() const override { return path_ == "-" ? "stdout" : path_; }

 private:
  void write(const std::vector<vcd::variable>& variables, const vcd::time_axis& axis) override {
    if (path_ == "-") {
      vcd::write_vcd(out_, variables, axis, info_);
      out_.flush();
    } else {
      vcd::write_vcd(std::filesystem::path(path_), variables, axis, info_);
    }
  }
  std::string path_;
  std::ostream& out_;
  vcd::header info_;
};

// A sigrok session file; what it leaves out, and a time axis it cannot keep, go to notices.
class sr_sink : public waveform_sink {
 public:
  sr_sink(std::string path, std::ostream& notices) : path_(std::move(path)), notices_(notices) {}
  std::string destination() const override { return path_; }

 private:
  void write(const std::vector<vcd::variable>& variables, const vcd::time_axis& axis) override {
    const sigrok::session_summary summary = sigrok::write_session(path_, variables, axis);
    for (const auto& label : summary.left_out)
      notices_ << "knlumen: '" << label
               << "' holds analog values and is left out of the session file (--vcd and --csv "
                  "keep it)\n";
    if (summary.uneven_times)
      notices_ << "knlumen: the times do not step evenly: the session numbers the samples at 1 Hz "
                  "(--vcd keeps the times)\n";
  }
  std::string path_;
  std::ostream& notices_;
};

}  // namespace

std::unique_ptr<column_sink> make_column_sink(const output_options& options, std::ostream& out,
                                              std::ostream& notices) {
  const integer_format integers = parse_integer_format(options.format);
  if (integers != integer_format::dec && (!options.vcd.empty() || options.xlsx_given))
    throw std::runtime_error("--format " + options.format +
                             " is for tables and CSV: leave it out with --xlsx and --vcd");
  if (options.precision != -1 &&
      (!options.vcd.empty() || options.xlsx_given || !options.sr.empty()))
    throw std::runtime_error(
        "--precision is for tables and CSV: --xlsx, --vcd and --sr keep the exact values");
  if (options.precision != -1 && (options.precision < 1 || options.precision > 17))
    throw std::runtime_error("--precision wants 1 to 17 significant digits, got " +
                             std::to_string(options.precision));
  if (!options.vcd.empty()) {
    if (options.csv || options.xlsx_given)
      throw std::runtime_error("--vcd writes a file of its own: leave out --csv and --xlsx");
  }
  // The waveform outputs beside the dump: the sigrok session and the dump's one-bit wires.
  if (!options.sr.empty()) {
    if (integers != integer_format::dec)
      throw std::runtime_error("--format " + options.format +
                               " is for tables and CSV: leave it out with --sr");
    if (options.csv || options.xlsx_given || !options.vcd.empty())
      throw std::runtime_error("--sr writes a file of its own: leave out --csv, --xlsx and --vcd");
  }
  if (options.vcd_bits && options.vcd.empty())
    throw std::runtime_error("--vcd-bits shapes a value change dump: give --vcd FILE too");
  if (options.xlsx_given && options.xlsx.empty())
    throw std::runtime_error("--xlsx needs the name of a workbook file");
  if (options.csv && options.xlsx_given)
    throw std::runtime_error("--csv and --xlsx are two outputs: choose one");
  if (!options.xlsx_given) {
    for (auto [given, name] : {std::pair{options.cell_given, "--cell"},
                               {!options.sheet.empty(), "--sheet"},
                               {options.new_sheet, "--new-sheet"},
                               {options.overwrite, "--overwrite"},
                               {options.truncate, "--truncate"},
                               {options.drop_unsupported, "--drop-unsupported"}})
      if (given)
        throw std::runtime_error(std::string(name) +
                                 " places labels in a workbook: give --xlsx FILE too");
  }
  const std::string cell_sheet = split_sheet(options.cell).sheet;
  if (options.new_sheet && (!options.sheet.empty() || !cell_sheet.empty()))
    throw std::runtime_error("--new-sheet and a sheet's name are two places: choose one");
  if (!options.sheet.empty() && !cell_sheet.empty() && cell_sheet != options.sheet)
    throw std::runtime_error("--sheet " + options.sheet + " and --cell " + options.cell +
                             " name two sheets: choose one");
  if (!options.sr.empty()) return std::make_unique<sr_sink>(options.sr, notices);
  if (!options.vcd.empty()) return std::make_unique<vcd_sink>(options.vcd, options.vcd_bits, out);
  if (options.xlsx_given) return std::make_unique<workbook_sink>(options, notices);
  // People read the table: doubles to the 7 digits the instrument's listing shows. CSV is for
  // programs and keeps them exact unless asked.
  const int precision = options.precision != -1 ? options.precision : options.csv ? 0 : 7;
  return std::make_unique<text_sink>(options.csv ? column_format::csv : column_format::table,
                                     integers, precision, out);
}

std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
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
