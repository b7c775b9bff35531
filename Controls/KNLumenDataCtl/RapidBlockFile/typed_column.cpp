/*
 * Serves columns of label values whose element type is held as a std::variant of vectors. The
 * variant's alternative index picks the automation type code, and std::visit gives the size and
 * the text of one element without a switch over types.
 */
#include "Controls/KNLumenDataCtl/RapidBlockFile/typed_column.h"

#include <charconv>

namespace kn {

const char* element_type_name(element_type type) {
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

element_type typed_column::type() const {
  // The order must match the alternatives of typed_column::storage: index 0 is the int8_t vector,
  // so it maps to i1, and so on up to std::string, which maps to bstr.
  static constexpr element_type by_index[] = {
      element_type::i1, element_type::ui1, element_type::i2, element_type::ui2,
      element_type::i4, element_type::ui4, element_type::r8, element_type::bstr};
  return by_index[values_.index()];
}

std::size_t typed_column::size() const {
  return std::visit([](const auto& v) { return v.size(); }, values_);
}

void append_element_text(const typed_column& column, std::size_t i, std::string& out) {
  std::visit(
      [&](const auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        if constexpr (std::is_same_v<T, std::string>) {
          out += v[i];
        } else {
          // to_chars without a format gives the shortest decimal that reads back exactly. 32 chars
          // hold any int32 or double that way.
          char text[32];
          auto result = std::to_chars(text, text + sizeof text, v[i]);
          out.append(text, result.ptr);
        }
      },
      column.values());
}

}  // namespace kn
