#include "platform/com/enum.h"

#include <algorithm>
#include <memory>

#include "platform/com/implements.h"

namespace {
using item_list = std::vector<kn::variant>;

class CEnumVARIANT final : public kn::implements<CEnumVARIANT, IEnumVARIANT> {
 public:
  // Clones share the one immutable copy of the items.
  CEnumVARIANT(std::shared_ptr<const item_list> items, std::size_t position)
      : items_(std::move(items)), position_(position) {}

  HRESULT Next(ULONG count, VARIANT* out, ULONG* fetched) noexcept override {
    if (fetched) *fetched = 0;
    if (!out || (!fetched && count != 1)) return E_POINTER;
    const std::size_t left = items_->size() - position_;
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(count, left));
    for (ULONG i = 0; i < n; ++i) VariantInit(&out[i]);
    for (ULONG i = 0; i < n; ++i) {
      HRESULT hr = VariantCopy(&out[i], &(*items_)[position_ + i]);
      if (FAILED(hr)) {
        for (ULONG j = 0; j < i; ++j) VariantClear(&out[j]);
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

  HRESULT Clone(IEnumVARIANT** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return kn::guard(source(), [&] {
      *out = kn::make<CEnumVARIANT>(items_, position_).detach();
      return S_OK;
    });
  }

 private:
  std::shared_ptr<const item_list> items_;
  std::size_t position_;
};
}  // namespace

namespace kn {
com_ptr<IEnumVARIANT> make_variant_enum(std::vector<variant> items) {
  return make<CEnumVARIANT>(std::make_shared<const item_list>(std::move(items)), 0);
}
}  // namespace kn
