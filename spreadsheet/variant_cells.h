// Automation values in and out of cells, and the argument coercions of the spreadsheet's members.
// Every failure throws sheet_error with an automation code and the spreadsheet's words for it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/automation/safearray.h"
#include "platform/automation/variant.h"
#include "spreadsheet/cell_value.h"
#include "spreadsheet/range.h"

struct IUnknown;

namespace kn::spreadsheet {

// The whole of a BSTR as UTF-8, characters after an embedded NUL included (the null-terminated
// reading would cut them off).
std::string utf8_of(BSTR text);

// sheet_error(DISP_E_TYPEMISMATCH, "Type mismatch.").
[[noreturn]] void throw_type_mismatch();

// The VARIANT an argument stands for: a caller's variable passed by reference
// (VT_BYREF | VT_VARIANT) is followed to its value. A null reference is a type mismatch.
const VARIANT& argument_value(const VARIANT& arg);
// The omitted optional argument (VT_ERROR DISP_E_PARAMNOTFOUND), also behind a reference.
bool is_missing(const VARIANT& arg);

// Arguments coerced as automation coerces them (texts are parsed, objects give their default
// value). Failures: DISP_E_TYPEMISMATCH "Type mismatch.", DISP_E_OVERFLOW "Overflow.".
std::int64_t integer_argument(const VARIANT& arg);
bool boolean_argument(const VARIANT& arg);
std::string text_argument(const VARIANT& arg);

// The default value (DISPID 0) of an object, as automation reads it when an object stands where a
// value belongs. Failures of the object pass on with its own code and description.
variant default_value(IUnknown* object);

// A value, not an array, as a cell holds it: numbers of every width, currency, decimals and dates
// (as their serial number) become numbers; VT_BSTR text, or the number the whole text is (see
// number_in_text); VT_BOOL a boolean; VT_ERROR with the spreadsheet's error numbers (0x800A07FA
// is #N/A) an error value; VT_EMPTY and VT_NULL an empty cell; an object its default value (which
// must be a value). References are followed. Anything else, other VT_ERROR codes and arrays
// included, is a type mismatch; out is then unspecified.
void cell_from_variant(const VARIANT& value, cell_value& out);

// A cell's value for a client: VT_R8, VT_BSTR, VT_BOOL, VT_ERROR (0x800A0000 + the error's
// number) or VT_EMPTY.
variant variant_from_cell(const cell_value& value);

// The elements of an automation array for Range.Value, read in place (the array stays locked
// while this lives). Element types: those cell_from_variant takes, and VT_VARIANT. The
// constructor refuses (type mismatch) any other element type and an array whose storage does
// not fit its declared element type. Elements are taken in the array's memory order: dimension
// 1 varies fastest.
class array_values final : public value_grid {
 public:
  // element_type: the element type the VARIANT holding the array declares.
  array_values(SAFEARRAY* array, VARTYPE element_type);
  ~array_values() override;
  array_values(const array_values&) = delete;
  array_values& operator=(const array_values&) = delete;

  int dimensions() const override { return dims_; }
  std::int64_t extent(int dimension) const override;
  void fetch(std::int64_t i, std::int64_t j, cell_value& out) const override;

 private:
  SAFEARRAY* array_;
  VARTYPE type_;
  int dims_;
  std::int64_t rows_ = 0;
  std::int64_t columns_ = 1;
};

// Range.Value as read: the top-left cell's value for a range of one cell, otherwise a
// two-dimensional VT_VARIANT array, rows by columns, lower bounds 1.
variant range_values(const range& cells);

}  // namespace kn::spreadsheet
