// Label values out of the raw rows that data requests return: the stateless Extract helpers
// and the typed column of one label. All values are big-endian. Every read is checked against
// the bytes handed in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "instrument/core/acquisition_info.h"
#include "instrument/core/result.h"
#include "platform/data/typed_column.h"

namespace kn::inst {

using kn::element_type;
using kn::typed_column;

// The big-endian value of the bytes, accumulated in 64 bits: of more than eight bytes only the
// last eight remain; no bytes give 0.
std::uint64_t big_endian_value(std::span<const std::uint8_t> bytes);

// ExtractLong: the label value of `byte_size` bytes at `offset` as a 32-bit integer (analog and
// time labels: the low 32 bits of any width, 0 for no bytes; signed labels sign-extended from
// 1 to 3 bytes; other types zero-extended; wider values cut to their low 32 bits). Fails with
// kUnsupportedByteSize for a width outside 1..8 of a label that is neither analog nor time, and
// with E_INVALIDARG when the bytes lie outside `data`.
result<std::int32_t> extract_long(std::span<const std::uint8_t> data, KNValueType type,
                                  std::int32_t byte_size, std::int32_t offset);

// ExtractTime: the 8 bytes at `offset` as signed picoseconds, in seconds.
result<double> extract_time(std::span<const std::uint8_t> data, std::int32_t offset);

// An exact integer of up to 64 bits with its sign, as VT_DECIMAL (scale 0) holds it.
struct decimal_value {
  bool negative = false;
  std::uint64_t magnitude = 0;

  std::string text() const;  // "-1", "18446744073709551615"
  friend bool operator==(const decimal_value&, const decimal_value&) = default;
};

// ExtractDecimal: analog and time labels take the value of any width as signed 64-bit; signed
// labels sign-extend 1..8 bytes; other types read 1..8 bytes unsigned. Fails as extract_long.
result<decimal_value> extract_decimal(std::span<const std::uint8_t> data, KNValueType type,
                                      std::int32_t byte_size, std::int32_t offset);

// GetTypedLabelData over the binary transport: rows = data size / `bytes_per_row`; element i
// is the label's value of ByteSize n bytes at i x n:
//   analog          VT_R8  raw (signed 64-bit) x y-increment + y-origin
//   time            VT_R8  raw (signed 64-bit) x 1e-12
//   signed 1/2/3-4  VT_I1 / VT_I2 / VT_I4;  5..8 VT_BSTR decimal text
//   other  1/2/3-4  VT_UI1 / VT_UI2 / VT_UI4; 5..8 VT_BSTR decimal text
// Fails with kUnsupportedByteSize (E_INVALIDARG) for a width outside 1..8 of a label that is
// neither analog nor time, and with E_INVALIDARG for bytes per row of 0 or less or rows that
// would be read beyond `data`.
result<typed_column> typed_label_data(std::span<const std::uint8_t> data,
                                      std::int32_t bytes_per_row, const label_info& label);

// The same in two steps, for a caller that decodes straight into an array of its own:
// typed_label_shape checks as typed_label_data does and tells the element type and the row
// count; decode_label_into then writes shape.rows elements to `out`, which must hold that many
// elements of the element's C++ type (int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t,
// double; constructed std::string for VT_BSTR), given the same data and label.
struct typed_shape {
  element_type type = element_type::ui1;
  std::size_t rows = 0;
};
result<typed_shape> typed_label_shape(std::span<const std::uint8_t> data,
                                      std::int32_t bytes_per_row, const label_info& label);
void decode_label_into(std::span<const std::uint8_t> data, const label_info& label,
                       const typed_shape& shape, void* out);

// The same without a second array: when every element is exactly as wide as the label's bytes
// (1, 2 and 4-byte integers, 8-byte analog and time values), element i replaces the n bytes it is
// read from, so the first shape.rows x n bytes of `data` become the elements. Returns false and
// leaves `data` untouched for every other shape.
bool decode_label_in_place(std::span<std::uint8_t> data, const label_info& label,
                           const typed_shape& shape);

// GetTypedLabelData over the text transport: the reply lines as they are (VT_BSTR).
typed_column listing_label_data(std::vector<std::string> lines);

}  // namespace kn::inst
