// Late-bound calls by dispatch identifier on objects this module does not know (the host's
// document model).
#pragma once

#include <initializer_list>

#include "platform/automation/variant.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"

namespace kn::transfer {
// Invokes member `id` of `object` with `args` in declaration order (for a property put, the new
// value last) and returns its result. The arguments are lent to the callee, not copied. Throws
// hresult_error with a description (empty when there is none): a failure the object raised
// carries its own code and description, any other failure of the call its HRESULT.
variant late_call(IDispatch* object, DISPID id, WORD flags,
                  std::initializer_list<VARIANT> args = {});

inline variant late_get(IDispatch* object, DISPID id, std::initializer_list<VARIANT> args = {}) {
  return late_call(object, id, DISPATCH_PROPERTYGET, args);
}
inline void late_put(IDispatch* object, DISPID id, std::initializer_list<VARIANT> args) {
  late_call(object, id, DISPATCH_PROPERTYPUT, args);
}

// The object a result holds (VT_DISPATCH, or VT_UNKNOWN queried for IDispatch); throws
// hresult_error(DISP_E_TYPEMISMATCH) for anything else, a null object included.
com_ptr<IDispatch> object_of(const VARIANT& result);
// The object queried for the interface `iid`, as an IDispatch; null when it does not answer.
com_ptr<IDispatch> query_dispatch(IUnknown* object, const IID& iid) noexcept;

// Arguments as the spreadsheet's members take them.
VARIANT missing_arg() noexcept;  // VT_ERROR DISP_E_PARAMNOTFOUND
VARIANT i4_arg(LONG v) noexcept;
VARIANT i2_arg(SHORT v) noexcept;
VARIANT bool_arg(bool v) noexcept;
VARIANT bstr_arg(BSTR v) noexcept;         // lends v
VARIANT array_arg(SAFEARRAY* a) noexcept;  // lends a; VT_ARRAY | its element type
}  // namespace kn::transfer
