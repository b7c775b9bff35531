// Type information of a dual interface, as IDispatch::GetTypeInfo hands it out: the part of the
// platform's ITypeInfo that callers use to list an object's members, served from the interface's
// dispatch table (the one declaration that Invoke and GetIDsOfNames also read).
//
// It describes the interface as a dispatch interface (TKIND_DISPATCH): a [retval] parameter is
// the function's result type, not one of its parameters. Types are flattened: a pointer
// parameter has VT_BYREF | its base type in TYPEDESC::vt rather than a VT_PTR chain, an array
// VT_ARRAY (| its element type when known).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/interfaces.h"
#include "platform/automation/variant.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"

enum TYPEKIND : int { TKIND_DISPATCH = 4 };
enum INVOKEKIND : int {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};
enum : USHORT {
  PARAMFLAG_NONE = 0,
  PARAMFLAG_FIN = 0x1,
  PARAMFLAG_FOUT = 0x2,
  PARAMFLAG_FLCID = 0x4,
  PARAMFLAG_FRETVAL = 0x8,
  PARAMFLAG_FOPT = 0x10,
  PARAMFLAG_FHASDEFAULT = 0x20,
};
enum : WORD { FUNCFLAG_FHIDDEN = 0x40 };
inline constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

struct TYPEDESC {
  VARTYPE vt;
};
struct PARAMDESCEX {
  ULONG cBytes;
  VARIANT varDefaultValue;
};
struct PARAMDESC {
  PARAMDESCEX* pparamdescex;  // set with PARAMFLAG_FHASDEFAULT
  USHORT wParamFlags;
};
struct ELEMDESC {
  TYPEDESC tdesc;
  PARAMDESC paramdesc;
};
struct TYPEATTR {
  GUID guid;
  TYPEKIND typekind;
  WORD cFuncs;
};
struct FUNCDESC {
  MEMBERID memid;
  INVOKEKIND invkind;
  SHORT cParams;
  SHORT cParamsOpt;
  ELEMDESC* lprgelemdescParam;
  ELEMDESC elemdescFunc;  // the result: VT_VOID when there is none
  WORD wFuncFlags;
};

struct ITypeInfo : IUnknown {
  static constexpr IID iid = kn::make_guid("{00020401-0000-0000-C000-000000000046}");
  using base = IUnknown;
  // *attr is released with ReleaseTypeAttr; null on failure.
  virtual HRESULT GetTypeAttr(TYPEATTR** attr) noexcept = 0;
  // The function at index (0 .. cFuncs - 1, in declaration order); released with
  // ReleaseFuncDesc; null on failure (TYPE_E_ELEMENTNOTFOUND past the end).
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) noexcept = 0;
  // The member's name, then its parameters' names; a property's names are those of its longest
  // form, so a property put's value is named last. *count names written (0 on failure).
  virtual HRESULT GetNames(MEMBERID id, BSTR* names, UINT max_names, UINT* count) noexcept = 0;
  // MEMBERID_NIL: the interface's name; else the member's name and help string. Each out
  // pointer may be null; those given are null on failure.
  virtual HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* help_context,
                                   BSTR* help_file) noexcept = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* attr) noexcept = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* desc) noexcept = 0;
};

namespace kn {
// Type information of the interface `iid` called `name` over its dispatch table. It holds a
// reference to `owner` (the object that hands it out), so that the library that declares the
// table stays loaded while the type information lives.
com_ptr<ITypeInfo> make_type_info(const dispatch_table& table, const IID& iid,
                                  std::string_view name, IUnknown* owner);

// What a client reads of type information, as plain values (the type information itself may be
// released at once, and with it the library that declared it).
struct described_param {
  std::string name;  // empty when the type information names none
  VARTYPE vt = VT_EMPTY;
  USHORT flags = PARAMFLAG_NONE;         // PARAMFLAG_FIN, _FOUT, _FOPT, _FHASDEFAULT
  std::optional<variant> default_value;  // with PARAMFLAG_FHASDEFAULT, when the value is given
};
struct described_member {
  MEMBERID id = MEMBERID_NIL;
  INVOKEKIND kind = INVOKE_FUNC;
  std::string name;
  std::string help;
  std::vector<described_param> params;  // as the caller passes them: no [retval]
  VARTYPE result = VT_VOID;             // the [retval]'s type; VT_VOID when there is none
  bool hidden = false;
};
struct described_type {
  std::string name;
  IID iid{};
  std::vector<described_member> members;  // in declaration order
};
// Reads all of info. Throws hresult_error when the type information fails.
described_type describe_type(ITypeInfo* info);

// The unqualified name of a type, as the compiler spells it ("IInstrument").
template <class T>
constexpr std::string_view type_name() noexcept {
  std::string_view f = __PRETTY_FUNCTION__;  // "... [with T = ns::IFoo; ...]" or "[T = IFoo]"
  std::size_t start = f.find("T = ") + 4;
  std::size_t end = f.find_first_of(";]", start);
  std::string_view name = f.substr(start, end - start);
  std::size_t colons = name.rfind("::");
  return colons == std::string_view::npos ? name : name.substr(colons + 2);
}
}  // namespace kn
