/*
 * Implements label_data's lazy conversions and the progress percentage. data_ holds one form of
 * the values. The other form is built on first request and cached in column_ or array_, which are
 * mutable so that const accessors can fill them.
 */
#include "platform/data/transfer.h"

#include "platform/com/typed_array.h"

namespace kn {

const typed_column& label_data::column() const {
  if (const auto* borrowed = std::get_if<const typed_column*>(&data_)) return **borrowed;
  if (const auto* owned = std::get_if<typed_column>(&data_)) return *owned;
  if (!column_) {
    const VARIANT& value = std::get<variant>(data_);
    // A VARIANT without an array is read as a null array, which from_safearray turns into an empty
    // text column.
    column_ = from_safearray((value.vt & VT_ARRAY) ? value.parray : nullptr);
  }
  return *column_;
}

typed_column label_data::take_column() {
  if (auto* owned = std::get_if<typed_column>(&data_)) return std::move(*owned);
  column();
  // Only a VARIANT source fills column_, so a borrowed column reaches the last line and is copied.
  if (column_) return std::move(*column_);
  return *std::get<const typed_column*>(data_);
}

const VARIANT& label_data::automation() const {
  if (const auto* value = std::get_if<variant>(&data_)) return *value;
  if (!array_) {
    const typed_column& values = column();
    variant value;
    value.vt = static_cast<VARTYPE>(VT_ARRAY | static_cast<VARTYPE>(values.type()));
    value.parray = to_safearray(values).detach();
    array_ = std::move(value);
  }
  return *array_;
}

variant label_data::take_automation() {
  if (auto* value = std::get_if<variant>(&data_)) return std::move(*value);
  automation();
  return std::move(*array_);
}

std::size_t label_data::size() const {
  // Answers from the array bounds while nothing has been converted yet. An array of other
  // dimensions, or bounds that cannot be read, falls through to column().
  if (const auto* value = std::get_if<variant>(&data_); value && !column_) {
    // The array's own count, without converting it.
    if (!(value->vt & VT_ARRAY) || !value->parray) return 0;
    if (SafeArrayGetDim(value->parray) == 1) {
      LONG lower = 0, upper = -1;
      if (SUCCEEDED(SafeArrayGetLBound(value->parray, 1, &lower)) &&
          SUCCEEDED(SafeArrayGetUBound(value->parray, 1, &upper)))
        return upper < lower ? 0 : static_cast<std::size_t>(std::int64_t{upper} - lower + 1);
    }
  }
  return column().size();
}

int progress_percent(double samples, double total) {
  // The negated comparisons also send NaN to 0. 150 of 200 gives 75, and 250 of 200 is capped at
  // 100.
  if (!(total > 0) || !(samples > 0)) return 0;
  const double percent = samples / total * 100.0;
  return percent >= 100.0 ? 100 : static_cast<int>(percent);
}

}  // namespace kn
