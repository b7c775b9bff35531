/*
 * Writes columns either as comma-separated values or as a right-aligned table. Both start with a
 * header line of names and have as many data rows as the longest column. Cell text always comes
 * from append_element_text. The table builds each cell's text twice, once to measure column widths
 * and once to write the row.
 */
#include "platform/data/column_output.h"

#include <algorithm>

#include "platform/data/csv_text.h"

namespace kn {
namespace {

std::size_t row_count(const std::vector<typed_column>& columns) {
  std::size_t rows = 0;
  for (const auto& column : columns) rows = std::max(rows, column.size());
  return rows;
}

void write_csv(const std::vector<std::string>& names, const std::vector<typed_column>& columns,
               std::ostream& out) {
  std::string line;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k) line += ',';
    append_csv_field(line, names[k]);
  }
  out << line << '\n';
  std::string cell;
  const std::size_t rows = row_count(columns);
  for (std::size_t r = 0; r < rows; ++r) {
    line.clear();
    for (std::size_t k = 0; k < columns.size(); ++k) {
      if (k) line += ',';
      // A column that has run out still gets its comma, so later cells stay under their own names.
      // With column sizes 3 and 1, the second and third rows end in a bare comma.
      if (r >= columns[k].size()) continue;
      cell.clear();
      append_element_text(columns[k], r, cell);
      append_csv_field(line, cell);
    }
    out << line << '\n';
  }
}

void write_table(const std::vector<std::string>& names, const std::vector<typed_column>& columns,
                 std::ostream& out) {
  std::vector<std::size_t> widths;
  std::string cell;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    // Each width is the longest of the name and every cell's text. A column that has no name
    // starts from width 0.
    std::size_t w = k < names.size() ? names[k].size() : 0;
    for (std::size_t r = 0; r < columns[k].size(); ++r) {
      cell.clear();
      append_element_text(columns[k], r, cell);
      w = std::max(w, cell.size());
    }
    widths.push_back(w);
  }
  std::string line;
  auto put = [&](std::size_t k, const std::string& text) {
    if (k) line += "  ";
    // Right-aligns by padding on the left. The min keeps the subtraction from wrapping. Width 5
    // and text 12 give three spaces.
    line.append(widths[k] - std::min(widths[k], text.size()), ' ');
    line += text;
  };
  for (std::size_t k = 0; k < columns.size(); ++k) put(k, k < names.size() ? names[k] : "");
  out << line << '\n';
  const std::size_t rows = row_count(columns);
  for (std::size_t r = 0; r < rows; ++r) {
    line.clear();
    for (std::size_t k = 0; k < columns.size(); ++k) {
      cell.clear();
      if (r < columns[k].size()) append_element_text(columns[k], r, cell);
      put(k, cell);
    }
    out << line << '\n';
  }
}

}  // namespace

void write_columns(const std::vector<std::string>& names, const std::vector<typed_column>& columns,
                   column_format format, std::ostream& out) {
  if (format == column_format::csv) {
    write_csv(names, columns, out);
  } else {
    write_table(names, columns, out);
  }
}

}  // namespace kn
