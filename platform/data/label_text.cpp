/*
 * Turns integer columns and decimal-text columns into unsigned 64-bit values, and from those into
 * text. label_text calls unsigned_values with signed_too set. It splits each value into byte_size
 * bytes, most significant first, drops blanks and NULs at the end, and decodes what remains as
 * characters.
 */
#include "platform/data/label_text.h"

#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/automation/code_page.h"
#include "platform/automation/utf8.h"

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
            // Each text must be a whole unsigned decimal number. Empty text, a sign, trailing
            // characters or a value beyond 64 bits rejects the whole column.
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
          // Signed values pass through the unsigned type of the same width, so they are not
          // sign-extended: int16 -2 becomes 0xFFFE.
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
    std::string bytes;
    // With byte_size 4 and v = 0x41420000, the shifts yield the bytes 0x41, 0x42, 0x00, 0x00, and
    // the next line drops the two trailing NULs. Bits above the lowest byte_size bytes are
    // ignored.
    for (int k = byte_size - 1; k >= 0; --k) bytes += static_cast<char>(v >> (8 * k));
    while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0')) bytes.pop_back();
    // The bytes read as the instrument's reply lines are read; a control character (a NUL
    // inside the value among them) shows as '?'.
    std::string text;
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const char32_t c = code_page::take_char(rest);
      utf8::append(text, c < 0x20 || (c >= 0x7F && c < 0xA0) ? U'?' : c);
    }
    texts.push_back(std::move(text));
  }
  return typed_column(std::move(texts));
}

}  // namespace kn
