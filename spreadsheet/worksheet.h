// Sheets of a workbook: the common part (name, place in the workbook) and the worksheet with its
// cells. A chart sheet is a sheet without cells; it exists so that callers meet the case of an
// active sheet that is not a worksheet.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "spreadsheet/a1_reference.h"
#include "spreadsheet/cell_value.h"

namespace kn::spreadsheet {

class workbook;
class range;

enum class sheet_kind { worksheet, chart };

class sheet : public std::enable_shared_from_this<sheet> {
 public:
  virtual ~sheet() = default;
  sheet(const sheet&) = delete;
  sheet& operator=(const sheet&) = delete;

  sheet_kind kind() const noexcept { return kind_; }
  // The name stays readable after the sheet has left its workbook.
  const std::string& name() const noexcept { return name_; }
  // Renames the sheet under the workbook's rules. Throws sheet_error: the name is invalid or
  // taken by another sheet (error_code::application), or the sheet left its workbook
  // (error_code::disconnected); the name is unchanged then.
  void set_name(std::string_view name);
  // False once the sheet was deleted or its workbook destroyed; every member that reaches the
  // workbook or the cells then throws error_code::disconnected.
  bool attached() const noexcept { return owner_ != nullptr; }
  workbook& parent() const;

 protected:
  sheet(workbook* owner, sheet_kind kind, std::string name)
      : owner_(owner), kind_(kind), name_(std::move(name)) {}
  void require_attached() const;
  // Counts a change of the cells at `where` and tells the workbook's observer.
  void note_change(cell_ref where) const;

 private:
  friend class workbook;
  workbook* owner_;
  sheet_kind kind_;
  std::string name_;
};

class chart_sheet final : public sheet {
 public:
  chart_sheet(workbook* owner, std::string name)
      : sheet(owner, sheet_kind::chart, std::move(name)) {}
};

// A cell as the store holds it, without copying its text (valid until the cell changes; its
// data() is followed by a terminating NUL, so C writers can take it as it is).
struct cell_view {
  cell_type type = cell_type::empty;
  double number = 0.0;
  bool boolean = false;
  cell_error error = cell_error::na;
  std::string_view text;
};

class worksheet final : public sheet {
 public:
  worksheet(workbook* owner, std::string name)
      : sheet(owner, sheet_kind::worksheet, std::move(name)) {}

  // Range(Cell1[, Cell2]): the cells a reference names, or with two references the rectangle
  // spanning both. Throws sheet_error (error_code::application, "Method 'Range' of object
  // '_Worksheet' failed") for a reference parse_reference refuses.
  range range_of(std::string_view cell1);
  range range_of(std::string_view cell1, std::string_view cell2);
  range range_of(const range& cell1, const range& cell2);
  // Cells: every cell of the sheet.
  range cells();

  // Reads and writes of single cells; all throw sheet_error (error_code::application) for a
  // cell outside the sheet.
  cell_value cell(cell_ref where) const;
  // Text must be well-formed UTF-8 of at most max_text_units UTF-16 units without a NUL
  // character, or the call throws and the cell keeps its value. The empty text clears the cell,
  // as the spreadsheet does. A number that is not finite is stored as #NUM!.
  void set_cell(cell_ref where, const cell_value& value);
  void set_number(cell_ref where, double number);

  // The smallest rectangle holding every non-empty cell; nullopt for an empty sheet.
  std::optional<range_ref> used_range() const;

  // A cell's formula (its text without the leading '='), kept beside the cell's value, which is
  // the formula's last result. Writing a value into a cell ends its formula. Formulas are rare,
  // so they live in a side table and cost plain cells nothing. Preconditions: where lies in the
  // sheet.
  void set_formula(cell_ref where, std::string text);
  // Null for a cell without a formula.
  const std::string* formula(cell_ref where) const noexcept;
  // A cell's number format, an index into the workbook's number_formats (0 is "General"); it
  // stays when the value changes, as a cell's format does.
  void set_number_format(cell_ref where, std::uint32_t format);
  std::uint32_t number_format(cell_ref where) const noexcept;

  // The cell without a copy. Precondition: where lies in the sheet.
  cell_view view(cell_ref where) const noexcept;
  // Calls visit(cell_ref, const cell_view&) for every non-empty cell and every formula cell
  // (whose value may be empty until calculated), ordered by row and then by column: the order a
  // streaming file writer needs.
  template <class Visit>
  void for_each_cell(Visit&& visit) const;

 private:
  static constexpr int block_rows = 1024;
  static constexpr int blocks_per_column = max_rows / block_rows;
  // A slot is the bits of a finite double for a number; any other kind sets the exponent bits
  // (a pattern no finite number has), a tag in bits 32..34 and a payload below them.
  static constexpr std::uint64_t tag_bits = 0x7FF0'0000'0000'0000;
  enum tag : std::uint64_t { tag_empty = 0, tag_text = 1, tag_boolean = 2, tag_error = 3 };
  static constexpr std::uint64_t empty_slot = tag_bits;
  struct block {
    block() { slots.fill(empty_slot); }
    std::array<std::uint64_t, block_rows> slots;
  };
  using column_blocks = std::array<std::unique_ptr<block>, blocks_per_column>;

  static std::uint64_t make_slot(tag t, std::uint32_t payload) {
    return tag_bits | (std::uint64_t{t} << 32) | payload;
  }
  static bool holds_number(std::uint64_t slot) { return (slot & tag_bits) != tag_bits; }
  cell_view view_of(std::uint64_t slot) const noexcept;
  std::uint64_t* slot_for_write(cell_ref where);
  void release(std::uint64_t slot);
  void store(cell_ref where, std::uint64_t slot);
  static void check_cell(cell_ref where);
  static std::uint64_t key(cell_ref where) noexcept {
    return (std::uint64_t(where.row) << 16) | std::uint64_t(where.column);
  }

  std::array<std::unique_ptr<column_blocks>, max_columns> columns_;
  // The columns that have blocks, ascending: walks visit only them.
  std::vector<int> used_columns_;
  std::unordered_map<std::uint64_t, std::string> formulas_;
  std::unordered_map<std::uint64_t, std::uint32_t> formats_;
  // Texts live outside the slots; a freed entry is reused by the next text written.
  std::vector<std::string> texts_;
  std::vector<std::uint32_t> free_texts_;
};

template <class Visit>
void worksheet::for_each_cell(Visit&& visit) const {
  std::vector<const block*> row_blocks(used_columns_.size());
  std::vector<int> block_columns(used_columns_.size());
  for (int b = 0; b < blocks_per_column; ++b) {
    std::size_t n = 0;
    for (int c : used_columns_) {
      if ((*columns_[c - 1])[b]) {
        row_blocks[n] = (*columns_[c - 1])[b].get();
        block_columns[n++] = c;
      }
    }
    if (n == 0) continue;
    for (int r = 0; r < block_rows; ++r) {
      for (std::size_t k = 0; k < n; ++k) {
        std::uint64_t slot = row_blocks[k]->slots[r];
        if (slot == empty_slot) continue;
        visit(cell_ref{b * block_rows + r + 1, block_columns[k]}, view_of(slot));
      }
    }
  }
}

}  // namespace kn::spreadsheet
