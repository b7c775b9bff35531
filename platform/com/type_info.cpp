/*
 * Serves ITypeInfo from a dispatch_table and reads any ITypeInfo back into plain described_type
 * values. type_info keeps a reference to the table and looks members up by index or by id on each
 * call. describe builds a heap FUNCDESC in which the [retval] becomes the result type and the
 * other parameters fill lprgelemdescParam. release_func frees what describe allocates.
 * describe_type drives the interface in order: the name through MEMBERID_NIL, the function count
 * through GetTypeAttr, then each function's descriptor, names and help string.
 */
#include "platform/com/type_info.h"

#include <memory>
#include <string>

#include "platform/automation/bstr.h"
#include "platform/automation/hresult_error.h"
#include "platform/automation/text.h"
#include "platform/com/error.h"
#include "platform/com/implements.h"

namespace kn {
namespace {

// member_kind::method, and any value outside the listed cases, map to INVOKE_FUNC.
INVOKEKIND invoke_kind(member_kind k) {
  switch (k) {
    case member_kind::propget:
      return INVOKE_PROPERTYGET;
    case member_kind::propput:
      return INVOKE_PROPERTYPUT;
    case member_kind::propputref:
      return INVOKE_PROPERTYPUTREF;
    case member_kind::method:
      break;
  }
  return INVOKE_FUNC;
}

bool is_retval(const param_info& p) {
  return (p.flags & pf_retval) != 0;
}

// The parameters a caller passes: all but the [retval].
std::size_t passed_params(const member_info& m) {
  std::size_t n = 0;
  for (const param_info& p : m.params) n += !is_retval(p);
  return n;
}

// pf_retval has no flag here; PARAMFLAG_FHASDEFAULT is added by describe only when a default
// converts.
USHORT param_flags(const param_info& p) {
  USHORT f = PARAMFLAG_NONE;
  if (p.flags & pf_in) f |= PARAMFLAG_FIN;
  if (p.flags & pf_out) f |= PARAMFLAG_FOUT;
  if (p.flags & pf_optional) f |= PARAMFLAG_FOPT;
  return f;
}

// Safe on a partly built descriptor, because cParams counts only the elements already filled.
void release_func(FUNCDESC* desc) noexcept {
  if (!desc) return;
  for (SHORT i = 0; i < desc->cParams; ++i) {
    PARAMDESCEX* ex = desc->lprgelemdescParam[i].paramdesc.pparamdescex;
    if (!ex) continue;
    VariantClear(&ex->varDefaultValue);
    delete ex;
  }
  delete[] desc->lprgelemdescParam;
  delete desc;
}

class type_info final : public implements<type_info, ITypeInfo> {
 public:
  // The table is referenced, not copied, so it must outlive this object.
  type_info(const dispatch_table& table, const IID& iid, std::string_view name, IUnknown* owner)
      : table_(table), iid_(iid), name_(name), owner_(com_ptr<IUnknown>::copy_from(owner)) {}

  HRESULT GetTypeAttr(TYPEATTR** attr) noexcept override {
    if (!attr) return E_POINTER;
    *attr = nullptr;
    return guard({}, [&] {
      *attr = new TYPEATTR{iid_, TKIND_DISPATCH, static_cast<WORD>(table_.members().size())};
      return S_OK;
    });
  }

  HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) noexcept override {
    if (!desc) return E_POINTER;
    *desc = nullptr;
    if (index >= table_.members().size()) return TYPE_E_ELEMENTNOTFOUND;
    return guard({}, [&] {
      *desc = describe(table_.members()[index]);
      return S_OK;
    });
  }

  HRESULT GetNames(MEMBERID id, BSTR* names, UINT max_names, UINT* count) noexcept override {
    if (!count || (!names && max_names)) return E_POINTER;
    *count = 0;
    const member_info* longest = nullptr;
    for (const member_info& m : table_.members())
      if (m.id == id && (!longest || passed_params(m) > passed_params(*longest))) longest = &m;
    if (!longest) return TYPE_E_ELEMENTNOTFOUND;
    return guard({}, [&] {
      std::vector<bstr> out;
      out.emplace_back(longest->name);
      for (const param_info& p : longest->params)
        if (!is_retval(p)) out.emplace_back(p.name);
      UINT n = 0;
      // Only up to max_names names are handed over; the rest stay in out and are released with it.
      for (; n < out.size() && n < max_names; ++n) names[n] = out[n].detach();
      *count = n;
      return S_OK;
    });
  }

  HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* help_context,
                           BSTR* help_file) noexcept override {
    if (name) *name = nullptr;
    if (doc) *doc = nullptr;
    if (help_context) *help_context = 0;
    if (help_file) *help_file = nullptr;
    std::string_view found_name = name_, found_doc;
    if (id != MEMBERID_NIL) {
      const member_info* m = nullptr;
      // The first member with the id in table order supplies the name and help.
      for (const member_info& candidate : table_.members())
        if (candidate.id == id) {
          m = &candidate;
          break;
        }
      if (!m) return TYPE_E_ELEMENTNOTFOUND;
      found_name = m->name;
      found_doc = m->help;
    }
    return guard({}, [&] {
      // Both strings are built before any out pointer is set, so a failure leaves every given
      // pointer null.
      bstr n(found_name), d(found_doc);
      if (name) *name = n.detach();
      if (doc) *doc = d.detach();
      return S_OK;
    });
  }

  void ReleaseTypeAttr(TYPEATTR* attr) noexcept override { delete attr; }
  void ReleaseFuncDesc(FUNCDESC* desc) noexcept override { release_func(desc); }

 private:
  static FUNCDESC* describe(const member_info& m) {
    // The deleter frees the partial descriptor if a later allocation throws.
    std::unique_ptr<FUNCDESC, void (*)(FUNCDESC*)> d(new FUNCDESC{}, release_func);
    d->memid = m.id;
    d->invkind = invoke_kind(m.kind);
    d->wFuncFlags = m.hidden ? FUNCFLAG_FHIDDEN : 0;
    d->elemdescFunc.tdesc.vt = VT_VOID;
    const std::size_t passed = passed_params(m);
    // At least one element is allocated, so the array pointer is set even when no parameter is
    // passed.
    d->lprgelemdescParam = new ELEMDESC[passed ? passed : 1]{};
    for (const param_info& p : m.params) {
      if (is_retval(p)) {
        // The result type drops VT_BYREF, so a [retval] of VT_BYREF | VT_BSTR gives VT_BSTR.
        d->elemdescFunc.tdesc.vt = static_cast<VARTYPE>(p.vt & ~VT_BYREF);
        continue;
      }
      // cParams grows as each element is filled, which keeps release_func's loop within the filled
      // entries.
      ELEMDESC& e = d->lprgelemdescParam[d->cParams++];
      e.tdesc.vt = p.vt;
      e.paramdesc.wParamFlags = param_flags(p);
      if (p.flags & pf_optional) ++d->cParamsOpt;
      if (!p.default_value) continue;
      auto ex = std::make_unique<PARAMDESCEX>();
      ex->cBytes = sizeof(PARAMDESCEX);
      VariantInit(&ex->varDefaultValue);
      // The default is converted to the parameter's base type.
      if (FAILED(declared_default(p, static_cast<VARTYPE>(p.vt & ~VT_BYREF), &ex->varDefaultValue)))
        continue;  // a default the type cannot hold is not one
      e.paramdesc.pparamdescex = ex.release();
      e.paramdesc.wParamFlags |= PARAMFLAG_FHASDEFAULT;
    }
    return d.release();
  }

  const dispatch_table& table_;
  IID iid_;
  std::string name_;
  com_ptr<IUnknown> owner_;
};

}  // namespace

namespace {
// Converts the string and frees it, nulling s so it is not freed a second time.
std::string take(BSTR& s) {
  std::string out = s ? to_utf8(s) : std::string();
  SysFreeString(s);
  s = nullptr;
  return out;
}
}  // namespace

described_type describe_type(ITypeInfo* info) {
  described_type type;
  BSTR name = nullptr;
  check(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr));
  type.name = take(name);
  TYPEATTR* attr = nullptr;
  check(info->GetTypeAttr(&attr));
  type.iid = attr->guid;
  // The count is copied before the attributes are released.
  const UINT functions = attr->cFuncs;
  info->ReleaseTypeAttr(attr);

  for (UINT i = 0; i < functions; ++i) {
    FUNCDESC* raw = nullptr;
    check(info->GetFuncDesc(i, &raw));
    // Releases the descriptor on every exit, including a throwing check.
    struct release {
      ITypeInfo* info;
      FUNCDESC* desc;
      ~release() { info->ReleaseFuncDesc(desc); }
    } released{info, raw};
    described_member m;
    m.id = raw->memid;
    m.kind = raw->invkind;
    m.result = raw->elemdescFunc.tdesc.vt;
    m.hidden = (raw->wFuncFlags & FUNCFLAG_FHIDDEN) != 0;
    // Leaves room for the member name plus one name for each passed parameter.
    std::vector<BSTR> names(static_cast<std::size_t>(raw->cParams) + 1, nullptr);
    UINT count = 0;
    HRESULT hr = info->GetNames(raw->memid, names.data(), static_cast<UINT>(names.size()), &count);
    std::vector<std::string> texts(names.size());
    // The names are converted and freed before check(hr) may throw, so none are left unreleased.
    for (UINT k = 0; k < count; ++k) texts[k] = take(names[k]);
    check(hr);
    m.name = texts[0];
    for (SHORT k = 0; k < raw->cParams; ++k) {
      const ELEMDESC& e = raw->lprgelemdescParam[k];
      described_param& p = m.params.emplace_back();
      // texts has cParams + 1 entries, so a parameter without a name reads as an empty string.
      p.name = texts[static_cast<std::size_t>(k) + 1];
      p.vt = e.tdesc.vt;
      p.flags = e.paramdesc.wParamFlags;
      if ((p.flags & PARAMFLAG_FHASDEFAULT) && e.paramdesc.pparamdescex)
        p.default_value.emplace(e.paramdesc.pparamdescex->varDefaultValue);
    }
    BSTR doc = nullptr;
    // A failure here is ignored and leaves help empty.
    if (SUCCEEDED(info->GetDocumentation(raw->memid, nullptr, &doc, nullptr, nullptr)))
      m.help = take(doc);
    type.members.push_back(std::move(m));
  }
  return type;
}

com_ptr<ITypeInfo> make_type_info(const dispatch_table& table, const IID& iid,
                                  std::string_view name, IUnknown* owner) {
  return make<type_info>(table, iid, name, owner);
}

}  // namespace kn
