/*
 * Text helpers that follow C library number handling. They skip the six C whitespace characters,
 * format %le with a three-digit exponent, and read a leading integer like atoi but with
 * saturation. scan replaces sscanf. It walks the pattern, letting any run of blanks match,
 * literals exactly and %d, %ld, %le, %lf and %s directives in order against the typed pointers in
 * targets. It stops at the first mismatch and returns how many targets it filled.
 */
#include "instrument/core/number_text.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kn::inst {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view skip_blanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  return text.substr(i);
}

std::string_view trim_trailing_blanks(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && is_blank(text[n - 1])) --n;
  return text.substr(0, n);
}

std::string format_le(double value) {
  // NaN and infinity are handled first, so the exponent padding below only sees finite numbers.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%.6e", value);
  std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  std::size_t e = text.find('e');
  if (e == std::string::npos || e + 2 > text.size()) return text;
  // The exponent's digits start after "e" and its sign.
  std::size_t digits = text.size() - (e + 2);
  // The exponent is padded to three digits: snprintf gives "1.500000e+00" for 1.5, and this makes
  // it "1.500000e+000".
  if (digits < 3) text.insert(e + 2, 3 - digits, '0');
  return text;
}

// Reads an optional sign and the digits after it, stopping at the first other character; no digits
// give 0 and leading blanks are not skipped. The magnitude saturates at 2^31, so "-2147483648"
// stays exact while "99999999999" gives 2147483647.
std::int32_t c_decimal_prefix(std::string_view word) {
  std::size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  std::int64_t magnitude = 0;
  constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (word[i] - '0');
    if (magnitude > limit) magnitude = limit;
  }
  std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) {
    value = std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

namespace {

// Each reader consumes its field from the front of `in` only when it matches.
bool read_long(std::string_view& in, std::int32_t& out) {
  std::string_view s = skip_blanks(in);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::size_t digits_start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == digits_start) return false;
  std::int64_t value = 0;
  for (std::size_t k = digits_start; k < i; ++k) {
    value = value * 10 + (s[k] - '0');
    // Accumulation stops past 2^32 so the sum cannot overflow. Anything outside int32, such as
    // "3000000000", fails without consuming input.
    if (value > std::int64_t{1} << 32) return false;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  out = static_cast<std::int32_t>(value);
  in = s.substr(i);
  return true;
}

bool read_double(std::string_view& in, double& out) {
  std::string_view s = skip_blanks(in);
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // from_chars takes no sign of its own after ours.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) return false;
  double value = 0;
  auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), value);
  if (ec == std::errc::invalid_argument) return false;
  std::size_t used = static_cast<std::size_t>(end - s.data());
  // "5..6" is a range of two numbers, not "5." followed by ".6".
  if (used > i + 1 && s[used - 1] == '.' && used < s.size() && s[used] == '.') {
    auto second = std::from_chars(s.data() + i, s.data() + used - 1, value);
    used = static_cast<std::size_t>(second.ptr - s.data());
    ec = second.ec;
  }
  // Beyond the range of a double the number does not match, like any other misfit.
  if (ec != std::errc{}) return false;
  out = negative ? -value : value;
  in = s.substr(used);
  return true;
}

bool read_word(std::string_view& in, std::string& out) {
  std::string_view s = skip_blanks(in);
  std::size_t i = 0;
  while (i < s.size() && !is_blank(s[i])) ++i;
  if (i == 0) return false;
  out.assign(s.data(), i);
  in = s.substr(i);
  return true;
}

}  // namespace

int scan(std::string_view text, std::string_view pattern,
         std::initializer_list<scan_target> targets) {
  const scan_target* next = targets.begin();
  int stored = 0;
  std::string_view in = text;
  std::size_t p = 0;
  while (p < pattern.size()) {
    char c = pattern[p];
    if (is_blank(c)) {
      in = skip_blanks(in);
      ++p;
      continue;
    }
    if (c != '%') {
      // A literal that differs, or text that ran out, ends the scan with the count so far.
      if (in.empty() || in.front() != c) return stored;
      in.remove_prefix(1);
      ++p;
      continue;
    }
    std::string_view directive = pattern.substr(p);
    bool ok = false;
    assert(next != targets.end());
    // In builds without assertions, a directive with no target left ends the scan instead of
    // reading past the list.
    if (next == targets.end()) return stored;
    if (directive.starts_with("%ld") || directive.starts_with("%d")) {
      p += directive[1] == 'l' ? 3 : 2;
      // std::get throws bad_variant_access when the target's pointer type does not match the
      // directive.
      ok = read_long(in, *std::get<std::int32_t*>(*next));
    } else if (directive.starts_with("%le") || directive.starts_with("%lf")) {
      p += 3;
      ok = read_double(in, *std::get<double*>(*next));
    } else if (directive.starts_with("%s")) {
      p += 2;
      ok = read_word(in, *std::get<std::string*>(*next));
    } else {
      assert(!"unknown conversion");
      return stored;
    }
    if (!ok) return stored;
    ++next;
    ++stored;
  }
  return stored;
}

}  // namespace kn::inst
