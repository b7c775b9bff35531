/*
 * Implements range and the cell mapping for array writes. Every member of range first calls
 * sheet(), so a range whose worksheet has left its workbook throws disconnected before it reads or
 * writes anything. The members then work on the stored range_ref. Both value writes hold a
 * workbook change_batch while they loop over the rectangle row by row. set_values asks
 * grid_element_for_cell which grid element belongs in each cell and writes #N/A where the grid
 * runs out.
 */
#include "spreadsheet/range.h"

#include "spreadsheet/sheet_error.h"
#include "spreadsheet/workbook.h"
#include "spreadsheet/worksheet.h"

namespace kn::spreadsheet {

std::optional<std::pair<std::int64_t, std::int64_t>> grid_element_for_cell(
    const grid_shape& shape, std::int64_t row_offset, std::int64_t column_offset) noexcept {
  // A one-dimensional grid is indexed by the column offset alone, so every row repeats it. Writing
  // three elements to a 2x5 range, offset (1,2) gives element (2,0), while offset (1,4) fails 4 >=
  // 3 and gets #N/A.
  if (shape.dimensions == 1) {
    if (column_offset >= shape.rows) return std::nullopt;
    return std::pair{column_offset, std::int64_t{0}};
  }
  if (row_offset >= shape.rows || column_offset >= shape.columns) return std::nullopt;
  return std::pair{row_offset, column_offset};
}

range::range(std::shared_ptr<worksheet> sheet, range_ref where)
    : sheet_(std::move(sheet)), where_(where) {}

worksheet& range::sheet() const {
  if (!sheet_->attached())
    throw sheet_error(error_code::disconnected,
                      "The object invoked has disconnected from its clients.");
  return *sheet_;
}

std::string range::address(bool row_absolute, bool column_absolute, reference_style style,
                           cell_ref relative_to) const {
  // The result is discarded; the call is made only for its disconnect check, as in count, row and
  // column below.
  sheet();
  return format_address(where_, row_absolute, column_absolute, style, relative_to);
}

std::int64_t range::count() const {
  sheet();
  return where_.count();
}

int range::row() const {
  sheet();
  return where_.first_row;
}

int range::column() const {
  sheet();
  return where_.first_column;
}

namespace {

[[noreturn]] void throw_outside_sheet() {
  throw sheet_error(error_code::application, "Application-defined or object-defined error");
}

}  // namespace

range range::item(std::int64_t row_index, std::int64_t column_index) const {
  sheet();
  auto cell = item_cell(where_, row_index, column_index);
  if (!cell) throw_outside_sheet();
  return range(sheet_, range_ref::of_cell(*cell));
}

range range::item(std::int64_t index) const {
  sheet();
  auto cell = item_cell(where_, index);
  if (!cell) throw_outside_sheet();
  return range(sheet_, range_ref::of_cell(*cell));
}

cell_value range::value() const {
  return sheet().cell(where_.top_left());
}

void throw_too_many_cells() {
  throw sheet_error(error_code::application,
                    "The range holds more cells than one Value call takes (" +
                        std::to_string(max_cells_at_once) + ").");
}

void range::set_value(const cell_value& value) const {
  worksheet& target = sheet();
  // The size check comes before the batch opens, so a range that is too large writes nothing.
  if (where_.count() > max_cells_at_once) throw_too_many_cells();
  // The batch lives until the function returns, so every cell written in the loop falls within one
  // batch of the workbook.
  workbook::change_batch batch(target.parent());
  for (int r = where_.first_row; r <= where_.last_row; ++r)
    for (int c = where_.first_column; c <= where_.last_column; ++c) target.set_cell({r, c}, value);
}

void range::set_values(const value_grid& values) const {
  worksheet& target = sheet();
  grid_shape shape;
  shape.dimensions = values.dimensions();
  if (shape.dimensions != 1 && shape.dimensions != 2)
    throw sheet_error(error_code::invalid_argument,
                      "Only arrays of one or two dimensions can be written to cells.");
  // For one dimension the element count goes into rows, which is the value grid_element_for_cell
  // compares the column offset against.
  shape.rows = values.extent(1);
  shape.columns = shape.dimensions == 2 ? values.extent(2) : 1;
  workbook::change_batch batch(target.parent());
  // One element is reused across all fetches instead of being built anew for each cell.
  cell_value element;
  const cell_value not_available = cell_value::of_error(cell_error::na);
  for (int r = where_.first_row; r <= where_.last_row; ++r) {
    for (int c = where_.first_column; c <= where_.last_column; ++c) {
      // Offsets are 0-based from the top-left; in the range B2:D3, cell C3 gives (1,1).
      auto source = grid_element_for_cell(shape, r - where_.first_row, c - where_.first_column);
      if (!source) {
        target.set_cell({r, c}, not_available);
        continue;
      }
      values.fetch(source->first, source->second, element);
      if (element.type() == cell_type::number)
        target.set_number({r, c}, element.number());
      else
        target.set_cell({r, c}, element);
    }
  }
}

}  // namespace kn::spreadsheet
