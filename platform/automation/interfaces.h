// IUnknown and IDispatch with what their signatures name (DISPPARAMS, EXCEPINFO, the dispatch
// flags and ids). They sit below VARIANT, which holds interface pointers and whose coercion
// calls an object's default member; the object runtime in com/ builds on them.
#pragma once

#include <type_traits>

#include "platform/automation/guid.h"
#include "platform/automation/hresult.h"
#include "platform/automation/types.h"

struct VARIANT;  // variant.h
using VARIANTARG = VARIANT;

// Every interface names its identifier (iid) and the interface it derives from (base), so that
// QueryInterface can answer for the whole chain.
struct IUnknown {
  static constexpr IID iid = kn::make_guid("{00000000-0000-0000-C000-000000000046}");
  using base = void;
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) noexcept = 0;
  virtual ULONG AddRef() noexcept = 0;
  virtual ULONG Release() noexcept = 0;

 protected:
  ~IUnknown() = default;
};

namespace kn {
template <class I>
constexpr const IID& guid_of() noexcept {
  return I::iid;
}

// True when iid names I or one of the interfaces I derives from.
template <class I>
constexpr bool answers(REFIID iid) noexcept {
  if constexpr (std::is_void_v<I>) {
    return false;
  } else {
    return I::iid == iid || answers<typename I::base>(iid);
  }
}
}  // namespace kn

inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;

inline constexpr WORD DISPATCH_METHOD = 1;
inline constexpr WORD DISPATCH_PROPERTYGET = 2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

struct DISPPARAMS {
  VARIANTARG* rgvarg;  // arguments in reverse order
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

struct ITypeInfo;  // not offered: the dispatch metadata in com/dispatch.h stands in for it

struct IDispatch : IUnknown {
  static constexpr IID iid = kn::make_guid("{00020400-0000-0000-C000-000000000046}");
  using base = IUnknown;
  virtual HRESULT GetTypeInfoCount(UINT* count) noexcept = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) noexcept = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                DISPID* ids) noexcept = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excep, UINT* arg_err) noexcept = 0;
};
