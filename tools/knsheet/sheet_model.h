// The grid's model: the cells of one sheet of the workbook model, read where they live (no copy),
// so that a sheet of any size costs the view only the cells it paints.
#pragma once

#include <QAbstractTableModel>
#include <memory>
#include <string>

#include "spreadsheet/worksheet.h"

namespace kn::knsheet {

// A number as the grid shows it: General format in a standard-width column (at most eleven
// characters, rounded to fit).
std::string general_display(double number);

class sheet_model final : public QAbstractTableModel {
 public:
  // At least this many rows and columns are shown (the transfer's grid), more when the sheet
  // uses more.
  static constexpr int shown_rows = 65536;
  static constexpr int shown_columns = 256;

  // Shows a sheet (a chart sheet or null shows no cells).
  void set_sheet(std::shared_ptr<spreadsheet::sheet> shown);
  const std::shared_ptr<spreadsheet::sheet>& sheet() const noexcept { return sheet_; }
  // Tells the view that cells may have changed: grows the grid to the used range and repaints.
  void refresh();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  // Display: the value as the grid shows it; edit: a formula as "=...", else the value in full.
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // A typed text: a number when it reads as one, else text; the empty text clears the cell. A text
  // the cell refuses leaves it unchanged (false).
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  spreadsheet::worksheet* cells() const;
  // The rows and columns shown for the sheet as it is now.
  std::pair<int, int> extent() const;

  std::shared_ptr<spreadsheet::sheet> sheet_;
  int rows_ = 0;
  int columns_ = 0;
};

}  // namespace kn::knsheet
