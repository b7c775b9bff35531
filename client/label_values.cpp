#include "client/label_values.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace kn::client {

integer_format parse_integer_format(const std::string& word) {
  if (word == "dec") return integer_format::dec;
  if (word == "hex") return integer_format::hex;
  if (word == "bin") return integer_format::bin;
  throw std::runtime_error("--format wants dec, hex or bin, got '" + word + "'");
}

typed_column formatted_integers(const typed_column& values, int bits, integer_format format) {
  if (format == integer_format::dec) return values;
  const auto numbers = unsigned_values(values, false);
  if (!numbers) return values;
  if (bits <= 0) bits = integer_bits(values.type());
  const int step = format == integer_format::hex ? 4 : 1;
  const int digits = bits > 0 ? (std::min(bits, 64) + step - 1) / step : 1;
  std::vector<std::string> texts;
  texts.reserve(numbers->size());
  for (std::uint64_t v : *numbers) {
    std::string text;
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
    out.push_back(name.substr(first, last - first + 1));
  }
  return out;
}

}  // namespace kn::client
