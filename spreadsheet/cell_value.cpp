/*
 * Implements the cell_value tagged value and its text forms. A cell_value keeps a type_ tag beside
 * one field for each kind. A setter switches the tag and writes only its own field, so the other
 * fields keep stale contents that the accessors and operator== ignore by testing the tag. The
 * numeric, boolean and error factories start from an empty value and call the matching setter, so
 * of_number turns non-finite numbers into #NUM! just as set_number does. Error values map to and
 * from their texts and numbers by scanning the seven enumerators.
 */
#include "spreadsheet/cell_value.h"

#include <charconv>
#include <cmath>

namespace kn::spreadsheet {

std::string_view error_text(cell_error error) noexcept {
  switch (error) {
    case cell_error::null_intersection:
      return "#NULL!";
    case cell_error::div0:
      return "#DIV/0!";
    case cell_error::value:
      return "#VALUE!";
    case cell_error::ref:
      return "#REF!";
    case cell_error::name:
      return "#NAME?";
    case cell_error::num:
      return "#NUM!";
    case cell_error::na:
      return "#N/A";
  }
  // Reached only for a value outside the enumerators, such as a cast number, and gives the empty
  // text.
  return {};
}

std::optional<cell_error> cell_error_from_text(std::string_view text) noexcept {
  // The comparison is exact and case-sensitive, so "#n/a" names no error.
  for (cell_error e : {cell_error::null_intersection, cell_error::div0, cell_error::value,
                       cell_error::ref, cell_error::name, cell_error::num, cell_error::na})
    if (error_text(e) == text) return e;
  return std::nullopt;
}

std::optional<cell_error> cell_error_from_number(std::int64_t number) noexcept {
  for (cell_error e : {cell_error::null_intersection, cell_error::div0, cell_error::value,
                       cell_error::ref, cell_error::name, cell_error::num, cell_error::na})
    if (static_cast<std::int64_t>(e) == number) return e;
  return std::nullopt;
}

cell_value cell_value::of_number(double number) noexcept {
  cell_value v;
  v.set_number(number);
  return v;
}

cell_value cell_value::of_text(std::string text) {
  cell_value v;
  // Sets the fields directly and moves the string in, where set_text would copy from a view.
  v.type_ = cell_type::text;
  v.text_ = std::move(text);
  return v;
}

cell_value cell_value::of_boolean(bool value) noexcept {
  cell_value v;
  v.set_boolean(value);
  return v;
}

cell_value cell_value::of_error(cell_error error) noexcept {
  cell_value v;
  v.set_error(error);
  return v;
}

const std::string& cell_value::text() const noexcept {
  static const std::string none;
  // The static empty string lets non-text values return a reference too. The tag is tested because
  // text_ can still hold old text after another setter has run.
  return type_ == cell_type::text ? text_ : none;
}

void cell_value::set_number(double number) noexcept {
  if (!std::isfinite(number)) {
    set_error(cell_error::num);
    return;
  }
  type_ = cell_type::number;
  number_ = number;
}

void cell_value::set_text(std::string_view text) {
  type_ = cell_type::text;
  text_.assign(text);
}

void cell_value::set_boolean(bool value) noexcept {
  type_ = cell_type::boolean;
  boolean_ = value;
}

void cell_value::set_error(cell_error error) noexcept {
  type_ = cell_type::error;
  error_ = error;
}

bool operator==(const cell_value& a, const cell_value& b) noexcept {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case cell_type::empty:
      return true;
    case cell_type::number:
      // A plain double comparison, so 0.0 equals -0.0. A number cell never holds NaN, because
      // set_number turns it into #NUM!.
      return a.number_ == b.number_;
    case cell_type::text:
      return a.text_ == b.text_;
    case cell_type::boolean:
      return a.boolean_ == b.boolean_;
    case cell_type::error:
      return a.error_ == b.error_;
  }
  return false;
}

std::string format_number(double number) {
  char buffer[32];
  // to_chars with no format gives the shortest text that reads back as the same double. On failure
  // the result is the empty text.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
  return std::string(buffer, ec == std::errc{} ? end : buffer);
}

std::string plain_number(double number) {
  const double size = std::fabs(number);
  // Magnitudes outside [1e-5, 1e15) use the shortest form with an exponent, and zero skips the
  // test. 1e-5 itself goes to the fixed branch and prints "0.00001".
  if (number != 0 && (size < 1e-5 || size >= 1e15)) return format_number(number);
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  return std::string(buffer, ec == std::errc{} ? end : buffer);
}

std::string describe(const cell_value& value) {
  switch (value.type()) {
    case cell_type::empty:
      return "empty";
    case cell_type::number:
      return "number " + format_number(value.number());
    case cell_type::text:
      return "text \"" + value.text() + "\"";
    case cell_type::boolean:
      return value.boolean() ? "boolean TRUE" : "boolean FALSE";
    case cell_type::error:
      return "error " + std::string(error_text(value.error()));
  }
  return {};
}

}  // namespace kn::spreadsheet
