// The value of one cell: empty, a number, text, a boolean or an error value such as #N/A.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kn::spreadsheet {

enum class cell_type : std::uint8_t { empty, number, text, boolean, error };

// Error values, numbered as the spreadsheet numbers them (the automation layer shows them as
// VT_ERROR with 0x800A0000 added).
enum class cell_error : std::uint16_t {
  null_intersection = 2000,
  div0 = 2007,
  value = 2015,
  ref = 2023,
  name = 2029,
  num = 2036,
  na = 2042,
};

// "#N/A", "#NUM!", ...; the empty text for a number that names no error value.
std::string_view error_text(cell_error error) noexcept;
// The error value of a text ("#N/A"); nullopt for texts that name none.
std::optional<cell_error> cell_error_from_text(std::string_view text) noexcept;
// The error value numbered so (2042 is #N/A); nullopt for numbers that name none.
std::optional<cell_error> cell_error_from_number(std::int64_t number) noexcept;

// The longest text a cell holds, in UTF-16 code units.
inline constexpr std::size_t max_text_units = 32767;

class cell_value {
 public:
  cell_value() = default;  // empty
  // A number that is not finite cannot live in a cell: it becomes #NUM!.
  static cell_value of_number(double number) noexcept;
  static cell_value of_text(std::string text);
  static cell_value of_boolean(bool value) noexcept;
  static cell_value of_error(cell_error error) noexcept;

  cell_type type() const noexcept { return type_; }
  bool empty() const noexcept { return type_ == cell_type::empty; }
  // Each accessor reads its own kind; on another kind it gives 0, "", false or #N/A.
  double number() const noexcept { return type_ == cell_type::number ? number_ : 0.0; }
  const std::string& text() const noexcept;
  bool boolean() const noexcept { return type_ == cell_type::boolean && boolean_; }
  cell_error error() const noexcept { return type_ == cell_type::error ? error_ : cell_error::na; }

  // Cheap in-place setters for loops that refill one value per cell.
  void set_number(double number) noexcept;
  void set_text(std::string_view text);
  void set_boolean(bool value) noexcept;
  void set_error(cell_error error) noexcept;
  void clear() noexcept { type_ = cell_type::empty; }

  friend bool operator==(const cell_value& a, const cell_value& b) noexcept;

 private:
  cell_type type_ = cell_type::empty;
  bool boolean_ = false;
  cell_error error_ = cell_error::na;
  double number_ = 0.0;
  std::string text_;
};

// The shortest decimal text that reads back as the same double ("0.1", "1e+21", "-0").
std::string format_number(double number);
// The same, written plainly from 1e-5 to below 1e15 ("100000", "0.00001") and with an exponent
// beyond ("2e-09", "1e+21"), as people read numbers in a file or an edit box.
std::string plain_number(double number);

// "empty", "number 1.5", "text \"x\"", "boolean TRUE", "error #N/A": for test messages.
std::string describe(const cell_value& value);

}  // namespace kn::spreadsheet
