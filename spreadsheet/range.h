// A rectangle of cells on one worksheet, with the members of the spreadsheet's Range.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "spreadsheet/a1_reference.h"
#include "spreadsheet/cell_value.h"

namespace kn::spreadsheet {

// The most cells one Value read or write takes (the whole sheet of the older 65,536 x 256 grid):
// more would exhaust memory or run for hours. Such calls throw sheet_error (application).
inline constexpr std::int64_t max_cells_at_once = std::int64_t{1} << 24;
[[noreturn]] void throw_too_many_cells();

class worksheet;

// Values for Range.Value as an automation array brings them: one or two dimensions, elements
// fetched one at a time so that no copy of the caller's array is made.
class value_grid {
 public:
  virtual ~value_grid() = default;
  virtual int dimensions() const = 0;
  // Number of elements along dimension 1 or 2.
  virtual std::int64_t extent(int dimension) const = 0;
  // Element i of a one-dimensional grid (j is 0), or (i, j) of a two-dimensional one; 0-based.
  virtual void fetch(std::int64_t i, std::int64_t j, cell_value& out) const = 0;
};

struct grid_shape {
  int dimensions = 1;
  std::int64_t rows = 0;     // dimension 1 (for one dimension: the element count)
  std::int64_t columns = 1;  // dimension 2 (1 for one dimension)
};

// Which element of a grid lands in the cell at (row_offset, column_offset) from the top-left of
// the range it is written to, 0-based. Dimension 1 of a two-dimensional grid runs down the rows
// and dimension 2 across the columns; a one-dimensional grid is one row, repeated on every row
// of the range. Elements beyond the range are cut; nullopt means the cell lies beyond the grid
// and gets #N/A. Precondition: dimensions is 1 or 2.
std::optional<std::pair<std::int64_t, std::int64_t>> grid_element_for_cell(
    const grid_shape& shape, std::int64_t row_offset, std::int64_t column_offset) noexcept;

class range {
 public:
  range(std::shared_ptr<worksheet> sheet, range_ref where);

  const range_ref& where() const noexcept { return where_; }
  // The worksheet; throws sheet_error (error_code::disconnected) once it left its workbook.
  worksheet& sheet() const;
  const std::shared_ptr<worksheet>& sheet_ptr() const noexcept { return sheet_; }

  // Every member below throws sheet_error (error_code::disconnected) once the worksheet left its
  // workbook.
  // Address(RowAbsolute, ColumnAbsolute, ReferenceStyle, , RelativeTo); see format_address.
  std::string address(bool row_absolute = true, bool column_absolute = true,
                      reference_style style = reference_style::a1, cell_ref relative_to = {}) const;
  std::int64_t count() const;
  int row() const;
  int column() const;
  // Item(RowIndex, ColumnIndex) and Item(Index); see item_cell. A cell outside the sheet
  // throws sheet_error (error_code::application).
  range item(std::int64_t row_index, std::int64_t column_index) const;
  range item(std::int64_t index) const;
  // The top-left cell's value.
  cell_value value() const;
  // Value = scalar: every cell of the range gets the value.
  void set_value(const cell_value& value) const;
  // Value = array: see grid_element_for_cell. A grid of other than one or two dimensions
  // throws sheet_error (error_code::invalid_argument) without writing. A text the cells cannot
  // hold throws at that cell; the cells written before it keep their new values.
  void set_values(const value_grid& values) const;

 private:
  std::shared_ptr<worksheet> sheet_;
  range_ref where_;
};

}  // namespace kn::spreadsheet
