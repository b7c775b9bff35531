#include "spreadsheet/text_rules.h"

#include <cstdint>

namespace kn::spreadsheet {

std::optional<std::size_t> utf16_length(std::string_view text) noexcept {
  std::size_t units = 0;
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    unsigned char lead = byte(i);
    if (lead < 0x80) {
      ++units;
      ++i;
      continue;
    }
    std::size_t extra;
    std::uint32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      cp = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (text.size() - i <= extra) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
      unsigned char c = byte(i + k);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return std::nullopt;
    units += cp >= 0x10000 ? 2 : 1;
    i += extra + 1;
  }
  return units;
}

std::optional<std::string> sheet_name_problem(std::string_view name) {
  auto units = utf16_length(name);
  if (!units) return "The name is not valid UTF-8 text.";
  if (*units == 0) return "The name is blank.";
  if (*units > max_sheet_name_units) return "The name exceeds 31 characters.";
  if (name.find_first_of(":\\/?*[]") != std::string_view::npos)
    return "The name contains one of the characters : \\ / ? * [ or ].";
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return "The name contains a control character.";
  if (name.front() == '\'' || name.back() == '\'')
    return "The name begins or ends with an apostrophe.";
  return std::nullopt;
}

bool same_sheet_name(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace kn::spreadsheet
