/*
 * Turns A1 reference texts into range_ref rectangles, prints ranges back as Address texts, and
 * maps Range.Item indexes to cells. parse_reference splits the text at its first ':' and hands
 * each side to parse_part. parse_part reads an optional column with read_column, which rests on
 * parse_column_letters, and then an optional row with read_row. The two parts are then joined into
 * a cell rectangle, a span of whole columns or a span of whole rows. Both item_cell forms end in
 * offset_cell, which refuses any cell outside the sheet.
 */
#include "spreadsheet/a1_reference.h"

#include <algorithm>
#include <cassert>

namespace kn::spreadsheet {
namespace {

// Only ASCII letters count, so a non-ASCII byte in a reference is never read as part of a column.
bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// One side of a reference: a cell, a bare column or a bare row.
struct part {
  std::optional<int> column;
  std::optional<int> row;
};

// Reads an optional '$' and a run of letters at pos; leaves pos unchanged when there are none.
std::optional<int> read_column(std::string_view text, std::size_t& pos) {
  // Works on a copy, p, so that pos moves only when a column is really read.
  std::size_t p = pos;
  if (p < text.size() && text[p] == '$') ++p;
  std::size_t start = p;
  while (p < text.size() && is_ascii_letter(text[p])) ++p;
  if (p == start) return std::nullopt;
  auto column = parse_column_letters(text.substr(start, p - start));
  // Letters past XFD leave pos where it was, and parse_part relies on that to tell refused letters
  // from no letters at all.
  if (column) pos = p;
  return column;
}

std::optional<int> read_row(std::string_view text, std::size_t& pos) {
  std::size_t p = pos;
  if (p < text.size() && text[p] == '$') ++p;
  std::size_t start = p;
  int value = 0;
  while (p < text.size() && is_digit(text[p])) {
    value = value * 10 + (text[p] - '0');
    if (value > max_rows) return std::nullopt;  // also keeps the sum from overflowing
    ++p;
  }
  // An empty digit run, or a value of 0 such as "0" or "00", is refused, while "01" reads as 1.
  if (p == start || value == 0) return std::nullopt;
  pos = p;
  return value;
}

// A part spans the whole text it is given, or is refused.
std::optional<part> parse_part(std::string_view text) {
  part result;
  std::size_t pos = 0;
  // "$1" is an absolute bare row, so column reading is skipped; otherwise the '$' with no letters
  // after it would be refused just below.
  bool dollar_only_column = text.size() >= 2 && text[0] == '$' && is_digit(text[1]);
  if (!dollar_only_column) {
    result.column = read_column(text, pos);
    // This also refuses a leading '$' that has neither letters nor digits after it, as in "$" or
    // "$$A".
    if (!result.column && pos == 0 && !text.empty() && (is_ascii_letter(text[0]) || text[0] == '$'))
      return std::nullopt;  // letters that name no column (past XFD)
  }
  if (pos < text.size()) {
    result.row = read_row(text, pos);
    if (!result.row) return std::nullopt;
  }
  // Leftover characters refuse the part, as with digits before letters ("1A"), a blank, or a
  // second ':' carried into the right side. A text that yields neither a column nor a row,
  // including the empty text, is refused too.
  if (pos != text.size() || (!result.column && !result.row)) return std::nullopt;
  return result;
}

}  // namespace

// Reads the letters as bijective base 26 (A=1, Z=26, AA=27), and c & ~0x20 folds lower case to
// upper. For example, "XFD" gives (24*26+6)*26+4 = 16384. Testing the limit after each letter
// keeps value*26 far from int overflow.
std::optional<int> parse_column_letters(std::string_view letters) noexcept {
  if (letters.empty()) return std::nullopt;
  int value = 0;
  for (char c : letters) {
    if (!is_ascii_letter(c)) return std::nullopt;
    int digit = (c & ~0x20) - 'A' + 1;
    value = value * 26 + digit;
    if (value > max_columns) return std::nullopt;
  }
  return value;
}

// Subtracting 1 before each % and / makes up for the missing zero digit: 26 gives "Z", and 27
// gives 'A' and then 'A', "AA".
std::string column_letters(int column) {
  assert(column >= 1 && column <= max_columns);
  std::string letters;
  while (column > 0) {
    int digit = (column - 1) % 26;
    letters.insert(letters.begin(), static_cast<char>('A' + digit));
    column = (column - 1) / 26;
  }
  return letters;
}

std::optional<range_ref> parse_reference(std::string_view text) noexcept {
  if (text.empty() || text.size() > max_reference_length) return std::nullopt;
  // When there is no ':', colon is npos and substr takes the whole text.
  std::size_t colon = text.find(':');
  std::string_view left = text.substr(0, colon);
  std::optional<part> a = parse_part(left);
  if (!a) return std::nullopt;
  if (colon == std::string_view::npos) {
    if (!a->column || !a->row) return std::nullopt;  // a bare column or row needs both ends
    return range_ref::of_cell({*a->row, *a->column});
  }
  std::optional<part> b = parse_part(text.substr(colon + 1));
  if (!b) return std::nullopt;
  bool a_cell = a->column && a->row;
  bool b_cell = b->column && b->row;
  range_ref r;
  // Corners may come in any order: "B2:A1" becomes rows 1..2 and columns 1..2.
  if (a_cell && b_cell) {
    r = {std::min(*a->row, *b->row), std::min(*a->column, *b->column), std::max(*a->row, *b->row),
         std::max(*a->column, *b->column)};
  } else if (!a->row && !b->row) {
    r = {1, std::min(*a->column, *b->column), max_rows, std::max(*a->column, *b->column)};
  } else if (!a->column && !b->column) {
    r = {std::min(*a->row, *b->row), 1, std::max(*a->row, *b->row), max_columns};
  } else {
    return std::nullopt;  // a cell joined to a bare row or column
  }
  return r;
}

range_ref bounding_range(const range_ref& a, const range_ref& b) noexcept {
  return {std::min(a.first_row, b.first_row), std::min(a.first_column, b.first_column),
          std::max(a.last_row, b.last_row), std::max(a.last_column, b.last_column)};
}

std::optional<reference_style> reference_style_from_constant(std::int64_t constant) noexcept {
  if (constant == 1) return reference_style::a1;
  if (constant == -4150) return reference_style::r1c1;
  return std::nullopt;
}

namespace {

std::string a1_column(int column, bool absolute) {
  return (absolute ? "$" : "") + column_letters(column);
}
std::string a1_row(int row, bool absolute) {
  return (absolute ? "$" : "") + std::to_string(row);
}

// An absolute part prints the number itself. A relative part prints its offset from origin in
// brackets, and a zero offset prints only the axis letter: row 5 from origin 3 gives "R[2]", and
// from origin 5 gives "R".
std::string r1c1_part(char axis, int value, bool absolute, int origin) {
  std::string out(1, axis);
  if (absolute) return out + std::to_string(value);
  if (value != origin) out += "[" + std::to_string(value - origin) + "]";
  return out;
}

}  // namespace

std::string format_address(const range_ref& range, bool row_absolute, bool column_absolute,
                           reference_style style, cell_ref relative_to) {
  // The spreadsheet prints a range covering whole rows as rows before it tries columns, so the
  // whole sheet comes out as "$1:$1048576".
  if (style == reference_style::a1) {
    if (range.whole_rows())
      return a1_row(range.first_row, row_absolute) + ":" + a1_row(range.last_row, row_absolute);
    if (range.whole_columns())
      return a1_column(range.first_column, column_absolute) + ":" +
             a1_column(range.last_column, column_absolute);
    std::string first =
        a1_column(range.first_column, column_absolute) + a1_row(range.first_row, row_absolute);
    if (range.single_cell()) return first;
    return first + ":" + a1_column(range.last_column, column_absolute) +
           a1_row(range.last_row, row_absolute);
  }
  auto row = [&](int r) { return r1c1_part('R', r, row_absolute, relative_to.row); };
  auto col = [&](int c) { return r1c1_part('C', c, column_absolute, relative_to.column); };
  // Unlike A1 style, a single whole row prints as one part ("R3"), so the row count decides
  // between one part and two.
  if (range.whole_rows()) {
    std::string first = row(range.first_row);
    return range.rows() == 1 ? first : first + ":" + row(range.last_row);
  }
  if (range.whole_columns()) {
    std::string first = col(range.first_column);
    return range.columns() == 1 ? first : first + ":" + col(range.last_column);
  }
  std::string first = row(range.first_row) + col(range.first_column);
  if (range.single_cell()) return first;
  return first + ":" + row(range.last_row) + col(range.last_column);
}

std::string cell_name(cell_ref cell) {
  assert(cell.row >= 1 && cell.row <= max_rows);
  return column_letters(cell.column) + std::to_string(cell.row);
}

namespace {

std::optional<cell_ref> offset_cell(cell_ref origin, std::int64_t rows, std::int64_t columns) {
  // Offsets beyond the sheet's size are refused before the sums could overflow.
  if (rows < -max_rows || rows > max_rows || columns < -max_columns || columns > max_columns)
    return std::nullopt;
  std::int64_t row = origin.row + rows;
  std::int64_t column = origin.column + columns;
  // The sums are made in int64 and checked against the sheet before they are narrowed back to int.
  if (row < 1 || row > max_rows || column < 1 || column > max_columns) return std::nullopt;
  return cell_ref{static_cast<int>(row), static_cast<int>(column)};
}

// Rounds toward negative infinity, where / truncates toward zero: floor_div(-1, 3) is -1, not 0.
// Callers pass the range width, which is at least 1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

std::optional<cell_ref> item_cell(const range_ref& range, std::int64_t row_index,
                                  std::int64_t column_index) noexcept {
  // Capping at 2^40 keeps row_index - 1 from overflowing at the int64 minimum, and offset_cell
  // refuses any value this large anyway.
  constexpr std::int64_t limit = std::int64_t{1} << 40;
  if (row_index < -limit || row_index > limit || column_index < -limit || column_index > limit)
    return std::nullopt;
  return offset_cell(range.top_left(), row_index - 1, column_index - 1);
}

std::optional<cell_ref> item_cell(const range_ref& range, std::int64_t index) noexcept {
  constexpr std::int64_t limit = std::int64_t{1} << 40;
  if (index < -limit || index > limit) return std::nullopt;
  std::int64_t width = range.columns();
  std::int64_t offset = index - 1;
  // The offset is split with floored division into rows down and a column within the row, so
  // negative indexes walk backwards. For a range 3 wide, index 0 gives offset -1, which is row -1
  // and column 2: the last cell of the row above the corner.
  std::int64_t column_offset = offset - floor_div(offset, width) * width;
  return offset_cell(range.top_left(), floor_div(offset, width), column_offset);
}

}  // namespace kn::spreadsheet
