// Cell references as the spreadsheet writes and reads them: A1 names, ranges, Address texts.
// Every function here is pure; the worksheet and range classes apply them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kn::spreadsheet {

// The sheet of the .xlsx format: rows 1..1048576, columns A..XFD.
inline constexpr int max_rows = 1048576;
inline constexpr int max_columns = 16384;
// The longest reference text the spreadsheet takes; anything longer is refused unread.
inline constexpr std::size_t max_reference_length = 255;

// One cell, 1-based.
struct cell_ref {
  int row = 1;
  int column = 1;
  friend bool operator==(const cell_ref&, const cell_ref&) = default;
};

// A rectangle of cells, 1-based and inclusive, first <= last on both axes, inside the sheet.
struct range_ref {
  int first_row = 1;
  int first_column = 1;
  int last_row = 1;
  int last_column = 1;

  static range_ref of_cell(cell_ref c) { return {c.row, c.column, c.row, c.column}; }
  cell_ref top_left() const { return {first_row, first_column}; }
  int rows() const { return last_row - first_row + 1; }
  int columns() const { return last_column - first_column + 1; }
  // Number of cells (Range.Count); the whole sheet is 2^34, past a 32-bit long.
  std::int64_t count() const { return std::int64_t{rows()} * columns(); }
  bool single_cell() const { return first_row == last_row && first_column == last_column; }
  bool whole_columns() const { return first_row == 1 && last_row == max_rows; }
  bool whole_rows() const { return first_column == 1 && last_column == max_columns; }
  friend bool operator==(const range_ref&, const range_ref&) = default;
};

// Column number 1..16384 of "A".."XFD" (letters in either case); nullopt for anything else,
// including the empty text and columns past XFD.
std::optional<int> parse_column_letters(std::string_view letters) noexcept;

// "A".."XFD" for columns 1..16384. Precondition: 1 <= column <= max_columns.
std::string column_letters(int column);

// Parses a reference as a worksheet's Range member takes it:
//   one cell        B7, b7, $B$7, B$7, $B7       (row 1..1048576, column A..XFD)
//   two cells       A1:B2, B2:a1, $A$1:$B$2      (corners in any order; the result is normalised)
//   whole columns   A:C, $A:$A                   (rows 1..1048576)
//   whole rows      3:5, $1:$1                   (columns A..XFD)
// Row numbers may carry leading zeros (A01 is A1). Anything else gives nullopt: the empty text,
// blanks anywhere, row 0, columns past XFD, rows past 1048576, digits before letters, more than one
// ':', sheet-qualified or defined names, non-ASCII bytes, and texts longer than
// max_reference_length.
std::optional<range_ref> parse_reference(std::string_view text) noexcept;

// The smallest rectangle holding both ranges: Range(Cell1, Cell2).
range_ref bounding_range(const range_ref& a, const range_ref& b) noexcept;

enum class reference_style { a1, r1c1 };

// The spreadsheet's ReferenceStyle constants: xlA1 (1) and xlR1C1 (-4150); nullopt for others.
std::optional<reference_style> reference_style_from_constant(std::int64_t constant) noexcept;

// The Address text of a range, as the spreadsheet prints it. A1 style: "$A$1", "A1" (both
// relative), "A$1" (row absolute only), "$A$1:$B$2"; whole columns "$A:$C", whole rows "$1:$3",
// the whole sheet "$1:$1048576". R1C1 style: absolute "R1C1", relative to `relative_to` "R[-1]C[2]"
// (a zero offset prints as a bare "R" or "C"); whole columns "C1:C3", whole rows "R1:R3".
// A range of one cell prints as one cell; one whole column or row prints both ends ("$A:$A").
std::string format_address(const range_ref& range, bool row_absolute = true,
                           bool column_absolute = true, reference_style style = reference_style::a1,
                           cell_ref relative_to = {});

// Relative A1 name of one cell ("AB10"). Precondition: the cell lies in the sheet.
std::string cell_name(cell_ref cell);

// Range.Item(row_index, column_index): the cell offset from the range's top-left corner by
// (row_index - 1, column_index - 1). The result may lie outside the range (Item(0, 0) of B2 is
// A1); nullopt when it falls outside the sheet.
std::optional<cell_ref> item_cell(const range_ref& range, std::int64_t row_index,
                                  std::int64_t column_index) noexcept;

// Range.Item(index): cells counted across the range's columns and then down, starting at 1
// with the top-left corner; past the last row of the range the count goes on below it. Index 0
// and below count backwards the same way. nullopt when the cell falls outside the sheet.
std::optional<cell_ref> item_cell(const range_ref& range, std::int64_t index) noexcept;

}  // namespace kn::spreadsheet
