/*
 * Converts typed columns to and from one-dimensional SAFEARRAYs. Numeric columns move in a single
 * block copy between the vector and the locked array data, because each element type is stored as
 * the C++ type whose layout the array uses. Text columns go through the BSTR helpers in both
 * directions. from_safearray reads the dimension count, element type and bounds before it locks
 * the data and copies it.
 */
#include "platform/com/typed_array.h"

#include <cstring>
#include <type_traits>

#include "platform/automation/array_data.h"
#include "platform/automation/bstr.h"
#include "platform/automation/text.h"
#include "platform/com/error.h"

namespace kn {
namespace {

template <class T>
typed_column copy_elements(const void* data, std::size_t count) {
  // Copies count elements of T out of the locked data, count × sizeof(T) bytes. T is picked from
  // the array's element type in from_safearray. An empty array skips the copy.
  std::vector<T> values(count);
  if (count) std::memcpy(values.data(), data, count * sizeof(T));
  return typed_column(std::move(values));
}

}  // namespace

safearray to_safearray(const typed_column& column) {
  // Text columns become BSTR arrays through bstr_array. Every other column is created with the
  // vector type given by column.type(), whose values are the automation codes themselves.
  if (const auto* texts = std::get_if<std::vector<std::string>>(&column.values()))
    return bstr_array(*texts);
  const auto count = static_cast<ULONG>(column.size());
  safearray array(SafeArrayCreateVector(static_cast<VARTYPE>(column.type()), 0, count));
  if (!array) throw hresult_error(E_OUTOFMEMORY);
  array_data locked(array.get());
  std::visit(
      [&](const auto& values) {
        using T = typename std::decay_t<decltype(values)>::value_type;
        if constexpr (!std::is_same_v<T, std::string>) {
          if (count) std::memcpy(locked.get(), values.data(), count * sizeof(T));
        }
      },
      column.values());
  return array;
}

typed_column from_safearray(SAFEARRAY* array) {
  if (!array) return typed_column(std::vector<std::string>{});
  if (SafeArrayGetDim(array) != 1) {
    throw hresult_error(E_INVALIDARG, "Expected an array of one dimension, got " +
                                          std::to_string(SafeArrayGetDim(array)));
  }
  VARTYPE vt = VT_EMPTY;
  check(SafeArrayGetVartype(array, &vt));
  LONG lower = 0, upper = -1;
  check(SafeArrayGetLBound(array, 1, &lower));
  check(SafeArrayGetUBound(array, 1, &upper));
  // The bounds are inclusive and are widened to 64 bits before subtracting. Lower -5 and upper 4
  // give 10 elements with no overflow, and an upper bound below the lower one gives 0.
  const std::size_t count =
      upper >= lower ? static_cast<std::size_t>(std::int64_t{upper} - lower + 1) : 0;
  array_data locked(array);
  const void* data = locked.get();
  switch (vt) {
    case VT_I1:
      return copy_elements<std::int8_t>(data, count);
    case VT_UI1:
      return copy_elements<std::uint8_t>(data, count);
    case VT_I2:
      return copy_elements<std::int16_t>(data, count);
    case VT_UI2:
      return copy_elements<std::uint16_t>(data, count);
    case VT_I4:
      return copy_elements<std::int32_t>(data, count);
    case VT_UI4:
      return copy_elements<std::uint32_t>(data, count);
    case VT_R8:
      return copy_elements<double>(data, count);
    case VT_BSTR:
      return typed_column(strings_of(array));
    default:
      throw hresult_error(DISP_E_BADVARTYPE,
                          "Arrays of element type " + std::to_string(vt) + " are not label values");
  }
}

}  // namespace kn
