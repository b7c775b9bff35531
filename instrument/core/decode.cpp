#include "instrument/core/decode.h"

#include <charconv>

#include "instrument/core/messages.h"

namespace kn::inst {

namespace {

bool is_analog_or_time(KNValueType type) {
  return type == KNValueTypeAnalog || type == KNValueTypeTime;
}

std::int64_t sign_extend(std::uint64_t value, std::int32_t bytes) {
  if (bytes > 0 && bytes < 8 && (value >> (8 * bytes - 1) & 1) != 0) {
    value |= ~std::uint64_t{0} << (8 * bytes);
  }
  return static_cast<std::int64_t>(value);
}

// The `count` bytes at `offset`, or an error when they are not all inside `data`.
result<std::span<const std::uint8_t>> bytes_at(std::span<const std::uint8_t> data,
                                               std::int32_t offset, std::int32_t count) {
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
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

inline std::uint32_t be16(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 8 | p[1];
}
inline std::uint32_t be24(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}
inline std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Decodes `rows` values of `width` bytes each, read back to back from `data`.
template <class T, class Decode>
typed_column decode_rows(const std::uint8_t* data, std::size_t rows, std::size_t width,
                         Decode decode) {
  std::vector<T> values(rows);
  for (std::size_t i = 0; i < rows; ++i) values[i] = decode(data + i * width);
  return typed_column(std::move(values));
}

}  // namespace

std::uint64_t big_endian_value(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes) value = value << 8 | b;
  return value;
}

result<std::int32_t> extract_long(std::span<const std::uint8_t> data, KNValueType type,
                                  std::int32_t byte_size, std::int32_t offset) {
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
  if (type == KNValueTypeSignedInteger && byte_size < 4) {
    return static_cast<std::int32_t>(sign_extend(value, byte_size));
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

result<double> extract_time(std::span<const std::uint8_t> data, std::int32_t offset) {
  auto bytes = bytes_at(data, offset, 8);
  if (!bytes) return bytes.error();
  return static_cast<double>(static_cast<std::int64_t>(big_endian_value(*bytes))) * 1e-12;
}

std::string decimal_value::text() const {
  std::string digits = decimal_text(magnitude);
  if (negative && magnitude != 0) digits.insert(digits.begin(), '-');
  return digits;
}

namespace {

decimal_value to_decimal(std::int64_t value) {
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
    return to_decimal(static_cast<std::int64_t>(big_endian_value(*bytes)));
  }
  if (byte_size <= 0 || byte_size > 8) return unsupported_size();
  auto bytes = bytes_at(data, offset, byte_size);
  if (!bytes) return bytes.error();
  std::uint64_t value = big_endian_value(*bytes);
  if (type == KNValueTypeSignedInteger) return to_decimal(sign_extend(value, byte_size));
  return decimal_value{false, value};
}

element_type typed_column::type() const {
  static constexpr element_type types[] = {element_type::i1,  element_type::ui1, element_type::i2,
                                           element_type::ui2, element_type::i4,  element_type::ui4,
                                           element_type::r8,  element_type::bstr};
  return types[values_.index()];
}

std::size_t typed_column::size() const {
  return std::visit([](const auto& values) { return values.size(); }, values_);
}

result<typed_column> typed_label_data(std::span<const std::uint8_t> data,
                                      std::int32_t bytes_per_row, const label_info& label) {
  const KNValueType type = label.value_type;
  const std::int32_t n = label.byte_size();
  if (!is_analog_or_time(type) && (n <= 0 || n > 8)) return unsupported_size();
  if (bytes_per_row <= 0) {
    return invalid_argument("The instrument reported " + std::to_string(bytes_per_row) +
                            " bytes per row for the label '" + label.name + "'");
  }
  const std::size_t rows = data.size() / static_cast<std::size_t>(bytes_per_row);
  const std::size_t width = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (width > 0 && rows > data.size() / width) {
    return invalid_argument("The label '" + label.name + "' of " + std::to_string(n) +
                            " bytes does not fit the " + std::to_string(rows) + " rows of " +
                            std::to_string(bytes_per_row) + " bytes the instrument sent");
  }
  const std::uint8_t* p = data.data();

  if (is_analog_or_time(type)) {
    const double scale = type == KNValueTypeAnalog ? label.y_increment : 1e-12;
    const double origin = type == KNValueTypeAnalog ? label.y_origin : 0.0;
    return decode_rows<double>(p, rows, width, [&](const std::uint8_t* row) {
      auto raw = static_cast<std::int64_t>(big_endian_value({row, width}));
      return static_cast<double>(raw) * scale + origin;
    });
  }

  const bool is_signed = type == KNValueTypeSignedInteger;
  switch (n) {
    case 1:
      if (is_signed) {
        return decode_rows<std::int8_t>(
            p, rows, width, [](const std::uint8_t* row) { return static_cast<std::int8_t>(*row); });
      }
      return decode_rows<std::uint8_t>(p, rows, width,
                                       [](const std::uint8_t* row) { return *row; });
    case 2:
      if (is_signed) {
        return decode_rows<std::int16_t>(p, rows, width, [](const std::uint8_t* row) {
          return static_cast<std::int16_t>(be16(row));
        });
      }
      return decode_rows<std::uint16_t>(p, rows, width, [](const std::uint8_t* row) {
        return static_cast<std::uint16_t>(be16(row));
      });
    case 3:
      if (is_signed) {
        return decode_rows<std::int32_t>(p, rows, width, [](const std::uint8_t* row) {
          return static_cast<std::int32_t>(sign_extend(be24(row), 3));
        });
      }
      return decode_rows<std::uint32_t>(p, rows, width, be24);
    case 4:
      if (is_signed) {
        return decode_rows<std::int32_t>(p, rows, width, [](const std::uint8_t* row) {
          return static_cast<std::int32_t>(be32(row));
        });
      }
      return decode_rows<std::uint32_t>(p, rows, width, be32);
    default:
      return decode_rows<std::string>(p, rows, width, [&](const std::uint8_t* row) {
        std::uint64_t value = big_endian_value({row, width});
        return is_signed ? decimal_text(sign_extend(value, n)) : decimal_text(value);
      });
  }
}

typed_column listing_label_data(std::vector<std::string> lines) {
  return typed_column(std::move(lines));
}

}  // namespace kn::inst
