// Automation collections: an ordered list of items and the collection members `_NewEnum`,
// `Count` and `Item` that every collection answers over it.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/automation/hresult_error.h"
#include "platform/com/com_ptr.h"
#include "platform/com/enum.h"
#include "platform/com/error.h"

namespace kn {

// The ordered items of a collection (VT_DISPATCH), in the order they were added.
class dispatch_list {
 public:
  void clear() noexcept { items_.clear(); }
  void add(com_ptr<IDispatch> item) { items_.push_back(std::move(item)); }
  std::size_t size() const noexcept { return items_.size(); }
  IDispatch* at(std::size_t i) const noexcept { return items_[i].get(); }
  void swap(dispatch_list& o) noexcept { items_.swap(o.items_); }

  // `_NewEnum`: an enumerator of VARIANTs over a copy of the list as it is now.
  com_ptr<IEnumVARIANT> new_enum() const;
  // The item at i as interface I; E_UNEXPECTED (no description) when it does not answer I.
  template <class I>
  void item_as(std::size_t i, I** out) const {
    HRESULT hr = items_[i]->QueryInterface(I::iid, reinterpret_cast<void**>(out));
    if (FAILED(hr)) throw hresult_error(E_UNEXPECTED);
  }

 private:
  std::vector<com_ptr<IDispatch>> items_;
};

// The collection members of interface I (items answered as Item) over the list `items_`, for
// the class D that names it in its implements<...>: D gives `find(key)`, the position that the
// `Item` argument selects, throwing a lookup failure described. Errors are reported as D.
template <class D, class I, class Item>
class collection_facade : public I {
 public:
  using base = typename I::base;
  using facade_of = I;  // the interface its type information names
  static constexpr IID iid = I::iid;

  HRESULT get__NewEnum(IUnknown** Enum) noexcept override {
    if (!Enum) return E_POINTER;
    *Enum = nullptr;
    return guard(D::source(), [&] {
      *Enum = items_.new_enum().detach();
      return S_OK;
    });
  }
  HRESULT get_Count(LONG* Count) noexcept override {
    if (!Count) return E_POINTER;
    *Count = static_cast<LONG>(items_.size());
    return S_OK;
  }
  HRESULT get_Item(VARIANT key, Item** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard(D::source(), [&] {
      items_.item_as(static_cast<const D*>(this)->find(key), out);
      return S_OK;
    });
  }

 protected:
  dispatch_list items_;
};

}  // namespace kn
