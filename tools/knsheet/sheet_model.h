// The grid's model: the cells of one sheet of the workbook, read through the sheet's cell reader
// where they live (no copy, no dispatch call per cell), so that a sheet of any size costs the
// view only the cells it paints. Edits go in through the sheet's Range, as a script's would.
#pragma once

#include <QAbstractTableModel>
#include <string>

#include "platform/com/com_ptr.h"
#include "spreadsheet/spreadsheet_typelib.h"

namespace kn::knsheet {

class sheet_model final : public QAbstractTableModel {
 public:
  // At least this many rows and columns are shown (the transfer's grid), more when the sheet
  // uses more.
  static constexpr int shown_rows = 65536;
  static constexpr int shown_columns = 256;

  // Shows a sheet by its automation object (a chart sheet or null shows no cells).
  void set_sheet(com_ptr<IDispatch> shown);
  IDispatch* sheet() const noexcept { return sheet_.get(); }
  // Tells the view that cells may have changed: grows the grid to the used range and repaints
  // the rectangle given (1-based, inclusive), or every cell.
  void refresh(int first_row, int first_column, int last_row, int last_column);
  void refresh();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  // Display: the value as the grid shows it (a number under its format: a date for a date format,
  // else General in a standard-width column); edit: a formula as "=...", else the value in full,
  // a number with every digit.
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // A typed text: a number when it reads as one, else text; the empty text clears the cell. A text
  // the cell refuses leaves it unchanged (false).
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  // The rows and columns shown for the sheet as it is now.
  std::pair<int, int> extent() const;
  // Grows the grid to the used range; false when the sheet shrank under it (reset then).
  bool grow();

  com_ptr<IDispatch> sheet_;
  com_ptr<spreadsheet::_Worksheet> worksheet_;  // null unless the sheet has cells
  com_ptr<spreadsheet::IKNCellReader> cells_;
  int rows_ = 0;
  int columns_ = 0;
};

}  // namespace kn::knsheet
