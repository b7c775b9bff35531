/*
 * Puts the system's standard component categories manager behind the category utility's automation
 * methods. GetCategoryIdItems enumerates one category's classes into items_, pairing each class's
 * text form with the default value of its CLSID registry key, and get_Count and Item then read
 * that list by index. CreateComponentCategory and the two registration methods parse their
 * identifiers and create a new manager on every call. They throw any failed step through fail
 * inside kn::guard, so the error text names the member, the failed call and the source line.
 */
#include "Controls/KNTransferTypeProject/KNCategoryIDUtil.h"

#include <cstring>

#include "Controls/KNTransferTypeProject/transfer_error.h"
#include "platform/automation/text.h"
#include "platform/com/categories.h"
#include "platform/com/server.h"
#include "platform/registry/registry.h"

namespace kn::transfer {
namespace {
// Builds "CKNCategoryIDUtil::<member> failed in <call>" and throws it as E_FAIL. The default
// argument takes the caller's line, so each call site records its own; a bad identifier in
// CreateComponentCategory gives "CKNCategoryIDUtil::CreateComponentCategory failed in
// CLSIDFromString".
[[noreturn]] void fail(std::string_view member, std::string_view call,
                       int line = __builtin_LINE()) {
  std::string text = "CKNCategoryIDUtil::";
  text += member;
  text += " failed in ";
  text += call;
  throw kn::hresult_error(E_FAIL, failed_in(text, path_category_util, line));
}

// The default value of HKEY_CLASSES_ROOT\CLSID\<class text>, read as the platform reads a key's
// value into a fixed buffer: "" when it is missing, not text, or does not fit.
std::string friendly_name(const std::string& class_text) {
  // If the CLSID root cannot be opened the name is "", and GetCategoryIdItems still lists the
  // class with that empty name.
  HKEY classes = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_ALL_ACCESS, &classes) != ERROR_SUCCESS)
    return {};
  std::string name;
  HKEY key = nullptr;
  if (RegOpenKeyExA(classes, class_text.c_str(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    char buffer[CKNCategoryIDUtil::friendly_name_buffer];
    // size carries the buffer's size in and the stored byte count out. strnlen stops at the first
    // zero inside those bytes, so a value stored with or without its terminator gives the same
    // name; a longer value makes the query fail and leaves name empty.
    DWORD size = sizeof buffer;
    DWORD type = REG_NONE;
    if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ))
      name.assign(buffer, strnlen(buffer, size));
    RegCloseKey(key);
  }
  RegCloseKey(classes);
  return name;
}

template <class I>
kn::com_ptr<I> category_manager() {
  kn::com_ptr<I> manager;
  if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                              I::iid, manager.put_void())))
    manager.reset();
  return manager;
}
}  // namespace

HRESULT CKNCategoryIDUtil::GetCategoryIdItems(BSTR categoryID) noexcept {
  // Cleared before the guard, so whichever step fails, only the classes gathered up to that point
  // remain.
  items_.clear();
  return kn::guard(source(), [&]() -> HRESULT {
    auto info = category_manager<ICatInformation>();
    if (!info) fail("GetCategoryIdItems", "CoCreateInstance");
    CATID category;
    if (FAILED(CLSIDFromString(categoryID, &category)))
      fail("GetCategoryIdItems", "CLSIDFromString");
    kn::com_ptr<IEnumCLSID> classes;
    // One implemented category and no required ones, so every class that registers this category
    // is enumerated.
    if (FAILED(info->EnumClassesOfCategories(1, &category, 0, nullptr, classes.put())))
      return bare_failure(E_FAIL);
    for (;;) {
      CLSID clsid;
      ULONG fetched = 0;
      HRESULT hr = classes->Next(1, &clsid, &fetched);
      if (FAILED(hr)) return bare_failure(E_FAIL);
      // Next gives S_FALSE once the classes run out; any non-failing result that fetched no class
      // ends the list with S_OK.
      if (hr != S_OK || fetched != 1) return S_OK;
      std::string text = kn::guid_to_string(clsid);
      // The registry-form text serves twice: its UTF-16 copy is what Item returns as classid, and
      // the narrow form names the registry key for the friendly name.
      items_.emplace_back(kn::to_utf16(text), friendly_name(text));
    }
  });
}

HRESULT CKNCategoryIDUtil::get_Count(LONG* pVal) noexcept {
  if (!pVal) return E_INVALIDARG;
  *pVal = static_cast<LONG>(items_.size());
  return S_OK;
}

HRESULT CKNCategoryIDUtil::Item(LONG index, BSTR* classid, BSTR* friendlyName) noexcept {
  if (!classid || !friendlyName) return E_POINTER;
  // The index is checked before any BSTR is built.
  if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return bare_failure(E_FAIL);
  return kn::guard(source(), [&] {
    const auto& [text, name] = items_[static_cast<std::size_t>(index)];
    kn::bstr c{text}, f{std::string_view(name)};
    *classid = c.detach();
    *friendlyName = f.detach();
    return S_OK;
  });
}

HRESULT CKNCategoryIDUtil::CreateComponentCategory(BSTR catid, BSTR catDescription) noexcept {
  return kn::guard(source(), [&] {
    CATEGORYINFO info{};
    if (FAILED(CLSIDFromString(catid, &info.catid)))
      fail("CreateComponentCategory", "CLSIDFromString");
    auto manager = category_manager<ICatRegister>();
    if (!manager) fail("CreateComponentCategory", "CoCreateInstance");
    info.lcid = 0x409;
    // A null BSTR reads as an empty text, since SysStringLen of null is 0.
    const std::u16string_view text(catDescription ? catDescription : u"",
                                   SysStringLen(catDescription));
    // n is capped so the text and its terminator fit szDescription. A 200-character text keeps 127
    // characters, or 126 when the 127th is a high surrogate, and szDescription[n] then takes the
    // zero.
    std::size_t n = std::min(text.size(), max_description);
    // A cut between the halves of a surrogate pair would store half a character.
    if (n == max_description && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
      --n;
    std::memcpy(info.szDescription, text.data(), n * sizeof(OLECHAR));
    info.szDescription[n] = 0;
    // The system used to drop this result; a category that could not be stored is reported.
    if (FAILED(manager->RegisterCategories(1, &info)))
      fail("CreateComponentCategory", "RegisterCategories");
    return S_OK;
  });
}

HRESULT CKNCategoryIDUtil::RegisterCLSIDInCategory(BSTR clsidBSTR, BSTR catidBSTR) noexcept {
  return class_in_category(clsidBSTR, catidBSTR, true);
}

HRESULT CKNCategoryIDUtil::UnRegisterCLSIDInCategory(BSTR clsidBSTR, BSTR catidBSTR) noexcept {
  return class_in_category(clsidBSTR, catidBSTR, false);
}

HRESULT CKNCategoryIDUtil::class_in_category(BSTR clsidBSTR, BSTR catidBSTR, bool add) noexcept {
  // Register and unregister share this body; member only picks which public method the error text
  // names.
  const std::string_view member = add ? "RegisterCLSIDInCategory" : "UnRegisterCLSIDInCategory";
  return kn::guard(source(), [&] {
    CLSID clsid;
    CATID category;
    // Both identifiers are parsed before the manager is created, so a malformed one fails without
    // creating it.
    if (FAILED(CLSIDFromString(clsidBSTR, &clsid)) || FAILED(CLSIDFromString(catidBSTR, &category)))
      fail(member, "CLSIDFromString");
    auto manager = category_manager<ICatRegister>();
    if (!manager) fail(member, "CoCreateInstance");
    // As with the category itself, a registration that could not be stored is reported.
    if (add) {
      if (FAILED(manager->RegisterClassImplCategories(clsid, 1, &category)))
        fail(member, "RegisterClassImplCategories");
    } else if (FAILED(manager->UnRegisterClassImplCategories(clsid, 1, &category))) {
      fail(member, "UnRegisterClassImplCategories");
    }
    return S_OK;
  });
}
}  // namespace kn::transfer
