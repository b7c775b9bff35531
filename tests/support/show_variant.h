// A variant as a short text for test expectations: "R8 1.5", "BSTR x", "BOOL true",
// "ERROR 0x800A07FA", "I4 3", "empty", "DISPATCH"; other types as "vt N".
#pragma once

#include <cstdio>
#include <string>

#include "platform/automation/text.h"
#include "platform/automation/variant.h"

namespace kn::test {

inline std::string show_variant(const VARIANT& v) {
  char buf[64];
  switch (v.vt) {
    case VT_EMPTY:
      return "empty";
    case VT_I2:
      return "I2 " + std::to_string(v.iVal);
    case VT_I4:
      return "I4 " + std::to_string(v.lVal);
    case VT_R4:
      std::snprintf(buf, sizeof buf, "R4 %.9g", v.fltVal);
      return buf;
    case VT_R8:
      std::snprintf(buf, sizeof buf, "R8 %.17g", v.dblVal);
      return buf;
    case VT_BSTR:
      return "BSTR " + to_utf8(v.bstrVal);
    case VT_BOOL:
      return v.boolVal ? "BOOL true" : "BOOL false";
    case VT_ERROR:
      std::snprintf(buf, sizeof buf, "ERROR 0x%08X", static_cast<unsigned>(v.scode));
      return buf;
    case VT_DISPATCH:
      return "DISPATCH";
    default:
      return "vt " + std::to_string(v.vt);
  }
}

}  // namespace kn::test
