// The spreadsheet's error: a result code for the automation layer and the text the spreadsheet
// shows for it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/automation/hresult_error.h"

namespace kn::spreadsheet {

// Result codes, as the automation layer reports them (the values are HRESULTs).
namespace error_code {
// The spreadsheet's own failure of a member ("Method 'Range' of object '_Worksheet' failed").
inline constexpr std::int32_t application = static_cast<std::int32_t>(0x800A03EC);
// An index or name that names no sheet.
inline constexpr std::int32_t bad_index = static_cast<std::int32_t>(0x8002000B);
// An object whose workbook or sheet is gone.
inline constexpr std::int32_t disconnected = static_cast<std::int32_t>(0x80010108);
// An argument the member cannot take at all.
inline constexpr std::int32_t invalid_argument = static_cast<std::int32_t>(0x80070057);
}  // namespace error_code

// Reported by the automation layer's boundary with its code and description.
class sheet_error : public hresult_error {
 public:
  sheet_error(std::int32_t code, std::string description)
      : hresult_error(code, std::move(description)) {}
};

}  // namespace kn::spreadsheet
