// One label's values as the transfer hands them to a destination: the automation
// element type and the values, contiguous, in the element's own C++ type, so that
// an automation adapter copies them into an array in one move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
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

const char* element_type_name(element_type type);  // "VT_I2", ...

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

  element_type type() const;
  std::size_t size() const;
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

// Appends element i as text: integers in decimal, doubles in the shortest form
// that reads back to the same double, strings as they are.
void append_element_text(const typed_column& column, std::size_t i, std::string& out);

}  // namespace kn
