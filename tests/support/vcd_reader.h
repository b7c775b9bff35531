// A small reader of value change dumps for the tests: the header's timescale, comments and
// variables, and each variable's changes in time order. Not a full IEEE 1364 reader: enough to
// check what the VCD writer puts out, strict about what it does read.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kn::test {

struct vcd_variable {
  std::string type;  // "wire", "real", ...
  int width = 0;
  std::string code;
  std::string reference;
  // (time, value) in time order; a value is the scalar or binary digits ("1", "0101", "x"), or
  // the text of a real.
  std::vector<std::pair<std::int64_t, std::string>> changes;
};

struct vcd_dump {
  std::string timescale;  // "1 ns"
  std::vector<std::string> comments;
  std::vector<vcd_variable> variables;

  // The value of variable k at time t: its last change at or before t; empty before its first.
  std::string value_at(std::size_t k, std::int64_t t) const;
  // The variable of that reference; throws std::out_of_range.
  const vcd_variable& variable(std::string_view reference) const;
};

// Binary digits as a number (x and z as 0).
std::uint64_t vcd_bits(std::string_view digits);

// Throws std::runtime_error naming what is malformed: a missing $end, an unknown identifier code,
// a time that goes backwards, a value before the first time, a width that is no number, ...
vcd_dump read_vcd(std::string_view text);

}  // namespace kn::test
