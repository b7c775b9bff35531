/*
 * Serves one sheet's cells to a Qt view. set_sheet resets the model around a new sheet, taking its
 * worksheet and cell-reader interfaces and caching the shown row and column counts from extent.
 * refresh runs when cells may have changed: it first calls grow, which inserts rows and columns as
 * the used range grows and resets the whole model when the range shrank, then emits dataChanged
 * for the rectangle clipped to the grid. data and headerData read through the cell reader with
 * 1-based coordinates, and setData writes through the worksheet's Cells range.
 */
#include "tools/knsheet/sheet_model.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "platform/automation/variant.h"
#include "platform/com/error.h"
#include "spreadsheet/cell_value.h"
#include "spreadsheet/number_formats.h"

namespace kn::knsheet {
namespace ss = kn::spreadsheet;

// The reset brackets the pointer swap, so a view never pairs the old counts with the new sheet's
// cells.
void sheet_model::set_sheet(com_ptr<IDispatch> shown) {
  beginResetModel();
  sheet_ = std::move(shown);
  worksheet_ = sheet_ ? sheet_.try_as<ss::_Worksheet>() : nullptr;
  cells_ = worksheet_ ? worksheet_.try_as<ss::IKNCellReader>() : nullptr;
  // A worksheet without a cell reader is dropped too, so a sheet is editable in setData only when
  // data can also read it.
  if (!cells_) worksheet_.reset();
  std::tie(rows_, columns_) = extent();
  endResetModel();
}

std::pair<int, int> sheet_model::extent() const {
  if (!cells_) return {0, 0};
  LONG last_row = 0, last_column = 0;
  // A sheet that left its workbook shows no cells.
  if (FAILED(cells_->used_extent(&last_row, &last_column))) {
    take_error_info(E_FAIL);
    return {0, 0};
  }
  // The grid never shrinks below shown_rows by shown_columns: a used range of 10 rows by 300
  // columns shows 65536 rows and 300 columns.
  return {std::max<int>(shown_rows, last_row), std::max<int>(shown_columns, last_column)};
}

bool sheet_model::grow() {
  auto [rows, columns] = extent();
  if (rows < rows_ || columns < columns_) {
    // Only a sheet swapped under the model shrinks it.
    set_sheet(sheet_);
    return false;
  }
  if (rows > rows_) {
    beginInsertRows({}, rows_, rows - 1);
    rows_ = rows;
    endInsertRows();
  }
  if (columns > columns_) {
    beginInsertColumns({}, columns_, columns - 1);
    columns_ = columns;
    endInsertColumns();
  }
  return true;
}

void sheet_model::refresh(int first_row, int first_column, int last_row, int last_column) {
  // After a reset the view re-reads every cell, so no rectangle needs signalling.
  if (!grow()) return;
  // The rectangle is clamped to the grid: refresh() passes 1 to INT_MAX, which becomes rows 1 to
  // rows_ and columns 1 to columns_. A model without cells has rows_ of 0, so nothing is emitted.
  first_row = std::max(first_row, 1);
  first_column = std::max(first_column, 1);
  last_row = std::min(last_row, rows_);
  last_column = std::min(last_column, columns_);
  // The view repaints only the cells it shows.
  if (first_row <= last_row && first_column <= last_column)
    Q_EMIT dataChanged(index(first_row - 1, first_column - 1),
                       index(last_row - 1, last_column - 1));
}

void sheet_model::refresh() {
  refresh(1, 1, INT_MAX, INT_MAX);
}

int sheet_model::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int sheet_model::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columns_;
}

QVariant sheet_model::data(const QModelIndex& index, int role) const {
  if (!cells_ || !index.isValid() || index.row() >= rows_ || index.column() >= columns_) return {};
  if (role != Qt::TextAlignmentRole && role != Qt::DisplayRole && role != Qt::EditRole) return {};
  ss::cell_reading v;
  // Model indexes are 0-based and the reader's are 1-based, hence the +1 on both.
  if (FAILED(cells_->read_cell(index.row() + 1, index.column() + 1, &v))) {
    take_error_info(E_FAIL);
    return {};
  }
  if (role == Qt::TextAlignmentRole) {
    const bool right = v.kind == ss::cell_reading::number_cell;
    const bool centre =
        v.kind == ss::cell_reading::boolean_cell || v.kind == ss::cell_reading::error_cell;
    return QVariant::fromValue(Qt::AlignVCenter | (right    ? Qt::AlignRight
                                                   : centre ? Qt::AlignHCenter
                                                            : Qt::AlignLeft));
  }
  // Editing a cell starts from its formula rather than its computed value, so committing the edit
  // unchanged keeps the formula.
  if (role == Qt::EditRole && v.formula)
    return "=" + QString::fromUtf8(v.formula, static_cast<qsizetype>(v.formula_length));
  switch (v.kind) {
    case ss::cell_reading::empty_cell:
      return {};
    case ss::cell_reading::number_cell:
      // Only EditRole reaches this line, because alignment has already returned. It gets every
      // digit, while the display follows the cell's number format or General.
      if (role != Qt::DisplayRole) return QString::fromStdString(ss::plain_number(v.number));
      return QString::fromStdString(
          v.number_format ? ss::shown_number(
                                v.number, std::string_view(v.number_format, v.number_format_length))
                          : ss::general_text(v.number));
    case ss::cell_reading::boolean_cell:
      return QString(v.boolean ? "TRUE" : "FALSE");
    case ss::cell_reading::text_cell:
    case ss::cell_reading::error_cell:
      return QString::fromUtf8(v.text, static_cast<qsizetype>(v.text_length));
  }
  return {};
}

QVariant sheet_model::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Row headers are plain 1-based numbers. Column headers come from the reader into a zeroed
  // buffer.
  if (orientation != Qt::Horizontal) return section + 1;
  char letters[4] = {};
  if (!cells_ || FAILED(cells_->column_letters(section + 1, letters))) {
    take_error_info(E_FAIL);
    return {};
  }
  return QString::fromLatin1(letters);
}

Qt::ItemFlags sheet_model::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (cells_) f |= Qt::ItemIsEditable;
  return f;
}

bool sheet_model::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!worksheet_ || role != Qt::EditRole || !index.isValid()) return false;
  com_ptr<IDispatch> all;
  com_ptr<ss::Range> cells;
  // Cells.Item takes a text as Range.Value does: a number when it reads as one.
  HRESULT hr = worksheet_->get_Cells(all.put());
  if (SUCCEEDED(hr)) {
    cells = all.try_as<ss::Range>();
    // The value goes in as its text, so the range decides whether it becomes a number or text.
    hr = cells ? cells->put_Item(variant(LONG{index.row() + 1}), variant(LONG{index.column() + 1}),
                                 variant(value.toString().toStdString()))
               : E_NOINTERFACE;
  }
  if (FAILED(hr)) {
    take_error_info(hr);  // a text the cell refuses leaves it as it was
    return false;
  }
  Q_EMIT dataChanged(index, index);
  return true;
}

}  // namespace kn::knsheet
