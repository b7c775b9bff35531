/*
 * Carries out late-bound IDispatch calls and reports their failures. lookup turns a name into a
 * dispatch id, try_invoke reverses the arguments into DISPPARAMS, calls Invoke and fills a
 * call_outcome, and invoke and dispid_of throw a failed outcome through throw_failure. On each
 * failure describe_failure picks the code, source and description. It reads the EXCEPINFO first,
 * and otherwise thread error information set after a generation taken just before the call. Then
 * it clears that information.
 */
#include "platform/com/invoke.h"

#include <climits>
#include <string>
#include <vector>

#include "platform/automation/safearray.h"
#include "platform/automation/text.h"
#include "platform/com/error.h"

namespace kn {
namespace {
// Frees what Invoke put into an EXCEPINFO, whatever path the call takes.
struct exception_slot {
  // Value-initialized so the BSTR fields start null; the destructor frees them on every return,
  // filled or not.
  EXCEPINFO info{};
  ~exception_slot() {
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
  }
};

// The callee's account of a failure hr: the EXCEPINFO it filled for DISP_E_EXCEPTION, else the
// error information it set during the call (after `generation`).
void describe_failure(call_outcome& out, EXCEPINFO& ex, unsigned long long generation) {
  out.code = out.hr;
  if (out.hr == DISP_E_EXCEPTION) {
    // A callee may defer filling the EXCEPINFO, so the fill-in routine runs before scode, wCode
    // and the strings are read.
    if (ex.pfnDeferredFillIn) ex.pfnDeferredFillIn(&ex);
    // scode wins over wCode; when both are zero, code stays DISP_E_EXCEPTION.
    if (ex.scode != 0)
      out.code = ex.scode;
    else if (ex.wCode != 0)
      out.code = make_hresult(1, 10, ex.wCode);  // Basic's numbering of wCode errors
    out.source = to_utf8(ex.bstrSource);
    out.description = to_utf8(ex.bstrDescription);
  }
  // Only taken when the callee gave no text and the generation moved during the call, so
  // information left from an earlier call is not blamed on this one.
  if (out.source.empty() && out.description.empty() && error_info_generation() != generation) {
    error_details d = take_error_info(out.code);
    out.source = std::move(d.source);
    out.description = std::move(d.description);
  }
  clear_error_info();
}

[[noreturn]] void throw_failure(call_outcome& out) {
  throw hresult_error(out.code, std::move(out.description)).with_source(std::move(out.source));
}
}  // namespace

namespace {
// GetIDsOfNames for one name; a failure is left in `out`.
DISPID lookup(IDispatch* object, std::string_view name, call_outcome& out) {
  std::u16string wide = to_utf16(name);
  LPOLESTR names[] = {wide.data()};
  DISPID id = DISPID_UNKNOWN;
  const unsigned long long generation = error_info_generation();
  out.hr = object->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(out.hr)) {
    // GetIDsOfNames fills no EXCEPINFO; the empty slot is read only when hr is DISP_E_EXCEPTION.
    exception_slot none;
    describe_failure(out, none.info, generation);
  }
  return id;
}
}  // namespace

DISPID dispid_of(IDispatch* object, std::string_view name) {
  if (!object) throw hresult_error(E_POINTER, std::string());
  call_outcome out;
  DISPID id = lookup(object, name, out);
  if (FAILED(out.hr)) throw_failure(out);
  return id;
}

call_outcome try_invoke(IDispatch* object, member_ref member, WORD flags,
                        std::span<const VARIANT> args) {
  call_outcome out;
  if (!object) {
    out.hr = out.code = E_POINTER;
    return out;
  }
  // An empty name selects the numeric id; a failed lookup leaves its HRESULT in out and stops
  // before Invoke.
  const DISPID id = member.name.empty() ? member.id : lookup(object, member.name, out);
  if (FAILED(out.hr)) return out;
  // rgvarg holds the arguments last to first; a few go on the stack.
  constexpr std::size_t on_stack = 8;
  // Up to eight arguments need no heap; more go to large, which lives until Invoke returns.
  VARIANTARG small[on_stack];
  std::vector<VARIANTARG> large;
  VARIANTARG* reversed = small;
  if (args.size() > on_stack) {
    large.resize(args.size());
    reversed = large.data();
  }
  // Example: args {a, b, c} become {c, b, a}. The VARIANTs are copied bitwise, so ownership does
  // not move.
  for (std::size_t i = 0; i < args.size(); ++i) reversed[args.size() - 1 - i] = args[i];
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS params{args.empty() ? nullptr : reversed, nullptr, static_cast<UINT>(args.size()), 0};
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    // Because rgvarg runs last to first, the named DISPID_PROPERTYPUT argument is element 0, the
    // last declared one.
    params.rgdispidNamedArgs = &put_id;
    params.cNamedArgs = 1;
  }
  VARIANT raw;
  VariantInit(&raw);
  exception_slot ex;
  UINT bad = UINT_MAX;
  const unsigned long long generation = error_info_generation();
  out.hr = object->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, &params, &raw, &ex.info, &bad);
  // result owns whatever Invoke returned, so it is released on the failure return too.
  variant result = variant::attach(raw);
  if (FAILED(out.hr)) {
    // The callee counts arguments last to first.
    if (bad < args.size()) out.arg_err = static_cast<UINT>(args.size() - 1 - bad);
    describe_failure(out, ex.info, generation);
    return out;
  }
  if (result.vt & VT_BYREF)
    check(VariantCopyInd(&out.value, &result));
  else
    out.value = std::move(result);
  return out;
}

variant invoke(IDispatch* object, member_ref member, WORD flags, std::span<const VARIANT> args,
               UINT* arg_err) {
  call_outcome out = try_invoke(object, member, flags, args);
  // Set before any throw, so the caller sees the refused position even when invoke throws.
  if (arg_err) *arg_err = out.arg_err;
  if (FAILED(out.hr)) throw_failure(out);
  return std::move(out.value);
}

com_ptr<IDispatch> object_of(const VARIANT& result) {
  const VARIANT* v = &result;
  // Only one level of VT_BYREF | VT_VARIANT is followed.
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  if (v->vt == VT_DISPATCH && v->pdispVal) return com_ptr<IDispatch>::copy_from(v->pdispVal);
  if (v->vt == VT_UNKNOWN && v->punkVal) {
    com_ptr<IDispatch> d;
    if (SUCCEEDED(v->punkVal->QueryInterface(IDispatch::iid, d.put_void()))) return d;
  }
  throw hresult_error(DISP_E_TYPEMISMATCH, std::string());
}

com_ptr<IDispatch> query_dispatch(IUnknown* object, const IID& iid) noexcept {
  com_ptr<IDispatch> d;
  if (object && FAILED(object->QueryInterface(iid, d.put_void()))) d.reset();
  return d;
}

VARIANT lend_array(SAFEARRAY* a) noexcept {
  VARIANT v;
  VariantInit(&v);
  VARTYPE elem = VT_EMPTY;
  // If the element type cannot be read, elem stays VT_EMPTY and the type is plain VT_ARRAY.
  SafeArrayGetVartype(a, &elem);
  v.vt = static_cast<VARTYPE>(VT_ARRAY | elem);
  v.parray = a;
  return v;
}
}  // namespace kn
