/*
 * Calls IDispatch members late-bound and builds the VARIANT arguments for them. late_call copies
 * the arguments into reversed order, names the value for property puts, and turns each failure
 * into hresult_error, with the exception's description when there is one. object_of and
 * query_dispatch turn a call's result or an object into an IDispatch pointer. The *_arg helpers
 * store the caller's value or pointer as is, so a string or array passed in must outlive the call.
 */
#include "Controls/KNTransferTypeProject/late_bound.h"

#include <cstring>
#include <string>

#include "platform/automation/safearray.h"
#include "platform/automation/text.h"
#include "platform/com/error.h"

namespace kn::transfer {
namespace {
// Frees what Invoke put into an EXCEPINFO on every path.
struct exception_slot {
  // Zero-initialized so fields Invoke never filled are null, which SysFreeString ignores.
  EXCEPINFO info{};
  ~exception_slot() {
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
  }
};
}  // namespace

variant late_call(IDispatch* object, DISPID id, WORD flags, std::initializer_list<VARIANT> args) {
  // A null object throws E_POINTER with no message.
  if (!object) throw hresult_error(E_POINTER, std::string());
  // rgvarg holds the arguments last to first.
  constexpr std::size_t max_args = 8;
  // More than eight arguments throws DISP_E_BADPARAMCOUNT before anything is invoked.
  if (args.size() > max_args) throw hresult_error(DISP_E_BADPARAMCOUNT, std::string());
  VARIANTARG reversed[max_args];
  std::size_t n = 0;
  // Arguments (a, b, c) land as [c, b, a]; the VARIANTs are shallow copies and are never cleared
  // here.
  for (auto it = args.end(); it != args.begin();) reversed[n++] = *--it;
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS params{n ? reversed : nullptr, nullptr, static_cast<UINT>(n), 0};
  // Property puts need the one named argument DISPID_PROPERTYPUT, which names the last argument
  // given, now at reversed[0].
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    params.rgdispidNamedArgs = &put_id;
    params.cNamedArgs = 1;
  }
  variant result;
  exception_slot ex;
  UINT arg_err = 0;
  HRESULT hr = object->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, &ex.info,
                              &arg_err);
  if (SUCCEEDED(hr)) return result;
  if (hr == DISP_E_EXCEPTION) {
    // Deferred fill-in runs first so scode and the description are present when read.
    if (ex.info.pfnDeferredFillIn) ex.info.pfnDeferredFillIn(&ex.info);
    // A zero scode would read as success, so E_FAIL is thrown in its place.
    HRESULT code = ex.info.scode ? ex.info.scode : E_FAIL;
    throw hresult_error(code, to_utf8(ex.info.bstrDescription));
  }
  throw hresult_error(hr, std::string());
}

com_ptr<IDispatch> object_of(const VARIANT& result) {
  const VARIANT* v = &result;
  // One level of by-reference variant is unwrapped.
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  if (v->vt == VT_DISPATCH && v->pdispVal) return com_ptr<IDispatch>::copy_from(v->pdispVal);
  if (v->vt == VT_UNKNOWN && v->punkVal) {
    com_ptr<IDispatch> d;
    // An IUnknown result is queried for IDispatch; if that fails, the type mismatch below is
    // thrown.
    if (SUCCEEDED(v->punkVal->QueryInterface(IDispatch::iid, d.put_void()))) return d;
  }
  throw hresult_error(DISP_E_TYPEMISMATCH, std::string());
}

com_ptr<IDispatch> query_dispatch(IUnknown* object, const IID& iid) noexcept {
  com_ptr<IDispatch> d;
  // Null object or a failed query both give an empty pointer; nothing throws.
  if (object && FAILED(object->QueryInterface(iid, d.put_void()))) d.reset();
  return d;
}

VARIANT missing_arg() noexcept {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}
VARIANT i4_arg(LONG x) noexcept {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = x;
  return v;
}
VARIANT i2_arg(SHORT x) noexcept {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = x;
  return v;
}
VARIANT bool_arg(bool x) noexcept {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
VARIANT bstr_arg(BSTR x) noexcept {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = x;
  return v;
}
VARIANT array_arg(SAFEARRAY* a) noexcept {
  VARIANT v;
  VariantInit(&v);
  VARTYPE elem = VT_EMPTY;
  // If the element type can't be read, elem stays VT_EMPTY.
  SafeArrayGetVartype(a, &elem);
  v.vt = static_cast<VARTYPE>(VT_ARRAY | elem);
  v.parray = a;
  return v;
}
}  // namespace kn::transfer
