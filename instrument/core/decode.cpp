/*
 * Turns the big-endian bytes of acquisition rows into label values. The extract helpers read one
 * value at an offset checked by bytes_at. The typed path runs typed_label_shape first, which
 * checks the width and row count and picks the element type. Then decode_label_into, or
 * decode_label_in_place, writes the elements, and typed_label_data runs both steps into a
 * typed_column. Analog values are raw signed 64-bit counts times y_increment plus y_origin, time
 * values are picoseconds times 1e-12, and other labels wider than four bytes become decimal text.
 */
#include "instrument/core/decode.h"

#include <bit>
#include <charconv>
#include <cstring>

#include "instrument/core/messages.h"

namespace kn::inst {

namespace {

// Analog and time labels skip the 1..8 width check in every entry point below, so their width may
// be 0 or above 8.
bool is_analog_or_time(KNValueType type) {
  return type == KNValueTypeAnalog || type == KNValueTypeTime;
}

// Copies bit 8*bytes-1 into all higher bits. For example, 0x80 with bytes 1 becomes
// 0xFFFFFFFFFFFFFF80, which is -128. For 0 or 8 and more bytes the value is only reinterpreted as
// signed.
std::int64_t sign_extend(std::uint64_t value, std::int32_t bytes) {
  if (bytes > 0 && bytes < 8 && (value >> (8 * bytes - 1) & 1) != 0) {
    value |= ~std::uint64_t{0} << (8 * bytes);
  }
  return static_cast<std::int64_t>(value);
}

// The `count` bytes at `offset`, or an error when they are not all inside `data`.
result<std::span<const std::uint8_t>> bytes_at(std::span<const std::uint8_t> data,
                                               std::int32_t offset, std::int32_t count) {
  // The offset is widened to 64 bits before count is added, so offset plus count cannot wrap in 32
  // bits.
  if (offset < 0 || std::int64_t{offset} + count > static_cast<std::int64_t>(data.size())) {
    return invalid_argument("Array offset " + std::to_string(offset) + " with " +
                            std::to_string(count) + " bytes lies outside the data array of " +
                            std::to_string(data.size()) + " bytes");
  }
  return data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
}

error_info unsupported_size() {
  return invalid_argument(std::string(kUnsupportedByteSize));
}

template <class T>
std::string decimal_text(T value) {
  // 24 characters hold the longest 64-bit decimal (20 characters, a sign included), so to_chars
  // always fits.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

// Loads through memcpy so that the compiler turns whole loops into vector byte swaps.
template <class U>
inline U load_be(const std::uint8_t* p) {
  U value;
  std::memcpy(&value, p, sizeof value);
  // On big-endian hosts the memcpy already gives host order. Only 2 and 4-byte loads are swapped
  // here; 8-byte values are swapped where they are used.
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof(U) == 2) value = __builtin_bswap16(value);
    if constexpr (sizeof(U) == 4) value = __builtin_bswap32(value);
  }
  return value;
}
// There is no native 3-byte type, so the three bytes are shifted into the low 24 bits: 01 02 03
// gives 0x010203.
inline std::uint32_t be24(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

// Decodes `rows` values of `Width` bytes each, read back to back from `data`.
template <class T, std::size_t Width, class Decode>
void decode_rows(const std::uint8_t* data, std::size_t rows, void* destination, Decode decode) {
  // Width is the source stride and may differ from sizeof(T): three-byte rows are written to
  // int32_t or uint32_t elements.
  T* out = static_cast<T*>(destination);
  for (std::size_t i = 0; i < rows; ++i) out[i] = decode(data + i * Width);
}

}  // namespace

// Each byte shifts in from the right: {0x12, 0x34} gives 0x1234.
std::uint64_t big_endian_value(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes) value = value << 8 | b;
  return value;
}

result<std::int32_t> extract_long(std::span<const std::uint8_t> data, KNValueType type,
                                  std::int32_t byte_size, std::int32_t offset) {
  // The width of an analog or time label has no upper bound here. Above 8 bytes only the last
  // eight stay before the value is cut to 32 bits.
  if (is_analog_or_time(type)) {
    if (byte_size <= 0) return 0;
    auto bytes = bytes_at(data, offset, byte_size);
    if (!bytes) return bytes.error();
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(big_endian_value(*bytes)));
  }
  if (byte_size <= 0 || byte_size > 8) return unsupported_size();
  auto bytes = bytes_at(data, offset, byte_size);
  if (!bytes) return bytes.error();
  std::uint64_t value = big_endian_value(*bytes);
  // Only widths under 4 need extension: at 4 bytes the uint32 cast already holds the
  // two's-complement value, and wider values keep their low 32 bits. A signed byte FF gives -1; an
  // unsigned one gives 255.
  if (type == KNValueTypeSignedInteger && byte_size < 4) {
    return static_cast<std::int32_t>(sign_extend(value, byte_size));
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

result<double> extract_time(std::span<const std::uint8_t> data, std::int32_t offset) {
  auto bytes = bytes_at(data, offset, 8);
  if (!bytes) return bytes.error();
  // The cast to int64 makes the picosecond count signed: all bytes FF give -1 ps, which is -1e-12
  // s.
  return static_cast<double>(static_cast<std::int64_t>(big_endian_value(*bytes))) * 1e-12;
}

std::string decimal_value::text() const {
  std::string digits = decimal_text(magnitude);
  // A zero magnitude never gets a sign, so {true, 0} prints "0".
  if (negative && magnitude != 0) digits.insert(digits.begin(), '-');
  return digits;
}

namespace {

decimal_value to_decimal(std::int64_t value) {
  // Negating in unsigned arithmetic keeps INT64_MIN exact: its magnitude 9223372036854775808 fits
  // in uint64, while -value would overflow int64.
  if (value < 0) return {true, std::uint64_t{0} - static_cast<std::uint64_t>(value)};
  return {false, static_cast<std::uint64_t>(value)};
}

}  // namespace

result<decimal_value> extract_decimal(std::span<const std::uint8_t> data, KNValueType type,
                                      std::int32_t byte_size, std::int32_t offset) {
  if (is_analog_or_time(type)) {
    if (byte_size <= 0) return decimal_value{};
    auto bytes = bytes_at(data, offset, byte_size);
    if (!bytes) return bytes.error();
    // The value is taken as signed 64-bit whatever the width, so two bytes FF FF give 65535, not
    // -1.
    return to_decimal(static_cast<std::int64_t>(big_endian_value(*bytes)));
  }
  if (byte_size <= 0 || byte_size > 8) return unsupported_size();
  auto bytes = bytes_at(data, offset, byte_size);
  if (!bytes) return bytes.error();
  std::uint64_t value = big_endian_value(*bytes);
  // sign_extend leaves 8-byte values as they are, so full 64-bit signed values pass through the
  // cast unchanged.
  if (type == KNValueTypeSignedInteger) return to_decimal(sign_extend(value, byte_size));
  return decimal_value{false, value};
}

result<typed_shape> typed_label_shape(std::span<const std::uint8_t> data,
                                      std::int32_t bytes_per_row, const label_info& label) {
  const KNValueType type = label.value_type;
  const std::int32_t n = label.byte_size();
  if (!is_analog_or_time(type) && (n <= 0 || n > 8)) return unsupported_size();
  if (bytes_per_row <= 0) {
    return invalid_argument("The instrument reported " + std::to_string(bytes_per_row) +
                            " bytes per row for the label '" + label.name + "'");
  }
  // Only whole rows count, and a partial trailing row is dropped: 10 bytes at 4 per row give 2
  // rows.
  const std::size_t rows = data.size() / static_cast<std::size_t>(bytes_per_row);
  const std::size_t width = n > 0 ? static_cast<std::size_t>(n) : 0;
  // Values are read packed at i*n, not at i*bytes_per_row, so rows*n bytes must fit in data. This
  // is checked by division to avoid overflow. Example: 12 bytes at 3 per row give 4 rows, and a
  // 4-byte label would need 16 bytes, so 4 > 12/4 fails. A width of 0 reads nothing and skips the
  // check.
  if (width > 0 && rows > data.size() / width) {
    return invalid_argument("The label '" + label.name + "' of " + std::to_string(n) +
                            " bytes does not fit the " + std::to_string(rows) + " rows of " +
                            std::to_string(bytes_per_row) + " bytes the instrument sent");
  }
  const bool is_signed = type == KNValueTypeSignedInteger;
  // The bstr default is left for non-analog, non-time widths 5..8. Widths 3 and 4 both map to the
  // 32-bit types.
  element_type element = element_type::bstr;
  if (is_analog_or_time(type)) {
    element = element_type::r8;
  } else if (n == 1) {
    element = is_signed ? element_type::i1 : element_type::ui1;
  } else if (n == 2) {
    element = is_signed ? element_type::i2 : element_type::ui2;
  } else if (n <= 4) {
    element = is_signed ? element_type::i4 : element_type::ui4;
  }
  return typed_shape{element, rows};
}

void decode_label_into(std::span<const std::uint8_t> data, const label_info& label,
                       const typed_shape& shape, void* out) {
  // There are no bounds checks here. The function relies on a shape that typed_label_shape
  // produced for the same data and label.
  const std::uint8_t* p = data.data();
  const std::size_t rows = shape.rows;
  const std::int32_t n = label.byte_size();
  const std::size_t width = n > 0 ? static_cast<std::size_t>(n) : 0;
  switch (shape.type) {
    case element_type::r8: {
      const bool analog = label.value_type == KNValueTypeAnalog;
      // Time values use scale 1e-12 and origin 0 to turn picoseconds into seconds. Analog example:
      // raw 100, increment 0.01 and origin -1 give 0.0.
      const double scale = analog ? label.y_increment : 1e-12;
      const double origin = analog ? label.y_origin : 0.0;
      auto* values = static_cast<double*>(out);
      for (std::size_t i = 0; i < rows; ++i) {
        // With width 0 no bytes are read, raw is 0 and every element equals the origin.
        auto raw = static_cast<std::int64_t>(big_endian_value({p + i * width, width}));
        values[i] = static_cast<double>(raw) * scale + origin;
      }
      return;
    }
    case element_type::i1:
      return decode_rows<std::int8_t, 1>(
          p, rows, out, [](const std::uint8_t* row) { return static_cast<std::int8_t>(*row); });
    case element_type::ui1:
      return decode_rows<std::uint8_t, 1>(p, rows, out,
                                          [](const std::uint8_t* row) { return *row; });
    case element_type::i2:
      return decode_rows<std::int16_t, 2>(p, rows, out, [](const std::uint8_t* row) {
        return static_cast<std::int16_t>(load_be<std::uint16_t>(row));
      });
    case element_type::ui2:
      return decode_rows<std::uint16_t, 2>(
          p, rows, out, [](const std::uint8_t* row) { return load_be<std::uint16_t>(row); });
    case element_type::i4:
      // Three-byte labels advance three bytes per row and sign-extend from bit 23: FF FF FE gives
      // -2.
      if (n == 3) {
        return decode_rows<std::int32_t, 3>(p, rows, out, [](const std::uint8_t* row) {
          return static_cast<std::int32_t>(sign_extend(be24(row), 3));
        });
      }
      return decode_rows<std::int32_t, 4>(p, rows, out, [](const std::uint8_t* row) {
        return static_cast<std::int32_t>(load_be<std::uint32_t>(row));
      });
    case element_type::ui4:
      if (n == 3) {
        return decode_rows<std::uint32_t, 3>(p, rows, out,
                                             [](const std::uint8_t* row) { return be24(row); });
      }
      return decode_rows<std::uint32_t, 4>(
          p, rows, out, [](const std::uint8_t* row) { return load_be<std::uint32_t>(row); });
    case element_type::bstr: {
      const bool is_signed = label.value_type == KNValueTypeSignedInteger;
      auto* values = static_cast<std::string*>(out);
      for (std::size_t i = 0; i < rows; ++i) {
        std::uint64_t value = big_endian_value({p + i * width, width});
        // For n from 5 to 7, sign_extend fills the upper bits; an 8-byte value is only
        // reinterpreted.
        values[i] = is_signed ? decimal_text(sign_extend(value, n)) : decimal_text(value);
      }
      return;
    }
  }
}

namespace {

// Swaps each value of `Width` bytes into host order where it lies; one pointer, so the loop
// vectorises.
template <class U>
void swap_in_place(std::uint8_t* p, std::size_t rows) {
  // Each value is rewritten in its own bytes. On a big-endian host load_be changes nothing, so the
  // bytes stay as they were.
  for (std::size_t i = 0; i < rows; ++i) {
    U value = load_be<U>(p + i * sizeof(U));
    std::memcpy(p + i * sizeof(U), &value, sizeof value);
  }
}

}  // namespace

bool decode_label_in_place(std::span<std::uint8_t> data, const label_info& label,
                           const typed_shape& shape) {
  const std::int32_t n = label.byte_size();
  std::uint8_t* p = data.data();
  const std::size_t rows = shape.rows;
  // This repeats typed_label_shape's fit check for this span, taking a width of 0 or less as 1,
  // and returns false before any byte changes.
  if (rows > data.size() / (n > 0 ? static_cast<std::size_t>(n) : 1)) return false;
  switch (shape.type) {
    case element_type::i1:
    case element_type::ui1:
      return n == 1;  // the bytes already are the elements
    case element_type::i2:
    case element_type::ui2:
      // Any other width, including 3-byte labels under i4 or ui4, would make the element wider
      // than its source bytes, so it is refused.
      if (n != 2) return false;
      swap_in_place<std::uint16_t>(p, rows);
      return true;
    case element_type::i4:
    case element_type::ui4:
      if (n != 4) return false;
      swap_in_place<std::uint32_t>(p, rows);
      return true;
    case element_type::r8: {
      // Only 8-byte analog and time labels convert in place. Example: a time label with raw 500
      // becomes 5e-10 s in the same eight bytes.
      if (n != 8) return false;
      const bool analog = label.value_type == KNValueTypeAnalog;
      const double scale = analog ? label.y_increment : 1e-12;
      const double origin = analog ? label.y_origin : 0.0;
      for (std::size_t i = 0; i < rows; ++i) {
        std::uint64_t raw;
        std::memcpy(&raw, p + i * 8, 8);
        if constexpr (std::endian::native == std::endian::little) raw = __builtin_bswap64(raw);
        double value = static_cast<double>(static_cast<std::int64_t>(raw)) * scale + origin;
        std::memcpy(p + i * 8, &value, 8);
      }
      return true;
    }
    // Strings cannot live in the source bytes, so text elements always need decode_label_into.
    case element_type::bstr:
      break;
  }
  return false;
}

namespace {

template <class T>
typed_column decode_column(std::span<const std::uint8_t> data, const label_info& label,
                           const typed_shape& shape) {
  // The vector is sized to shape.rows first, which meets decode_label_into's need for that many
  // constructed elements, strings included.
  std::vector<T> values(shape.rows);
  decode_label_into(data, label, shape, values.data());
  return typed_column(std::move(values));
}

}  // namespace

result<typed_column> typed_label_data(std::span<const std::uint8_t> data,
                                      std::int32_t bytes_per_row, const label_info& label) {
  auto shape = typed_label_shape(data, bytes_per_row, label);
  if (!shape) return shape.error();
  switch (shape->type) {
    case element_type::i1:
      return decode_column<std::int8_t>(data, label, *shape);
    case element_type::ui1:
      return decode_column<std::uint8_t>(data, label, *shape);
    case element_type::i2:
      return decode_column<std::int16_t>(data, label, *shape);
    case element_type::ui2:
      return decode_column<std::uint16_t>(data, label, *shape);
    case element_type::i4:
      return decode_column<std::int32_t>(data, label, *shape);
    case element_type::ui4:
      return decode_column<std::uint32_t>(data, label, *shape);
    case element_type::r8:
      return decode_column<double>(data, label, *shape);
    case element_type::bstr:
      // bstr leaves the switch so that the string column is built after it, where it also serves
      // any other value.
      break;
  }
  return decode_column<std::string>(data, label, *shape);
}

// The text-transport lines are moved into the column unchanged; nothing is parsed.
typed_column listing_label_data(std::vector<std::string> lines) {
  return typed_column(std::move(lines));
}

}  // namespace kn::inst
