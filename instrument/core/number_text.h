// Numbers in and out of the instrument's text: "%le" writing with the exponent width the
// instrument expects, and a C-style line scanner that cannot overrun.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace kn::inst {

// Space, tab, line feed, vertical tab, form feed, carriage return.
bool is_blank(char c);
std::string_view skip_blanks(std::string_view text);
std::string_view trim_trailing_blanks(std::string_view text);

// One digit, the point, six decimals, "e", the exponent's sign and at least three exponent
// digits (1.500000e-006, 0.000000e+000), whatever the C library prints. Infinities and NaNs
// come out as "inf", "-inf" and "nan".
std::string format_le(double value);

// A word converted with the C rules for a decimal integer: optional sign, the leading digits,
// 0 when there are none. Values beyond 32 bits saturate.
std::int32_t c_decimal_prefix(std::string_view word);

using scan_target = std::variant<std::int32_t*, double*, std::string*>;

// Matches `text` against a scanf-like `pattern` and returns how many conversions were stored.
// A blank in the pattern matches any run of blanks, also an empty one; other pattern characters
// must match exactly. Conversions skip leading blanks: "%ld"/"%d" read a signed decimal integer
// into an int32_t (a value beyond 32 bits does not match), "%le"/"%lf" a double in plain or
// exponent notation (beyond the range of a double it does not match), "%s" a word up to the
// next blank. The targets are taken in order, one per
// conversion, and must have the conversion's type. Scanning stops at the first mismatch; the
// targets after it keep their contents.
int scan(std::string_view text, std::string_view pattern,
         std::initializer_list<scan_target> targets);

}  // namespace kn::inst
