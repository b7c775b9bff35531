#include "tools/knsheet/sheet_model.h"

#include <algorithm>
#include <cstdio>

#include "spreadsheet/a1_reference.h"
#include "spreadsheet/cell_value.h"
#include "spreadsheet/sheet_error.h"
#include "spreadsheet/text_rules.h"

namespace kn::knsheet {
namespace ss = kn::spreadsheet;

// A number as a spreadsheet's General format shows it in a column of the standard width: at most
// eleven characters, rounded to fewer digits when the whole number does not fit. Editing still
// gives every digit.
std::string general_display(double number) {
  constexpr std::size_t kWidth = 11;
  std::string text = ss::format_number(number);
  for (int digits = 10; text.size() > kWidth && digits > 0; --digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*G", digits, number);
    text = buf;
  }
  std::replace(text.begin(), text.end(), 'e', 'E');
  return text;
}

void sheet_model::set_sheet(std::shared_ptr<ss::sheet> shown) {
  beginResetModel();
  sheet_ = std::move(shown);
  std::tie(rows_, columns_) = extent();
  endResetModel();
}

std::pair<int, int> sheet_model::extent() const {
  const ss::worksheet* ws = cells();
  if (!ws) return {0, 0};
  int rows = shown_rows, columns = shown_columns;
  if (auto used = ws->used_range()) {
    rows = std::max(rows, used->last_row);
    columns = std::max(columns, used->last_column);
  }
  return {rows, columns};
}

void sheet_model::refresh() {
  auto [rows, columns] = extent();
  if (rows < rows_ || columns < columns_) {
    // Only a sheet swapped under the model shrinks it.
    set_sheet(sheet_);
    return;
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
  // The view repaints only the cells it shows.
  if (rows_ > 0 && columns_ > 0) Q_EMIT dataChanged(index(0, 0), index(rows_ - 1, columns_ - 1));
}

ss::worksheet* sheet_model::cells() const {
  if (!sheet_ || !sheet_->attached() || sheet_->kind() != ss::sheet_kind::worksheet) return nullptr;
  return static_cast<ss::worksheet*>(sheet_.get());
}

int sheet_model::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int sheet_model::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columns_;
}

QVariant sheet_model::data(const QModelIndex& index, int role) const {
  const ss::worksheet* ws = cells();
  if (!ws || !index.isValid() || index.row() >= rows_ || index.column() >= columns_) return {};
  const ss::cell_ref where{index.row() + 1, index.column() + 1};
  const ss::cell_view v = ws->view(where);
  if (role == Qt::TextAlignmentRole) {
    const bool right = v.type == ss::cell_type::number;
    const bool centre = v.type == ss::cell_type::boolean || v.type == ss::cell_type::error;
    return QVariant::fromValue(Qt::AlignVCenter | (right    ? Qt::AlignRight
                                                   : centre ? Qt::AlignHCenter
                                                            : Qt::AlignLeft));
  }
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  if (role == Qt::EditRole) {
    if (const std::string* f = ws->formula(where)) return QString::fromStdString("=" + *f);
  }
  switch (v.type) {
    case ss::cell_type::empty:
      return {};
    case ss::cell_type::number:
      return QString::fromStdString(role == Qt::DisplayRole ? general_display(v.number)
                                                            : ss::format_number(v.number));
    case ss::cell_type::text:
      return QString::fromUtf8(v.text.data(), static_cast<qsizetype>(v.text.size()));
    case ss::cell_type::boolean:
      return QString(v.boolean ? "TRUE" : "FALSE");
    case ss::cell_type::error:
      return QString::fromStdString(std::string(ss::error_text(v.error)));
  }
  return {};
}

QVariant sheet_model::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return QString::fromStdString(ss::column_letters(section + 1));
  return section + 1;
}

Qt::ItemFlags sheet_model::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (cells()) f |= Qt::ItemIsEditable;
  return f;
}

bool sheet_model::setData(const QModelIndex& index, const QVariant& value, int role) {
  ss::worksheet* ws = cells();
  if (!ws || role != Qt::EditRole || !index.isValid()) return false;
  const std::string text = value.toString().toStdString();
  const ss::cell_ref where{index.row() + 1, index.column() + 1};
  try {
    if (auto number = ss::number_in_text(text))
      ws->set_number(where, *number);
    else
      ws->set_cell(where, ss::cell_value::of_text(text));
  } catch (const ss::sheet_error&) {
    return false;
  }
  Q_EMIT dataChanged(index, index);
  return true;
}

}  // namespace kn::knsheet
