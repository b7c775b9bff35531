// IEnumVARIANT and the enumerator that collections hand out for `_NewEnum`.
#pragma once

#include <vector>

#include "platform/automation/variant.h"
#include "platform/com/com_ptr.h"
#include "platform/com/unknown.h"

struct IEnumVARIANT : IUnknown {
  static constexpr IID iid = kn::make_guid("{00020404-0000-0000-C000-000000000046}");
  using base = IUnknown;
  // Copies up to `count` items into `items` (the caller's uninitialised slots, which receive their
  // own copies) and sets *fetched (may be null only when count is 1). S_FALSE when fewer than
  // `count` remained. On failure no item is handed out and *fetched is 0.
  virtual HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) noexcept = 0;
  // S_FALSE when fewer than `count` remained; the position is then at the end.
  virtual HRESULT Skip(ULONG count) noexcept = 0;
  virtual HRESULT Reset() noexcept = 0;
  // An independent enumerator at the same position.
  virtual HRESULT Clone(IEnumVARIANT** out) noexcept = 0;
};

namespace kn {
// An enumerator over its own copy of items, positioned at the first one. Later changes to the
// collection that made it do not show.
com_ptr<IEnumVARIANT> make_variant_enum(std::vector<variant> items);
}  // namespace kn
