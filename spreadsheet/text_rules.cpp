/*
 * Validates and measures the texts a workbook stores. sheet_name_problem runs utf16_length before
 * its byte-level checks, so those only ever see well-formed UTF-8. number_in_text checks the
 * syntax and the digit count first, and only then parses with from_chars. The functions share no
 * state.
 */
#include "spreadsheet/text_rules.h"

#include <algorithm>
#include <charconv>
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
    // Lead bytes 0xC0 and 0xC1 fall to the else branch, which rules out overlong two-byte forms;
    // the longer overlong forms are caught by the check after decoding.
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
    // At least extra bytes must follow the lead: with 3 bytes left from i and extra equal to 3,
    // the sequence is cut short and refused.
    if (text.size() - i <= extra) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
      unsigned char c = byte(i + k);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return std::nullopt;
    // Code points from U+10000 take a surrogate pair; e.g. F0 9F 98 80 decodes to 0x1F600 and adds
    // 2.
    units += cp >= 0x10000 ? 2 : 1;
    i += extra + 1;
  }
  return units;
}

std::optional<std::string> sheet_name_problem(std::string_view name) {
  auto units = utf16_length(name);
  if (!units) return "The name is not valid UTF-8 text.";
  // Blankness is tested before front() and back() below, which need a non-empty name.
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
  // Folding touches only ASCII letters and keeps lengths, so different sizes never match; every
  // other byte must be identical.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::optional<double> number_in_text(std::string_view text) noexcept {
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
  const std::size_t point = rest.find('.');
  const std::string_view whole = rest.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : rest.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return !part.empty() &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole) || (point != std::string_view::npos && !digits(fraction))) return std::nullopt;
  if (whole.size() > 1 && whole.front() == '0') return std::nullopt;
  if (point == std::string_view::npos) {
    // 2^53 has 16 digits; texts of equal length compare as their numbers do.
    constexpr std::string_view limit = "9007199254740992";
    // Equal-length digit strings order like their values, so "9007199254740993" is refused and
    // "9007199254740992" kept.
    if (whole.size() > limit.size() || (whole.size() == limit.size() && whole > limit))
      return std::nullopt;
  } else {
    // Trailing zeros of the fraction are not significant, nor, below 1, its leading ones.
    const std::string_view kept = fraction.substr(0, fraction.find_last_not_of('0') + 1);
    // E.g. "12.500" keeps "125", giving 2 + 3 = 5; "0.00120" keeps "0012", whose two leading zeros
    // leave 2.
    const std::size_t significant =
        whole == "0" ? kept.size() - std::min(kept.find_first_not_of('0'), kept.size())
                     : whole.size() + kept.size();
    if (significant > 15) return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Refuses "-0" and also "-0.0" or "-0.00", which would otherwise give negative zero.
  if (value == 0 && text.front() == '-') return std::nullopt;
  return value;
}

}  // namespace kn::spreadsheet
