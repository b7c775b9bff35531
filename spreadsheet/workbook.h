// A workbook: its sheets in tab order and the active sheet, with the spreadsheet's rules for
// adding, naming, activating and deleting sheets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/worksheet.h"

namespace kn::spreadsheet {

// The spreadsheet's sheet Type constants for Add: xlWorksheet (-4167) and xlChart (-4109);
// nullopt for the others (macro and dialog sheets, which this workbook does not have).
std::optional<sheet_kind> sheet_kind_from_type(std::int64_t type) noexcept;

// One change of a workbook, as its observer hears of it.
struct workbook_change {
  enum class kind {
    cells,      // values, formulas or number formats of `cells` on `target`
    added,      // `target` was inserted
    removed,    // `target` left the workbook (it is detached)
    renamed,    // `target` has a new name
    activated,  // `target` is the active sheet now
  };
  kind what = kind::cells;
  std::shared_ptr<sheet> target;
  range_ref cells{};  // kind::cells only
};

class workbook {
 public:
  // A new workbook of worksheets "Sheet1".."SheetN", the first one active. Precondition:
  // 1 <= worksheet_count <= 255.
  explicit workbook(int worksheet_count = 1);
  // A workbook without sheets, for a file reader that appends them: it appends at least one
  // before anything else uses the workbook.
  static std::unique_ptr<workbook> without_sheets();
  // Detaches every sheet: objects still held elsewhere then fail with error_code::disconnected.
  ~workbook();
  workbook(const workbook&) = delete;
  workbook& operator=(const workbook&) = delete;

  // The Sheets collection: every sheet in tab order.
  std::size_t sheet_count() const noexcept { return sheets_.size(); }
  // Precondition: position < sheet_count().
  const std::shared_ptr<sheet>& sheet_at(std::size_t position) const { return sheets_[position]; }
  // Item(Index), 1-based, and Item(Name), names compared as same_sheet_name does. Throws
  // sheet_error (error_code::bad_index, "Invalid index.") when nothing matches.
  std::shared_ptr<sheet> sheets_item(std::int64_t index) const;
  std::shared_ptr<sheet> sheets_item(std::string_view name) const;

  // The Worksheets collection: only the worksheets, in tab order, with the same lookups.
  std::size_t worksheet_count() const noexcept;
  std::shared_ptr<worksheet> worksheets_item(std::int64_t index) const;
  std::shared_ptr<worksheet> worksheets_item(std::string_view name) const;

  const std::shared_ptr<sheet>& active_sheet() const noexcept { return sheets_[active_]; }
  // Throws sheet_error (error_code::disconnected) for a sheet not in this workbook.
  void activate(const sheet& target);
  // Position of a sheet of this workbook in tab order, 0-based; same error as activate.
  std::size_t position_of(const sheet& target) const;

  struct add_options {
    const sheet* before = nullptr;  // at most one of before and after
    const sheet* after = nullptr;
    int count = 1;
    sheet_kind kind = sheet_kind::worksheet;
  };
  // Add(Before, After, Count, Type). With neither before nor after the new sheet goes just
  // before the active sheet; it is named "SheetN" ("ChartN" for a chart sheet) with N the
  // next number not yet handed out in this workbook and not taken by a sheet's name, and it
  // becomes the active sheet. count > 1 adds that many sheets one after the other the same way
  // (each before the previous new one when no place is given). Returns the last sheet added.
  // Throws sheet_error: before and after both given, or count outside 1..255
  // (error_code::application); before or after not in this workbook (error_code::disconnected).
  std::shared_ptr<sheet> add(const add_options& options);
  std::shared_ptr<worksheet> add_worksheet();

  // Appends a sheet named so at the end of the tabs, without activating it. Throws sheet_error
  // as sheet::set_name does for an invalid or taken name.
  std::shared_ptr<sheet> append(sheet_kind kind, std::string_view name);

  // Deletes a sheet; it is detached. Deleting the active sheet activates the next sheet to the
  // right, or the last one. Throws sheet_error: the last sheet of the workbook
  // (error_code::application, "A workbook must contain at least one visible worksheet."), or a
  // sheet not in this workbook (error_code::disconnected).
  void remove(const sheet& target);

  // Number format codes ("General", "yyyy-mm-dd", ...) that cells name by index; index 0 is
  // "General". number_format_index adds a code it has not seen.
  std::uint32_t number_format_index(std::string_view code);
  // Precondition: index < number_format_count().
  const std::string& number_format(std::uint32_t index) const { return number_formats_[index]; }
  std::size_t number_format_count() const noexcept { return number_formats_.size(); }

  // Counts every change of the workbook (a cell, a formula, a number format, a sheet added,
  // removed, renamed or activated).
  std::uint64_t revision() const noexcept { return revision_; }

  // Hears every change of the workbook as it happens, in order; inside a change_batch, once at
  // its end, with the cells of one sheet merged into one rectangle. One observer at a time (the
  // workbook's automation object, which turns the changes into events); an empty function
  // removes it. The observer must not throw; it may change the workbook again.
  using observer = std::function<void(const workbook_change&)>;
  void set_observer(observer heard) { observer_ = std::move(heard); }

  // Holds back the notices of the changes made while it lives (a Range.Value put over a
  // million cells is one change, not a million). Batches nest; the outermost one tells.
  class change_batch {
   public:
    explicit change_batch(workbook& book) noexcept : book_(book) { ++book_.batch_depth_; }
    ~change_batch() {
      if (--book_.batch_depth_ == 0) book_.flush_changes();
    }
    change_batch(const change_batch&) = delete;
    change_batch& operator=(const change_batch&) = delete;

   private:
    workbook& book_;
  };

  // Bytes a host program keeps inside the workbook's file for itself (the toolbar's persisted
  // stream): an .xlsx carries them in a custom XML part. Empty for none.
  const std::string& host_data() const noexcept { return host_data_; }
  void set_host_data(std::string bytes) { host_data_ = std::move(bytes); }

 private:
  struct no_sheets {};
  explicit workbook(no_sheets) {}
  friend class sheet;
  // Tells the observer of a change (now, or at the end of the batch).
  void tell(workbook_change::kind what, const sheet& target, range_ref cells = {});
  void flush_changes() noexcept;
  void rename(sheet& target, std::string_view name);
  void check_new_name(std::string_view name, const sheet* except) const;
  std::string next_free_name(sheet_kind kind);
  bool name_taken(std::string_view name, const sheet* except) const noexcept;

  std::vector<std::shared_ptr<sheet>> sheets_;
  std::size_t active_ = 0;
  int next_sheet_number_ = 1;
  int next_chart_number_ = 1;
  std::vector<std::string> number_formats_{"General"};
  std::uint64_t revision_ = 0;
  std::string host_data_;
  observer observer_;
  int batch_depth_ = 0;
  std::vector<workbook_change> held_changes_;
};

}  // namespace kn::spreadsheet
