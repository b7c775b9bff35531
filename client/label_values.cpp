/*
 * Turns user text into options and label names, and reshapes typed columns for text output.
 * Doubles become rounded texts, and unsigned integers become zero-padded hexadecimal or binary
 * texts. Columns of other kinds pass through unchanged.
 */
#include "client/label_values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kn::client {

integer_format parse_integer_format(const std::string& word) {
  std::string lower = word;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "dec") return integer_format::dec;
  if (lower == "hex") return integer_format::hex;
  if (lower == "bin") return integer_format::bin;
  throw std::runtime_error("--format wants dec, hex or bin, got '" + word + "'");
}

typed_column rounded_doubles(const typed_column& values, int digits) {
  const auto* numbers = std::get_if<std::vector<double>>(&values.values());
  if (!numbers) return values;
  std::vector<std::string> texts;
  texts.reserve(numbers->size());
  char text[64];
  for (double v : *numbers) {
    // %g counts significant digits: 0.16000000000000014 with 7 digits gives 0.16.
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    texts.emplace_back(text);
  }
  return typed_column(std::move(texts));
}

typed_column formatted_integers(const typed_column& values, int bits, integer_format format) {
  if (format == integer_format::dec) return values;
  const auto numbers = unsigned_values(values, false);
  if (!numbers) return values;
  if (bits <= 0) bits = integer_bits(values.type());
  const int step = format == integer_format::hex ? 4 : 1;
  // The digit count is the bits divided by one digit's width, rounded up: 12 bits in hex give 3, 5
  // bits in binary give 5; with no width known, 1.
  const int digits = bits > 0 ? (std::min(bits, 64) + step - 1) / step : 1;
  std::vector<std::string> texts;
  texts.reserve(numbers->size());
  for (std::uint64_t v : *numbers) {
    std::string text;
    // Digits are peeled off the low end, step bits at a time; zero yields no digit here and is
    // filled by the padding, so 0x2A at 12 bits reads 02A.
    for (std::uint64_t rest = v; rest; rest >>= step)
      text.insert(text.begin(), "0123456789ABCDEF"[rest & ((1u << step) - 1)]);
    if (static_cast<int>(text.size()) < digits)
      text.insert(text.begin(), static_cast<std::size_t>(digits) - text.size(), '0');
    texts.push_back(std::move(text));
  }
  return typed_column(std::move(texts));
}

std::vector<std::string> label_list(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    const auto first = name.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    const auto last = name.find_last_not_of(" \t");
    std::string text = name.substr(first, last - first + 1);
    // Only a name that begins and ends with a quote after trimming counts as quoted; a lone quote
    // mark stays as it is.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
      // A quoted name as it stands, commas and edge blanks included; "" is one quote mark.
      std::string inner;
      for (std::size_t k = 1; k + 1 < text.size(); ++k) {
        inner += text[k];
        // A doubled quote is copied once and its second mark skipped: "a""b" gives a"b.
        if (text[k] == '"' && text[k + 1] == '"') ++k;
      }
      text = std::move(inner);
    }
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string> split_label_text(const std::string& text) {
  // Starting from one empty name, an empty text gives one empty name and a trailing comma gives an
  // empty last one; label_list drops both.
  std::vector<std::string> names(1);
  bool quoted = false;
  for (char c : text) {
    // Quote marks toggle quoting and stay in the name, so a doubled quote leaves quoting as it
    // was.
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      names.emplace_back();
    } else {
      names.back() += c;
    }
  }
  if (quoted)
    throw std::runtime_error("--labels " + text +
                             ": a quoted name runs to the end (no closing '\"')");
  return names;
}

}  // namespace kn::client
