// Stored states of the grid view, written out byte by byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/types.h"

namespace kn::test {
inline std::vector<BYTE> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Bytes written as a literal, zero bytes included.
template <std::size_t N>
std::string lit(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// The stored state of two handles A at A1 and B at B1, the current worksheet, next column 2,
// default row 1, and the default extent.
inline const std::string grid_two_handles =
    lit("\x03\x00\x01\x00\x00\x00"  // version VT_I4 1
        "\x03\x00\x02\x00\x00\x00"  // 2 pairs
        "\x04\x00\x00\x00"
        "A\x00\x00\x00"  // "A"
        "\x06\x00\x00\x00"
        "A\x00"
        "1\x00\x00\x00"  // "A1"
        "\x04\x00\x00\x00"
        "B\x00\x00\x00"  // "B"
        "\x06\x00\x00\x00"
        "B\x00"
        "1\x00\x00\x00"  // "B1"
        "\x10\x00\x00\x00"
        "C\x00u\x00r\x00r\x00"
        "e\x00n\x00t\x00\x00\x00"
        "\x03\x00\x02\x00\x00\x00"  // next column 2
        "\x03\x00\x01\x00\x00\x00"  // default row 1
        "\x00\x03\x00\x00"          // extent block version
        "\xDC\x29\x00\x00"          // 10716
        "\x52\x19\x00\x00");        // 6482

// One handle x without a cell, the new worksheet, next column 1, default row 1.
inline const std::string grid_one_handle_without_cell =
    lit("\x03\x00\x01\x00\x00\x00"
        "\x03\x00\x01\x00\x00\x00"
        "\x04\x00\x00\x00x\x00\x00\x00"  // "x"
        "\x00\x00\x00\x00"               // null cell
        "\x08\x00\x00\x00N\x00"
        "e\x00w\x00\x00\x00"  // "New"
        "\x03\x00\x01\x00\x00\x00"
        "\x03\x00\x01\x00\x00\x00"
        "\x00\x03\x00\x00\xDC\x29\x00\x00\x52\x19\x00\x00");
}  // namespace kn::test
