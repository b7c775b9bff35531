/*
 * Serves late-bound calls from a table of member descriptions. The table finds a member by name or
 * by id and kind, and invoke sends the call to the member's invoker. The invoker uses
 * invoke_prologue to match each DISPPARAMS argument to a parameter and turn it into the native
 * value the member takes, through prepare_in or prepare_out, and uses invoke_epilogue to return
 * out values and the retval. Each parameter's conversion state lives in one arg_state, which
 * release_state always frees.
 */
#include "platform/com/dispatch.h"

#include <cstring>

#include "platform/automation/text.h"
#include "platform/com/error.h"

namespace kn {
namespace {
// Only ASCII letters are folded, so names match case-insensitively only in that range.
char16_t fold(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

bool same_name(std::string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(static_cast<unsigned char>(a[i])) != fold(b[i])) return false;
  return true;
}

bool is_missing(const VARIANT* v) {
  return v == nullptr || (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND);
}

void* value_of(VARIANT* v) {
  // Every union member starts at the same address, so this is the address of whichever value vt
  // names.
  return &v->llVal;
}

// Zero value of a type, as an [out] slot starts.
void zero(VARIANT& v, VARTYPE vt) {
  VariantInit(&v);
  v.vt = vt;
}

void release_temp(VARIANT& v) {
  if ((v.vt & VT_ARRAY) || v.vt == VT_ARRAY) {
    if (v.parray) SafeArrayDestroy(v.parray);
    VariantInit(&v);
    return;
  }
  // For an array, VariantClear is not used: the array is destroyed directly and the slot reset.
  VariantClear(&v);
}

// Moves a temporary out value into dst with its proper type.
void move_into(VARIANT* dst, VARIANT& temp, VARTYPE base) {
  // The types on both sides are known, so the struct is copied as is; resetting temp at the end
  // hands ownership to dst, and the later release_state frees nothing twice.
  if (base == VT_VARIANT) {
    *dst = temp;
  } else if (base == VT_ARRAY) {
    VARTYPE elem = VT_EMPTY;
    if (temp.parray && SUCCEEDED(SafeArrayGetVartype(temp.parray, &elem))) {
      dst->vt = static_cast<VARTYPE>(VT_ARRAY | elem);
      dst->parray = temp.parray;
    } else {
      // A null array reads as Empty to late-bound callers.
      VariantInit(dst);
    }
  } else {
    *dst = temp;
    // The temp slot may hold the value under a different vt, so the declared base type is written
    // over it.
    dst->vt = base;
  }
  VariantInit(&temp);
}
}  // namespace

namespace {
int kind_index(member_kind k) {
  switch (k) {
    case member_kind::method:
      return 0;
    case member_kind::propget:
      return 1;
    case member_kind::propput:
      return 2;
    default:
      // propputref, and any other kind, uses the fourth column.
      return 3;
  }
}
}  // namespace

dispatch_table::dispatch_table(std::vector<member_info> members)
    : members_(std::move(members)), fast_(fast_ids * 4, -1) {
  // Walking backwards leaves the first declared member in a slot when two share id and kind.
  for (std::size_t i = members_.size(); i-- > 0;) {
    // Example: id 0 as propget gives index 8 and slot 8*4+1 = 33; id -8 gives index 0; id 120
    // gives index 128 and is only found by search.
    long index = static_cast<long>(members_[i].id) - first_fast_id;
    if (index >= 0 && index < static_cast<long>(fast_ids))
      fast_[static_cast<std::size_t>(index) * 4 + kind_index(members_[i].kind)] =
          static_cast<std::int16_t>(i);
  }
}

dispatch_table::dispatch_table(std::vector<member_info> shared,
                               std::initializer_list<member_info> own)
    : dispatch_table([&] {
        shared.insert(shared.end(), own.begin(), own.end());
        return std::move(shared);
      }()) {}

int dispatch_table::slot(DISPID id, member_kind kind) const noexcept {
  long index = static_cast<long>(id) - first_fast_id;
  // Every member in this range was placed in fast_ by the constructor, so a -1 here means absent
  // and no search is needed.
  if (index >= 0 && index < static_cast<long>(fast_ids))
    return fast_[static_cast<std::size_t>(index) * 4 + kind_index(kind)];
  for (std::size_t i = 0; i < members_.size(); ++i)
    if (members_[i].id == id && members_[i].kind == kind) return static_cast<int>(i);
  return -1;
}

DISPID dispatch_table::id_of(std::u16string_view name) const noexcept {
  for (const auto& m : members_)
    if (same_name(m.name, name)) return m.id;
  return DISPID_UNKNOWN;
}

DISPID dispatch_table::id_of(std::string_view name) const noexcept {
  try {
    // If the conversion throws, the name is reported as unknown instead of the exception leaving a
    // noexcept function.
    return id_of(to_utf16(name));
  } catch (...) {
    return DISPID_UNKNOWN;
  }
}

const member_info* dispatch_table::find(DISPID id, member_kind kind) const noexcept {
  int i = slot(id, kind);
  return i < 0 ? nullptr : &members_[static_cast<std::size_t>(i)];
}

std::string_view dispatch_table::help(DISPID id) const noexcept {
  // The first declared member with this id, whatever its kind.
  for (const auto& m : members_)
    if (m.id == id) return m.help;
  return {};
}

HRESULT dispatch_table::get_ids_of_names(LPOLESTR* names, UINT count, DISPID* ids) const noexcept {
  if (!names || !ids) return E_POINTER;
  if (count == 0) return S_OK;
  // Every id starts unknown, so names that are not found keep DISPID_UNKNOWN while the ones that
  // are found still get their ids.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  std::u16string_view first = names[0] ? std::u16string_view(names[0]) : std::u16string_view();
  const member_info* member = nullptr;
  for (const auto& m : members_)
    if (same_name(m.name, first)) {
      member = &m;
      break;
    }
  if (!member) return DISP_E_UNKNOWNNAME;
  ids[0] = member->id;
  HRESULT hr = S_OK;
  // Further names are the member's parameters, numbered by position.
  for (UINT i = 1; i < count; ++i) {
    std::u16string_view n = names[i] ? std::u16string_view(names[i]) : std::u16string_view();
    for (std::size_t k = 0; k < member->params.size(); ++k)
      if (same_name(member->params[k].name, n)) ids[i] = static_cast<DISPID>(k);
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT dispatch_table::invoke(void* itf, DISPID id, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excep, UINT* arg_err) const noexcept {
  if (result) VariantInit(result);
  if (excep) std::memset(excep, 0, sizeof *excep);
  const member_info* m = nullptr;
  // A putref falls back to an ordinary put member when none is declared by reference.
  if (flags & DISPATCH_PROPERTYPUTREF) {
    m = find(id, member_kind::propputref);
    if (!m) m = find(id, member_kind::propput);
  } else if (flags & DISPATCH_PROPERTYPUT) {
    m = find(id, member_kind::propput);
  } else {
    // With both METHOD and PROPERTYGET set, a method wins over a property of the same id.
    if (flags & DISPATCH_METHOD) m = find(id, member_kind::method);
    if (!m && (flags & DISPATCH_PROPERTYGET)) m = find(id, member_kind::propget);
  }
  if (!m) return DISP_E_MEMBERNOTFOUND;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  if (params->cArgs > 0 && !params->rgvarg) return E_INVALIDARG;
  // Error information counts only when the member set it during this call.
  unsigned long long generation = error_info_generation();
  bool ran = true;
  const HRESULT hr = guard({}, [&] {
    call_result c = m->call(itf, *m, params, result, arg_err);
    ran = c.ran;
    return c.hr;
  });
  const call_result r{hr, ran};
  // Failures of the dispatcher itself (ran false), successes, and calls without excep return the
  // HRESULT unchanged; only a failure of the member becomes DISP_E_EXCEPTION.
  if (!r.ran || SUCCEEDED(r.hr) || !excep) return r.hr;
  error_details d;
  // A changed generation means the member set error information during this call; older
  // information on the thread is ignored.
  if (error_info_generation() != generation) d = take_error_info(r.hr);
  excep->scode = r.hr;
  // If a BSTR allocation throws, the EXCEPINFO keeps only scode.
  try {
    excep->bstrSource = bstr(d.source).detach();
    excep->bstrDescription = bstr(d.description).detach();
  } catch (...) {
  }
  return DISP_E_EXCEPTION;
}

HRESULT declared_default(const param_info& p, VARTYPE vt, VARIANT* out) {
  VariantInit(out);
  if (!p.default_value) return DISP_E_PARAMNOTFOUND;
  variant d(p.default_value);
  if (vt != VT_VARIANT) return VariantChangeType(out, &d, 0, vt);
  variant n;
  // Example: a default of "0" reaches a VARIANT parameter as VT_I4 0; text that does not convert
  // stays as the text.
  if (SUCCEEDED(VariantChangeType(&n, &d, 0, VT_I4))) d = std::move(n);
  d.detach(out);
  return S_OK;
}

namespace detail {
member_info make_member(DISPID id, const char* name, member_kind kind, const char* help,
                        std::vector<VARTYPE> types, std::initializer_list<param_decl> params,
                        invoker_fn call, bool hidden) {
  member_info m{id, name, kind, help ? help : "", {}, call, hidden};
  m.params.resize(types.size());
  auto decl = params.begin();
  for (std::size_t k = 0; k < types.size(); ++k) {
    param_info& p = m.params[k];
    p.vt = types[k];
    if (decl != params.end()) {
      p.name = decl->name ? decl->name : "";
      p.flags = decl->flags;
      p.default_value = decl->default_value;
      ++decl;
    } else {
      // An undeclared parameter is named by position: "arg0", "arg1".
      p.name = "arg" + std::to_string(k);
    }
    bool pointer = (p.vt & VT_BYREF) != 0;
    // Without declared direction a pointer parameter is [out] and any other is [in].
    if (!(p.flags & (pf_in | pf_out))) p.flags |= pointer ? pf_out : pf_in;
    if (p.default_value) p.flags |= pf_optional;
  }
  // A property's value comes back through its last pointer parameter.
  if (kind == member_kind::propget && !m.params.empty() && (m.params.back().vt & VT_BYREF))
    m.params.back().flags |= pf_out | pf_retval;
  return m;
}

void release_state(arg_state& s) noexcept {
  release_temp(s.temp);
  s.use_temp = false;
  if (s.queried) s.queried->Release();
  s.queried = nullptr;
}

HRESULT query_in(arg_state& s, const IID& iid, void** value) {
  // On entry *value points at the caller's interface pointer. Afterwards it points at s.queried,
  // which stays null for a null object, and release_state drops the reference the query added.
  IUnknown* given = *static_cast<IUnknown**>(*value);
  if (given) {
    HRESULT hr = given->QueryInterface(iid, reinterpret_cast<void**>(&s.queried));
    if (FAILED(hr)) return hr;
  }
  *value = &s.queried;
  return S_OK;
}

HRESULT prepare_in(arg_state& s, VARTYPE vt, void** value) {
  VARIANT* arg = s.arg;
  if (vt == VT_VARIANT) {
    // A VARIANT goes through untouched unless it is missing and a default is declared.
    if (arg && !(is_missing(arg) && s.info->default_value)) {
      *value = arg;  // exactly as passed
      return S_OK;
    }
    s.use_temp = true;
    if (s.info->default_value) {
      declared_default(*s.info, VT_VARIANT, &s.temp);
    } else {
      s.temp.vt = VT_ERROR;
      s.temp.scode = DISP_E_PARAMNOTFOUND;
    }
    *value = &s.temp;
    return S_OK;
  }
  if (is_missing(arg)) {
    s.use_temp = true;
    if (s.info->default_value) {
      HRESULT hr = declared_default(*s.info, vt, &s.temp);
      if (FAILED(hr)) return hr;
    } else {
      // A missing array has no default to coerce, so it starts Empty with a null parray.
      zero(s.temp, vt == VT_ARRAY ? VARTYPE{VT_EMPTY} : vt);
    }
    *value = value_of(&s.temp);
    return S_OK;
  }
  if (vt == VT_ARRAY) {
    VARIANT* v = arg;
    // An array may arrive wrapped in a by-reference VARIANT; the inner one is read.
    if (v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
    if (!(v->vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
    *value = (v->vt & VT_BYREF) ? static_cast<void*>(v->pparray) : value_of(v);
    return S_OK;
  }
  if (arg->vt == vt) {
    *value = value_of(arg);
    return S_OK;
  }
  s.use_temp = true;
  HRESULT hr = VariantChangeType(&s.temp, arg, 0, vt);
  // Overflow is kept so the caller can tell a value out of range from a wrong type; example:
  // VT_BSTR "12" for a VT_I4 parameter converts to 12 in temp.
  if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
  *value = value_of(&s.temp);
  return S_OK;
}

HRESULT prepare_out(arg_state& s, VARTYPE vt_byref, void** ptr) {
  VARTYPE base = static_cast<VARTYPE>(vt_byref & ~VT_BYREF);
  VARIANT* arg = s.arg;
  bool retval = (s.info->flags & pf_retval) != 0;
  // An [in] VARIANT* reaches the member as the caller passed it.
  if (base == VT_VARIANT && (s.info->flags & pf_in) && !(s.info->flags & pf_out) && arg) {
    *ptr = arg;
    return S_OK;
  }
  if (!retval && !is_missing(arg)) {
    if (base == VT_VARIANT) {
      if (arg->vt != (VT_BYREF | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
      *ptr = arg->pvarVal;
      return S_OK;
    }
    // An [in] array pointer reads the caller's array wherever the argument holds it: by value,
    // by reference, or inside a referenced VARIANT.
    if (base == VT_ARRAY && (s.info->flags & pf_in)) {
      VARIANT* v = arg->vt == (VT_BYREF | VT_VARIANT) ? arg->pvarVal : arg;
      if (v->vt & VT_ARRAY) {
        *ptr = (v->vt & VT_BYREF) ? static_cast<void*>(v->pparray) : static_cast<void*>(&v->parray);
        return S_OK;
      }
    }
    bool exact = base == VT_ARRAY ? (arg->vt & (VT_BYREF | VT_ARRAY)) == (VT_BYREF | VT_ARRAY)
                                  : arg->vt == vt_byref;
    // An exact by-reference match lets the member write straight into the caller's storage, so
    // finish_out has nothing to copy.
    if (exact) {
      *ptr = arg->byref;
      return S_OK;
    }
    // Only a by-reference VARIANT can take a value of another type, through the temp slot.
    if (arg->vt != (VT_BYREF | VT_VARIANT)) return DISP_E_TYPEMISMATCH;
  }
  // Our own slot: for a missing argument, a return value, or a caller's VARIANT to fill.
  s.use_temp = true;
  if (base == VT_VARIANT) {
    VariantInit(&s.temp);
    if ((s.info->flags & pf_in) && arg && arg->vt == (VT_BYREF | VT_VARIANT))
      VariantCopy(&s.temp, arg->pvarVal);
    *ptr = &s.temp;
    return S_OK;
  }
  zero(s.temp, base == VT_ARRAY ? VARTYPE{VT_EMPTY} : base);
  // For [in, out], the caller's current value is coerced in first; example: a referenced VARIANT
  // holding VT_I2 5 gives a LONG* parameter 5, and finish_out writes it back as VT_I4.
  if ((s.info->flags & pf_in) && base != VT_ARRAY && arg && arg->vt == (VT_BYREF | VT_VARIANT) &&
      arg->pvarVal->vt != VT_EMPTY) {
    HRESULT hr = VariantChangeType(&s.temp, arg->pvarVal, 0, base);
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  }
  *ptr = value_of(&s.temp);
  return S_OK;
}

void finish_out(arg_state& s, VARTYPE vt_byref) {
  // Only a value held in temp for a caller's by-reference VARIANT needs copying back.
  if (!s.use_temp || !s.arg || s.arg->vt != (VT_BYREF | VT_VARIANT)) return;
  if (!(s.info->flags & pf_out)) return;  // an [in] pointer writes nothing back
  VARIANT* dst = s.arg->pvarVal;
  VariantClear(dst);
  move_into(dst, s.temp, static_cast<VARTYPE>(vt_byref & ~VT_BYREF));
  s.use_temp = false;
}

call_result invoke_prologue(const member_info& m, DISPPARAMS* params, UINT* arg_err,
                            arg_state* states, void** values) {
  const std::size_t n = m.params.size();
  // Every slot is released by the caller, including after an early failure.
  for (std::size_t k = 0; k < n; ++k) VariantInit(&states[k].temp);

  bool put = m.kind == member_kind::propput || m.kind == member_kind::propputref;
  UINT named = params->cNamedArgs;
  if (put) {
    // A put takes only its value, named DISPID_PROPERTYPUT; any other named argument is refused.
    if (named > 1 || (named == 1 && params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))
      return {DISP_E_NONAMEDARGS, false};
    if (params->cArgs == 0) return {DISP_E_BADPARAMCOUNT, false};
  } else if (named > 0) {
    return {DISP_E_NONAMEDARGS, false};
  }
  std::size_t retvals = (n > 0 && (m.params.back().flags & pf_retval)) ? 1 : 0;
  // The retval and a put's value are not positional, so they do not count toward the limit.
  std::size_t positional_params = n - retvals - (put ? 1 : 0);
  // A put was checked above to have at least one argument, so this cannot underflow.
  std::size_t positional_args = params->cArgs - (put ? 1 : 0);
  if (positional_args > positional_params) return {DISP_E_BADPARAMCOUNT, false};

  for (std::size_t k = 0; k < n; ++k) {
    arg_state& s = states[k];
    s.info = &m.params[k];
    std::size_t index = 0;  // position in rgvarg
    // A put's value is rgvarg[0] and goes to the last parameter before any retval.
    if (put && k == n - 1 - retvals) {
      s.arg = &params->rgvarg[0];
    } else if (!(s.info->flags & pf_retval) && k < positional_args) {
      // Arguments are stored last-first: with cArgs 3, parameter 0 reads rgvarg[2].
      index = params->cArgs - 1 - k;
      s.arg = &params->rgvarg[index];
    }
    if (!s.arg && !(s.info->flags & (pf_optional | pf_retval)))
      return {DISP_E_BADPARAMCOUNT, false};
    VARTYPE vt = s.info->vt;
    HRESULT hr = (vt & VT_BYREF) ? prepare_out(s, vt, &values[k]) : prepare_in(s, vt, &values[k]);
    if (FAILED(hr)) {
      // arg_err reports the rgvarg position, which is 0 for a put's value or a missing argument.
      if (arg_err) *arg_err = static_cast<UINT>(index);
      return {hr, false};
    }
  }
  return {S_OK, true};
}

call_result invoke_epilogue(const member_info& m, HRESULT hr, arg_state* states, VARIANT* result) {
  for (std::size_t k = 0; k < m.params.size(); ++k) {
    arg_state& s = states[k];
    VARTYPE vt = m.params[k].vt;
    if (m.params[k].flags & pf_retval) {
      // The retval reaches result only on success; on failure its temp is just freed below.
      if (SUCCEEDED(hr) && result) move_into(result, s.temp, static_cast<VARTYPE>(vt & ~VT_BYREF));
    } else if (vt & VT_BYREF) {
      // Out values are handed back even on failure: a failing command keeps the lines it got.
      finish_out(s, vt);
    }
    release_state(s);
  }
  return {hr, true};
}
}  // namespace detail
}  // namespace kn
