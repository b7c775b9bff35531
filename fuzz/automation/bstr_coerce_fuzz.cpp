// Text coercion: a BSTR read as every type automation converts text to.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/automation/hresult.h"
#include "platform/automation/text.h"
#include "platform/automation/variant.h"

namespace {
constexpr VARTYPE kTargets[] = {VT_I1,  VT_I2,   VT_I4,   VT_I8,      VT_UI1,   VT_UI2,
                                VT_UI4, VT_UI8,  VT_INT,  VT_UINT,    VT_R4,    VT_R8,
                                VT_CY,  VT_DATE, VT_BOOL, VT_DECIMAL, VT_EMPTY, VT_NULL};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const VARTYPE target = kTargets[data[0] % std::size(kTargets)];
  const bool utf16 = data[0] & 0x80;
  ++data, --size;
  std::u16string text;
  if (utf16) {
    text.resize(size / 2);
    if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
  } else {
    text = kn::to_utf16(std::string_view(reinterpret_cast<const char*>(data), size));
    if (kn::to_utf16(kn::to_utf8(text)) != text) std::abort();  // U+FFFD survives the trip
  }
  kn::variant v{std::u16string_view(text)};
  kn::variant out;
  HRESULT hr = VariantChangeType(&out, &v, 0, target);
  if (hr != S_OK && hr != DISP_E_TYPEMISMATCH && hr != DISP_E_OVERFLOW) std::abort();
  if (SUCCEEDED(hr)) {
    if (out.vt != target) std::abort();
    // A converted value reads back from its own text as the same value.
    kn::variant back;
    if (target != VT_EMPTY && target != VT_NULL &&
        SUCCEEDED(VariantChangeType(&back, &out, 0, VT_BSTR))) {
      kn::variant again;
      if (FAILED(VariantChangeType(&again, &back, 0, target))) std::abort();
      if (target == VT_R8 && again.dblVal != out.dblVal && out.dblVal == out.dblVal) std::abort();
      if (target == VT_I8 && again.llVal != out.llVal) std::abort();
      if (target == VT_CY && again.cyVal.int64 != out.cyVal.int64) std::abort();
      // Dates print to the second; a negative date counts its time forward from its midnight.
      auto moment = [](DATE d) { return d >= 0 ? d : 2 * std::trunc(d) - d; };
      if (target == VT_DATE && std::fabs(moment(again.date) - moment(out.date)) > 0.6 / 86400)
        std::abort();
      if (target == VT_DECIMAL && kn::decimal_text(again.decVal) != kn::decimal_text(out.decVal))
        std::abort();
    }
  }
  return 0;
}
