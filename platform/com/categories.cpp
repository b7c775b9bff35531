#include "platform/com/categories.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/automation/text.h"
#include "platform/com/implements.h"
#include "platform/com/server.h"
#include "platform/registry/reg_key.h"
#include "platform/registry/registry.h"

namespace kn {
namespace {
// Kept where the platform keeps them: HKCR\Component Categories\{catid} with one value per
// locale (hex, "409"), and HKCR\CLSID\{clsid}\Implemented Categories\{catid}.
constexpr std::string_view categories_root = "Component Categories";

std::string locale_name(LCID lcid) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(lcid));
  return buf;
}

HRESULT registry_failure() noexcept {
  try {
    throw;
  } catch (const registry_error&) {
    return REGDB_E_WRITEREGDB;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

class CEnumGUID final : public implements<CEnumGUID, IEnumGUID> {
 public:
  explicit CEnumGUID(std::vector<GUID> items) : items_(std::move(items)) {}
  HRESULT Next(ULONG count, GUID* out, ULONG* fetched) noexcept override {
    if (fetched) *fetched = 0;
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    while (n < count && pos_ < items_.size()) out[n++] = items_[pos_++];
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) noexcept override {
    std::size_t left = items_.size() - pos_;
    pos_ += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() noexcept override {
    pos_ = 0;
    return S_OK;
  }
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

bool implements_category(const reg_key& clsid_key, const CATID& catid) {
  return clsid_key.open_subkey("Implemented Categories\\" + guid_to_string(catid)).has_value();
}

class CCategoryManager final : public implements<CCategoryManager, ICatRegister, ICatInformation> {
 public:
  HRESULT RegisterCategories(ULONG count, CATEGORYINFO* infos) noexcept override {
    if (count && !infos) return E_POINTER;
    try {
      registry_transaction tx;
      for (ULONG i = 0; i < count; ++i) {
        std::size_t n = 0;
        while (n < 127 && infos[i].szDescription[n]) ++n;
        reg_key key = reg_key::create(HKEY_CLASSES_ROOT, std::string(categories_root) + "\\" +
                                                             guid_to_string(infos[i].catid));
        key.set_string(locale_name(infos[i].lcid),
                       to_utf8(std::u16string_view(infos[i].szDescription, n)));
      }
      tx.commit();
      return S_OK;
    } catch (...) {
      return registry_failure();
    }
  }
  HRESULT UnRegisterCategories(ULONG count, CATID* ids) noexcept override {
    if (count && !ids) return E_POINTER;
    try {
      reg_key root = reg_key::create(HKEY_CLASSES_ROOT, categories_root);
      for (ULONG i = 0; i < count; ++i) root.delete_tree(guid_to_string(ids[i]));
      return S_OK;
    } catch (...) {
      return registry_failure();
    }
  }
  HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* ids) noexcept override {
    if (count && !ids) return E_POINTER;
    try {
      registry_transaction tx;
      for (ULONG i = 0; i < count; ++i)
        reg_key::create(HKEY_CLASSES_ROOT, "CLSID\\" + guid_to_string(clsid) +
                                               "\\Implemented Categories\\" +
                                               guid_to_string(ids[i]));
      tx.commit();
      return S_OK;
    } catch (...) {
      return registry_failure();
    }
  }
  HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* ids) noexcept override {
    if (count && !ids) return E_POINTER;
    try {
      auto key = reg_key::open(HKEY_CLASSES_ROOT,
                               "CLSID\\" + guid_to_string(clsid) + "\\Implemented Categories",
                               KEY_ALL_ACCESS);
      if (!key) return S_OK;
      for (ULONG i = 0; i < count; ++i) key->delete_tree(guid_to_string(ids[i]));
      if (key->subkey_names().empty() && key->value_names().empty())
        reg_key(HKEY_CLASSES_ROOT)
            .delete_tree("CLSID\\" + guid_to_string(clsid) + "\\Implemented Categories");
      return S_OK;
    } catch (...) {
      return registry_failure();
    }
  }
  HRESULT EnumClassesOfCategories(ULONG implemented_count, const CATID* implemented,
                                  ULONG required_count, const CATID* required,
                                  IEnumCLSID** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if ((implemented_count && !implemented) || (required_count && !required)) return E_POINTER;
    try {
      std::vector<GUID> found;
      auto root = reg_key::open(HKEY_CLASSES_ROOT, "CLSID");
      if (root) {
        for (const std::string& name : root->subkey_names()) {
          auto clsid = guid_from_string(name);
          if (!clsid) continue;
          auto key = root->open_subkey(name);
          if (!key) continue;
          bool ok = true;
          for (ULONG i = 0; ok && i < implemented_count; ++i)
            ok = implements_category(*key, implemented[i]);
          if (ok) ok = requirements_met(*key, required_count, required);
          if (ok) found.push_back(*clsid);
        }
      }
      *out = make_self<CEnumGUID>(std::move(found)).detach();
      return S_OK;
    } catch (...) {
      return registry_failure();
    }
  }
  HRESULT GetCategoryDesc(REFGUID catid, LCID lcid, LPOLESTR* description) noexcept override {
    if (!description) return E_POINTER;
    *description = nullptr;
    try {
      auto key = reg_key::open(HKEY_CLASSES_ROOT,
                               std::string(categories_root) + "\\" + guid_to_string(catid));
      if (!key) return TYPE_E_ELEMENTNOTFOUND;
      auto text = key->get_string(locale_name(lcid));
      if (!text) {
        auto names = key->value_names();
        if (names.empty()) return TYPE_E_ELEMENTNOTFOUND;
        text = key->get_string(names.front());
      }
      std::u16string wide = to_utf16(text.value_or(""));
      auto* s = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
      if (!s) return E_OUTOFMEMORY;
      std::memcpy(s, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
      *description = s;
      return S_OK;
    } catch (...) {
      return registry_failure();
    }
  }

 private:
  // A class's "Required Categories" must all be among the categories the caller can supply.
  static bool requirements_met(const reg_key& key, ULONG count, const CATID* supplied) {
    auto req = key.open_subkey("Required Categories");
    if (!req) return true;
    for (const std::string& name : req->subkey_names()) {
      auto id = guid_from_string(name);
      bool have = false;
      for (ULONG i = 0; id && !have && i < count; ++i) have = supplied[i] == *id;
      if (!have) return false;
    }
    return true;
  }
};
}  // namespace

HRESULT category_manager_factory(REFIID riid, void** ppv) {
  return factory_of<CCategoryManager>(riid, ppv);
}
}  // namespace kn
