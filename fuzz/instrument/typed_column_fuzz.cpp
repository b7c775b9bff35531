/*
 * Builds a label from the first thirteen input bytes and decodes the remaining bytes as rows of
 * that label. A successful column must hold one element per whole row. Decoding the rows in place
 * must give the same bytes as decoding into a separate buffer, over the span the shape says is
 * used. The extract helpers then run at an offset taken from the input, with their results
 * ignored.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "instrument/core/decode.h"

namespace {

// Reads up to four bytes big-endian and consumes them. When the input runs short, it uses only
// what is left: two bytes 01 02 give 258.
std::int32_t take_int32(std::span<const std::uint8_t>& in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4 && !in.empty(); ++i) {
    value = value << 8 | in.front();
    in = in.subspan(1);
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

// Input: value type, bit size, bytes per row, an offset, then the raw rows.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  if (in.empty()) return 0;
  kn::inst::label_info label;
  label.name = "L";
  // Only the value type codes 0 to 6 are produced.
  label.value_type = static_cast<KNValueType>(in.front() % 7);
  in = in.subspan(1);
  label.bit_size = take_int32(in);
  label.y_increment = 0.5;
  label.y_origin = -1.0;
  std::int32_t bytes_per_row = take_int32(in);
  std::int32_t offset = take_int32(in);

  auto column = kn::inst::typed_label_data(in, bytes_per_row, label);
  // The check applies only to positive widths. For example, 10 row bytes at 3 per row must give 3
  // elements.
  if (column.ok() && bytes_per_row > 0 &&
      column->size() != in.size() / static_cast<std::size_t>(bytes_per_row)) {
    __builtin_trap();
  }
  // Decoding where the rows lie gives exactly the elements a separate array holds.
  if (column.ok()) {
    auto shape = kn::inst::typed_label_shape(in, bytes_per_row, label);
    std::vector<std::uint8_t> copy(in.begin(), in.end());
    if (shape.ok() && kn::inst::decode_label_in_place(copy, label, *shape)) {
      std::vector<std::uint8_t> expected(in.size() + 8);
      kn::inst::decode_label_into(in, label, *shape, expected.data());
      // The comparison covers the rows times the label's byte size; when that product is zero,
      // nothing is compared.
      const std::size_t used = shape->rows * static_cast<std::size_t>(label.byte_size());
      if (used > 0 && std::memcmp(copy.data(), expected.data(), used) != 0) __builtin_trap();
    }
  }
  (void)kn::inst::extract_long(in, label.value_type, label.byte_size(), offset);
  (void)kn::inst::extract_decimal(in, label.value_type, label.byte_size(), offset);
  (void)kn::inst::extract_time(in, offset);
  return 0;
}
