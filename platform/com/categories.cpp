/*
 * Implements the component category manager over the registry. Each CATID and CLSID is turned into
 * text for the registry helpers, and lookup results are parsed back into GUIDs. Writes that touch
 * several entries run inside one registry_transaction, committed only after the loop finishes.
 * Each method that does work runs it through guard with the manager's source(). Enumeration
 * results are handed out as a CEnumGUID, which owns its own vector and a read position.
 */
#include "platform/com/categories.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/automation/text.h"
#include "platform/com/implements.h"
#include "platform/com/server.h"
#include "platform/registry/component_categories.h"
#include "platform/registry/registry.h"

namespace kn {
namespace {
class CEnumGUID final : public implements<CEnumGUID, IEnumGUID> {
 public:
  explicit CEnumGUID(std::vector<GUID> items) : items_(std::move(items)) {}
  // fetched may be null only when count is 1. With 3 items left and count 5, all 3 are copied,
  // *fetched is 3, and the result is S_FALSE.
  HRESULT Next(ULONG count, GUID* out, ULONG* fetched) noexcept override {
    if (fetched) *fetched = 0;
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    while (n < count && pos_ < items_.size()) out[n++] = items_[pos_++];
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  // Skipping past the end still moves the position to the end, and returns S_FALSE.
  HRESULT Skip(ULONG count) noexcept override {
    std::size_t left = items_.size() - pos_;
    pos_ += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() noexcept override {
    pos_ = 0;
    return S_OK;
  }
  // The copy gets the items and the current position, so the two enumerators then advance
  // independently.
  HRESULT Clone(IEnumGUID** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard({}, [&] {
      auto copy = make_self<CEnumGUID>(items_);
      copy->pos_ = pos_;
      *out = copy.detach();
      return S_OK;
    });
  }

 private:
  std::vector<GUID> items_;
  std::size_t pos_ = 0;
};

// Text forms of the first count CATIDs; count 0 yields an empty vector.
std::vector<std::string> texts(ULONG count, const CATID* ids) {
  std::vector<std::string> out;
  for (ULONG i = 0; i < count; ++i) out.push_back(guid_to_string(ids[i]));
  return out;
}

class CCategoryManager final : public implements<CCategoryManager, ICatRegister, ICatInformation> {
 public:
  HRESULT RegisterCategories(ULONG count, CATEGORYINFO* infos) noexcept override {
    if (count && !infos) return E_POINTER;
    return guard(source(), [&]() -> HRESULT {
      registry_transaction tx;
      for (ULONG i = 0; i < count; ++i) {
        std::size_t n = 0;
        while (n < 127 && infos[i].szDescription[n]) ++n;
        register_component_category(guid_to_string(infos[i].catid), infos[i].lcid,
                                    to_utf8(std::u16string_view(infos[i].szDescription, n)));
      }
      tx.commit();
      return S_OK;
    });
  }
  HRESULT UnRegisterCategories(ULONG count, CATID* ids) noexcept override {
    if (count && !ids) return E_POINTER;
    return guard(source(), [&]() -> HRESULT {
      for (ULONG i = 0; i < count; ++i) unregister_component_category(guid_to_string(ids[i]));
      return S_OK;
    });
  }
  HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* ids) noexcept override {
    return each_category(clsid, count, ids, &register_class_category);
  }
  HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* ids) noexcept override {
    return each_category(clsid, count, ids, &unregister_class_category);
  }
  HRESULT EnumClassesOfCategories(ULONG implemented_count, const CATID* implemented,
                                  ULONG required_count, const CATID* required,
                                  IEnumCLSID** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if ((implemented_count && !implemented) || (required_count && !required)) return E_POINTER;
    return guard(source(), [&]() -> HRESULT {
      std::vector<GUID> found;
      // Texts that do not parse back into a GUID are skipped.
      for (const std::string& text : classes_implementing(texts(implemented_count, implemented),
                                                          texts(required_count, required)))
        if (auto g = guid_from_string(text)) found.push_back(*g);
      *out = make_self<CEnumGUID>(std::move(found)).detach();
      return S_OK;
    });
  }
  HRESULT GetCategoryDesc(REFGUID catid, LCID lcid, LPOLESTR* description) noexcept override {
    if (!description) return E_POINTER;
    *description = nullptr;
    return guard(source(), [&]() -> HRESULT {
      // A category with no description gives TYPE_E_ELEMENTNOTFOUND. The copy includes the
      // terminating NUL, and the caller owns the CoTaskMemAlloc block.
      auto text = component_category_description(guid_to_string(catid), lcid);
      if (!text) return TYPE_E_ELEMENTNOTFOUND;
      std::u16string wide = to_utf16(*text);
      auto* s = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
      if (!s) return E_OUTOFMEMORY;
      std::memcpy(s, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
      *description = s;
      return S_OK;
    });
  }

 private:
  // Shared by both class methods: op gets the class text and then each category text, all within
  // one transaction.
  static HRESULT each_category(REFCLSID clsid, ULONG count, CATID* ids,
                               void (*op)(std::string_view, std::string_view)) noexcept {
    if (count && !ids) return E_POINTER;
    return guard(source(), [&]() -> HRESULT {
      registry_transaction tx;
      std::string cls = guid_to_string(clsid);
      for (ULONG i = 0; i < count; ++i) op(cls, guid_to_string(ids[i]));
      tx.commit();
      return S_OK;
    });
  }
};
}  // namespace

HRESULT category_manager_factory(REFIID riid, void** ppv) {
  return factory_of<CCategoryManager>(riid, ppv);
}
}  // namespace kn
