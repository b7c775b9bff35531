// IEnumVARIANT and the enumerator that collections hand out for `_NewEnum`, and the enumerator
// over a fixed list of items that every enumeration interface of the platform is made of.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/com/com_ptr.h"
#include "platform/com/implements.h"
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

// The enumeration interface E (Next, Skip, Reset, Clone, as IEnumVARIANT states them) over an
// immutable list of items that its clones share. Traits says how one item reaches the caller:
//   using item = ...;                                   what the list holds
//   using slot = ...;                                   what Next writes (VARIANT, IFoo*)
//   static HRESULT hand_out(const item&, slot* out);    the caller's own copy into *out
//   static void take_back(slot* out) noexcept;          drops a copy handed out (Next failed)
template <class E, class Traits>
class list_enum final : public implements<list_enum<E, Traits>, E> {
 public:
  using item = typename Traits::item;
  using slot = typename Traits::slot;
  using item_list = std::vector<item>;

  list_enum(std::shared_ptr<const item_list> items, std::size_t position)
      : items_(std::move(items)), position_(position) {}

  HRESULT Next(ULONG count, slot* out, ULONG* fetched) noexcept override {
    if (fetched) *fetched = 0;
    if (!out || (!fetched && count != 1)) return E_POINTER;
    const std::size_t left = items_->size() - position_;
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(count, left));
    for (ULONG i = 0; i < n; ++i) {
      HRESULT hr = Traits::hand_out((*items_)[position_ + i], &out[i]);
      if (FAILED(hr)) {
        for (ULONG j = 0; j < i; ++j) Traits::take_back(&out[j]);
        return hr;
      }
    }
    position_ += n;
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }

  HRESULT Skip(ULONG count) noexcept override {
    const std::size_t left = items_->size() - position_;
    if (count > left) {
      position_ = items_->size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }

  HRESULT Reset() noexcept override {
    position_ = 0;
    return S_OK;
  }

  HRESULT Clone(E** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard(this->source(), [&] {
      *out = make<list_enum>(items_, position_).detach();
      return S_OK;
    });
  }

 private:
  std::shared_ptr<const item_list> items_;
  std::size_t position_;
};

// An enumerator E over items, positioned at the first one.
template <class E, class Traits>
com_ptr<E> make_list_enum(std::vector<typename Traits::item> items) {
  return make<list_enum<E, Traits>>(
      std::make_shared<const std::vector<typename Traits::item>>(std::move(items)), 0);
}

// Items that are interface pointers: each one handed out holds a reference of its own.
template <class I>
struct interface_items {
  using item = com_ptr<I>;
  using slot = I*;
  static HRESULT hand_out(const item& p, slot* out) noexcept {
    p.copy_to(out);
    return S_OK;
  }
  static void take_back(slot* out) noexcept {
    if (*out) (*out)->Release();
    *out = nullptr;
  }
};
}  // namespace kn
