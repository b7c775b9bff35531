// One label's values as transfers hand them on: the automation element type and the values,
// contiguous, in the element's own C++ type, so that one copy makes an automation array of them.
// The file reader and the instrument's decoding both produce these; header only, so that
// neither needs the automation library to use it.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace kn {

// Automation type codes of the element types a transfer produces.
enum class element_type : std::uint16_t {
  i2 = 2,    // VT_I2
  i4 = 3,    // VT_I4
  r8 = 5,    // VT_R8
  bstr = 8,  // VT_BSTR
  i1 = 16,   // VT_I1
  ui1 = 17,  // VT_UI1
  ui2 = 18,  // VT_UI2
  ui4 = 19,  // VT_UI4
};

// "VT_I2", ...
inline const char* element_type_name(element_type type) {
  switch (type) {
    case element_type::i2:
      return "VT_I2";
    case element_type::i4:
      return "VT_I4";
    case element_type::r8:
      return "VT_R8";
    case element_type::bstr:
      return "VT_BSTR";
    case element_type::i1:
      return "VT_I1";
    case element_type::ui1:
      return "VT_UI1";
    case element_type::ui2:
      return "VT_UI2";
    case element_type::ui4:
      return "VT_UI4";
  }
  return "VT_EMPTY";
}

// Bits of an integer element type; 0 for the others.
inline int integer_bits(element_type type) {
  switch (type) {
    case element_type::i1:
    case element_type::ui1:
      return 8;
    case element_type::i2:
    case element_type::ui2:
      return 16;
    case element_type::i4:
    case element_type::ui4:
      return 32;
    default:
      return 0;
  }
}

class typed_column {
 public:
  // Alternatives in one-to-one correspondence with element_type.
  using storage =
      std::variant<std::vector<std::int8_t>, std::vector<std::uint8_t>, std::vector<std::int16_t>,
                   std::vector<std::uint16_t>, std::vector<std::int32_t>,
                   std::vector<std::uint32_t>, std::vector<double>, std::vector<std::string>>;

  typed_column() = default;
  template <class T>
  explicit typed_column(std::vector<T> values) : values_(std::move(values)) {}

  element_type type() const {
    static constexpr element_type by_index[] = {
        element_type::i1, element_type::ui1, element_type::i2, element_type::ui2,
        element_type::i4, element_type::ui4, element_type::r8, element_type::bstr};
    return by_index[values_.index()];
  }
  std::size_t size() const {
    return std::visit([](const auto& v) { return v.size(); }, values_);
  }
  const storage& values() const { return values_; }
  storage& values() { return values_; }
  // The vector of alternative T; throws std::bad_variant_access for another type.
  template <class T>
  const std::vector<T>& as() const {
    return std::get<std::vector<T>>(values_);
  }

 private:
  storage values_;
};

// Appends element i as text: integers in decimal, doubles in the shortest form that reads back
// to the same double, strings as they are.
inline void append_element_text(const typed_column& column, std::size_t i, std::string& out) {
  std::visit(
      [&](const auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        if constexpr (std::is_same_v<T, std::string>) {
          out += v[i];
        } else {
          char text[32];
          auto result = std::to_chars(text, text + sizeof text, v[i]);
          out.append(text, result.ptr);
        }
      },
      column.values());
}

}  // namespace kn
