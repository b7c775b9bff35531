// IUnknown and the interface identity helpers.
#pragma once

#include "platform/automation/guid.h"
#include "platform/automation/hresult.h"
#include "platform/automation/types.h"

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
