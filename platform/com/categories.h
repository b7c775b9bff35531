// The component category manager: which classes implement which categories.
#pragma once

#include "platform/com/unknown.h"

inline constexpr CLSID CLSID_StdComponentCategoriesMgr =
    kn::make_guid("{0002E005-0000-0000-C000-000000000046}");

struct CATEGORYINFO {
  CATID catid;
  LCID lcid;
  OLECHAR szDescription[128];
};

struct IEnumGUID : IUnknown {
  static constexpr IID iid = kn::make_guid("{0002E000-0000-0000-C000-000000000046}");
  using base = IUnknown;
  virtual HRESULT Next(ULONG count, GUID* out, ULONG* fetched) noexcept = 0;
  virtual HRESULT Skip(ULONG count) noexcept = 0;
  virtual HRESULT Reset() noexcept = 0;
  virtual HRESULT Clone(IEnumGUID** out) noexcept = 0;
};
using IEnumCLSID = IEnumGUID;

struct ICatRegister : IUnknown {
  static constexpr IID iid = kn::make_guid("{0002E012-0000-0000-C000-000000000046}");
  using base = IUnknown;
  virtual HRESULT RegisterCategories(ULONG count, CATEGORYINFO* infos) noexcept = 0;
  virtual HRESULT UnRegisterCategories(ULONG count, CATID* ids) noexcept = 0;
  virtual HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* ids) noexcept = 0;
  virtual HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                CATID* ids) noexcept = 0;
};

struct ICatInformation : IUnknown {
  static constexpr IID iid = kn::make_guid("{0002E013-0000-0000-C000-000000000046}");
  using base = IUnknown;
  // Classes that implement every one of the `implemented` categories and require none outside
  // `required` (a class that requires nothing always qualifies).
  virtual HRESULT EnumClassesOfCategories(ULONG implemented_count, const CATID* implemented,
                                          ULONG required_count, const CATID* required,
                                          IEnumCLSID** out) noexcept = 0;
  // The description of a category for a locale (falling back to any locale it has).
  virtual HRESULT GetCategoryDesc(REFGUID catid, LCID lcid, LPOLESTR* description) noexcept = 0;
};

namespace kn {
HRESULT category_manager_factory(REFIID riid, void** ppv);
}  // namespace kn
