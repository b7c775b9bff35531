/*
 * Judges argument VARIANTs after unwrapping one VT_BYREF | VT_VARIANT level, so a by-reference
 * argument counts as the value it points at.
 */
#include "Controls/KNTransferTypeProject/transfer_values.h"

#include "platform/automation/hresult.h"
#include "platform/automation/safearray.h"

namespace kn::transfer {
flag_arg read_flag(const VARIANT& v) noexcept {
  const VARIANT* p = value_of_arg(&v);
  if (!p) return flag_arg::invalid;
  switch (p->vt) {
    // Any VT_ERROR counts as omitted, whatever its code.
    case VT_ERROR:
      return flag_arg::omitted;
    case VT_BOOL:
      return p->boolVal ? flag_arg::on : flag_arg::off;
    case VT_BYREF | VT_BOOL:
      if (!p->pboolVal) return flag_arg::invalid;
      return *p->pboolVal ? flag_arg::on : flag_arg::off;
    default:
      return flag_arg::invalid;
  }
}

const VARIANT* value_of_arg(const VARIANT* v) noexcept {
  if (v && v->vt == (VT_BYREF | VT_VARIANT)) return v->pvarVal;
  return v;
}

std::optional<std::int64_t> value_count(const VARIANT& v) noexcept {
  const VARIANT* p = value_of_arg(&v);
  if (!p) return std::nullopt;
  if (!(p->vt & VT_ARRAY)) return 1;
  // A by-reference array is read through its pointer; a null one makes SafeArrayGetUBound fail and
  // yields nothing.
  SAFEARRAY* a = (p->vt & VT_BYREF) ? (p->pparray ? *p->pparray : nullptr) : p->parray;
  LONG lower = 0, upper = 0;
  if (FAILED(SafeArrayGetUBound(a, 1, &upper)) || FAILED(SafeArrayGetLBound(a, 1, &lower)))
    return std::nullopt;
  // Example: bounds 1..10 give 10; the 64-bit sum cannot wrap.
  return std::int64_t{upper} - lower + 1;
}
}  // namespace kn::transfer
