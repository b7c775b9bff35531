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
  EXCEPINFO info{};
  ~exception_slot() {
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
  }
};

[[noreturn]] void throw_callee_error(HRESULT hr, EXCEPINFO& ex, unsigned long long generation) {
  HRESULT code = hr;
  std::string source, description;
  if (hr == DISP_E_EXCEPTION) {
    if (ex.pfnDeferredFillIn) ex.pfnDeferredFillIn(&ex);
    if (ex.scode != 0)
      code = ex.scode;
    else if (ex.wCode != 0)
      code = make_hresult(1, 10, ex.wCode);  // Basic's numbering of wCode errors
    source = to_utf8(ex.bstrSource);
    description = to_utf8(ex.bstrDescription);
  }
  if (source.empty() && description.empty() && error_info_generation() != generation) {
    error_details d = take_error_info(code);
    source = std::move(d.source);
    description = std::move(d.description);
  }
  clear_error_info();
  throw hresult_error(code, std::move(description)).with_source(std::move(source));
}
}  // namespace

DISPID dispid_of(IDispatch* object, std::string_view name) {
  if (!object) throw hresult_error(E_POINTER, std::string());
  std::u16string wide = to_utf16(name);
  LPOLESTR names[] = {wide.data()};
  DISPID id = DISPID_UNKNOWN;
  const unsigned long long generation = error_info_generation();
  HRESULT hr = object->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) {
    exception_slot none;
    throw_callee_error(hr, none.info, generation);
  }
  return id;
}

variant invoke(IDispatch* object, member_ref member, WORD flags, std::span<const VARIANT> args,
               UINT* arg_err) {
  if (arg_err) *arg_err = UINT_MAX;
  if (!object) throw hresult_error(E_POINTER, std::string());
  const DISPID id = member.name.empty() ? member.id : dispid_of(object, member.name);
  // rgvarg holds the arguments last to first; a few go on the stack.
  constexpr std::size_t on_stack = 8;
  VARIANTARG small[on_stack];
  std::vector<VARIANTARG> large;
  VARIANTARG* reversed = small;
  if (args.size() > on_stack) {
    large.resize(args.size());
    reversed = large.data();
  }
  for (std::size_t i = 0; i < args.size(); ++i) reversed[args.size() - 1 - i] = args[i];
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS params{args.empty() ? nullptr : reversed, nullptr, static_cast<UINT>(args.size()), 0};
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    params.rgdispidNamedArgs = &put_id;
    params.cNamedArgs = 1;
  }
  VARIANT raw;
  VariantInit(&raw);
  exception_slot ex;
  UINT bad = UINT_MAX;
  const unsigned long long generation = error_info_generation();
  HRESULT hr =
      object->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, &params, &raw, &ex.info, &bad);
  variant result = variant::attach(raw);
  if (FAILED(hr)) {
    // The callee counts arguments last to first.
    if (arg_err && bad < args.size()) *arg_err = static_cast<UINT>(args.size() - 1 - bad);
    throw_callee_error(hr, ex.info, generation);
  }
  if (result.vt & VT_BYREF) {
    variant value;
    check(VariantCopyInd(&value, &result));
    return value;
  }
  return result;
}

com_ptr<IDispatch> object_of(const VARIANT& result) {
  const VARIANT* v = &result;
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
  SafeArrayGetVartype(a, &elem);
  v.vt = static_cast<VARTYPE>(VT_ARRAY | elem);
  v.parray = a;
  return v;
}
}  // namespace kn
