/*
 * Looks up the standard message text for an HRESULT in a constant table of (code, text) rows,
 * using a binary search. The rows must stay in ascending order of the unsigned 32-bit code. A
 * compile-time check rejects any edit that breaks that order, because lower_bound would then miss
 * rows without any sign of failure.
 */
#include "platform/automation/hresult.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kn {
namespace {
// One table row. The text points at a string literal, so a row owns nothing and the whole table
// can be constexpr.
struct message_row {
  std::uint32_t code;
  const char* text;
};

// Sorted by code. The interface facility's connection and self-registration codes
// (0x80040200...) have no entry: the platform's table has no text for them, which is what lets
// an error display fall back to "IDispatch error #n".
constexpr std::array<message_row, 44> kMessages{{
    {0x00000000, "The operation completed successfully.\r\n"},
    {0x00000001, "Incorrect function.\r\n"},
    {0x80004001, "Not implemented\r\n"},
    {0x80004002, "No such interface supported\r\n"},
    {0x80004003, "Invalid pointer\r\n"},
    {0x80004004, "Operation aborted\r\n"},
    {0x80004005, "Unspecified error\r\n"},
    {0x8000FFFF, "Catastrophic failure\r\n"},
    {0x80020001, "Unknown interface.\r\n"},
    {0x80020003, "Member not found.\r\n"},
    {0x80020004, "Parameter not found.\r\n"},
    {0x80020005, "Type mismatch.\r\n"},
    {0x80020006, "Unknown name.\r\n"},
    {0x80020007, "No named arguments.\r\n"},
    {0x80020008, "Bad variable type.\r\n"},
    {0x80020009, "Exception occurred.\r\n"},
    {0x8002000A, "Out of present range.\r\n"},
    {0x8002000B, "Invalid index.\r\n"},
    {0x8002000D, "Memory is locked.\r\n"},
    {0x8002000E, "Invalid number of parameters.\r\n"},
    {0x8002000F, "Parameter not optional.\r\n"},
    {0x8002802B, "Element not found.\r\n"},
    {0x80030001, "Unable to perform requested operation.\r\n"},
    {0x80030009, "Invalid pointer error.\r\n"},
    {0x8003001D, "A disk error occurred during a write operation.\r\n"},
    {0x8003001E, "A disk error occurred during a read operation.\r\n"},
    {0x80030057, "Invalid parameter error.\r\n"},
    {0x80030070, "There is insufficient disk space to complete operation.\r\n"},
    {0x80040110, "Class does not support aggregation (or class object is remote)\r\n"},
    {0x80040111, "ClassFactory cannot supply requested class\r\n"},
    {0x80040150, "Could not read key from registry\r\n"},
    {0x80040151, "Could not write key to registry\r\n"},
    {0x80040154, "Class not registered\r\n"},
    {0x80040155, "Interface not registered\r\n"},
    {0x800401F3, "Invalid class string\r\n"},
    {0x800401F8, "DLL for class not found\r\n"},
    {0x800401F9, "Error in the DLL\r\n"},
    {0x80070002, "The system cannot find the file specified.\r\n"},
    {0x80070003, "The system cannot find the path specified.\r\n"},
    {0x80070005, "Access is denied.\r\n"},
    {0x80070006, "The handle is invalid.\r\n"},
    {0x80070008, "Not enough memory resources are available to process this command.\r\n"},
    {0x8007000E, "Not enough memory resources are available to complete this operation.\r\n"},
    {0x80070057, "The parameter is incorrect.\r\n"},
}};

// The order must be strictly increasing, so this also rejects a duplicate code; with two rows for
// one code, which text is found would depend on where the search lands.
constexpr bool sorted() {
  for (std::size_t i = 1; i < kMessages.size(); ++i)
    if (kMessages[i - 1].code >= kMessages[i].code) return false;
  return true;
}
static_assert(sorted(), "message table must stay sorted for the binary search");
}  // namespace

std::string hresult_message(HRESULT hr) {
  // Comparing as unsigned puts failure codes (top bit set) after success codes, the same order the
  // table uses; a signed compare would put 0x80004001 before 0x00000000.
  const auto code = static_cast<std::uint32_t>(hr);
  // Finds the first row whose code is not less than the one asked for. For 0x80020002, which is
  // absent, this lands on 0x80020003.
  auto it = std::lower_bound(kMessages.begin(), kMessages.end(), code,
                             [](const message_row& r, std::uint32_t c) { return r.code < c; });
  // The equality test turns that near miss, or a code past the last row, into an empty string,
  // which callers test for.
  if (it == kMessages.end() || it->code != code) return {};
  // Copies the literal, trailing carriage return and line feed included, into a new string the
  // caller owns.
  return it->text;
}
}  // namespace kn
