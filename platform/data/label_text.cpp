#include "platform/data/label_text.h"

#include <charconv>
#include <string>
#include <type_traits>

namespace kn {

std::optional<std::vector<std::uint64_t>> unsigned_values(const typed_column& column,
                                                          bool signed_too) {
  std::vector<std::uint64_t> out;
  out.reserve(column.size());
  bool ok = true;
  std::visit(
      [&](const auto& values) {
        using T = typename std::decay_t<decltype(values)>::value_type;
        if constexpr (std::is_same_v<T, std::string>) {
          for (const std::string& text : values) {
            std::uint64_t v = 0;
            const char* end = text.data() + text.size();
            auto [p, ec] = std::from_chars(text.data(), end, v);
            if (text.empty() || ec != std::errc() || p != end) {
              ok = false;
              return;
            }
            out.push_back(v);
          }
        } else if constexpr (std::is_integral_v<T>) {
          if (std::is_signed_v<T> && !signed_too) {
            ok = false;
            return;
          }
          using U = std::make_unsigned_t<T>;
          for (T v : values) out.push_back(static_cast<U>(v));
        } else {
          ok = false;
        }
      },
      column.values());
  if (!ok) return std::nullopt;
  return out;
}

typed_column label_text(const typed_column& values, int byte_size) {
  const auto numbers = unsigned_values(values, true);
  if (!numbers || byte_size <= 0 || byte_size > 8) return values;
  std::vector<std::string> texts;
  texts.reserve(numbers->size());
  for (std::uint64_t v : *numbers) {
    std::string text;
    for (int k = byte_size - 1; k >= 0; --k) {
      const auto c = static_cast<unsigned char>(v >> (8 * k));
      text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : c == 0 ? '\0' : '?';
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    for (char& c : text)
      if (c == '\0') c = '?';
    texts.push_back(std::move(text));
  }
  return typed_column(std::move(texts));
}

}  // namespace kn
