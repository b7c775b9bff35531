#include "platform/com/server.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/automation/text.h"
#include "platform/com/builtin.h"
#include "platform/registry/reg_key.h"
#include "platform/registry/registry.h"

namespace {
std::string clsid_key(REFCLSID clsid) {
  return "CLSID\\" + kn::guid_to_string(clsid);
}

// Libraries loaded for class creation, by path. A library stays loaded until
// CoFreeUnusedLibraries finds that it can unload.
struct loaded_library {
  void* handle;
  DllCanUnloadNowFn can_unload;
};
std::mutex g_libraries_mutex;
std::map<std::string, loaded_library>& libraries() {
  static std::map<std::string, loaded_library> map;
  return map;
}

HRESULT library_class_object(const std::string& path, REFCLSID clsid, REFIID riid, void** ppv) {
  DllGetClassObjectFn get = nullptr;
  {
    std::lock_guard lock(g_libraries_mutex);
    auto& map = libraries();
    auto it = map.find(path);
    if (it == map.end()) {
      void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) return CO_E_DLLNOTFOUND;
      auto can = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
      if (!dlsym(handle, "DllGetClassObject")) {
        dlclose(handle);
        return CO_E_ERRORINDLL;
      }
      it = map.emplace(path, loaded_library{handle, can}).first;
    }
    get = reinterpret_cast<DllGetClassObjectFn>(dlsym(it->second.handle, "DllGetClassObject"));
  }
  return get(clsid, riid, ppv);
}

std::optional<std::string> default_value(std::string_view path) {
  auto key = kn::reg_key::open(HKEY_CLASSES_ROOT, path);
  if (!key) return std::nullopt;
  return key->get_string("");
}
}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (auto builtin = kn::builtin_factory(clsid)) return builtin(riid, ppv);
  if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  try {
    auto path = default_value(clsid_key(clsid) + "\\InprocServer32");
    if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
    return library_class_object(*path, clsid, riid, ppv);
  } catch (const kn::registry_error&) {
    return REGDB_E_READREGDB;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  kn::com_ptr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IClassFactory::iid, factory.put_void());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, riid, ppv);
}

HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid) {
  if (!progid || !clsid) return E_INVALIDARG;
  *clsid = GUID_NULL;
  try {
    std::string name = kn::to_utf8(progid);
    // A version-independent ProgID names its current version.
    for (int hop = 0; hop < 2; ++hop) {
      if (name.empty()) break;
      if (auto text = default_value(name + "\\CLSID")) {
        if (auto g = kn::guid_from_string(*text)) {
          *clsid = *g;
          return S_OK;
        }
        return CO_E_CLASSSTRING;
      }
      auto cur = default_value(name + "\\CurVer");
      if (!cur) break;
      name = *cur;
    }
    return CO_E_CLASSSTRING;
  } catch (const kn::registry_error&) {
    return REGDB_E_READREGDB;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progid) {
  if (!progid) return E_INVALIDARG;
  *progid = nullptr;
  try {
    auto text = default_value(clsid_key(clsid) + "\\ProgID");
    if (!text) return REGDB_E_CLASSNOTREG;
    std::u16string wide = kn::to_utf16(*text);
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
    *progid = out;
    return S_OK;
  } catch (const kn::registry_error&) {
    return REGDB_E_READREGDB;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

void* CoTaskMemAlloc(std::size_t bytes) {
  return std::malloc(bytes ? bytes : 1);
}
void CoTaskMemFree(void* p) {
  std::free(p);
}

void CoFreeUnusedLibraries() {
  std::lock_guard lock(g_libraries_mutex);
  auto& map = libraries();
  for (auto it = map.begin(); it != map.end();) {
    if (it->second.can_unload && it->second.can_unload() == S_OK) {
      dlclose(it->second.handle);
      it = map.erase(it);
    } else {
      ++it;
    }
  }
}

namespace kn {
CLSID clsid_from_progid(std::string_view progid) {
  CLSID clsid;
  check(CLSIDFromProgID(to_utf16(progid).c_str(), &clsid));
  return clsid;
}

std::string module_path(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

HRESULT server_get_class_object(std::span<const class_entry> classes, REFCLSID clsid, REFIID riid,
                                void** ppv) noexcept {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (const auto& c : classes)
    if (c.reg.clsid == clsid) return c.get_factory(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

namespace {
std::string typelib_key(const type_library& lib) {
  return "TypeLib\\" + guid_to_string(lib.libid);
}
std::string typelib_version(const type_library& lib) {
  return std::to_string(lib.major) + "." + std::to_string(lib.minor);
}

void register_class(const class_registration& r, const std::string& path, const type_library& lib) {
  std::string clsid = guid_to_string(r.clsid);
  for (std::string_view progid : {r.progid, r.version_independent}) {
    if (progid.empty()) continue;
    reg_key key = reg_key::create(HKEY_CLASSES_ROOT, progid);
    key.set_string("", r.description);
    key.create_subkey("CLSID").set_string("", clsid);
    if (progid == r.version_independent && !r.progid.empty())
      key.create_subkey("CurVer").set_string("", r.progid);
  }
  // The class key is replaced whole, so nothing of an older registration lingers.
  reg_key root = reg_key::create(HKEY_CLASSES_ROOT, "CLSID");
  root.delete_tree(clsid);
  reg_key key = root.create_subkey(clsid);
  key.set_string("", r.description);
  if (!r.progid.empty()) key.create_subkey("ProgID").set_string("", r.progid);
  if (!r.version_independent.empty())
    key.create_subkey("VersionIndependentProgID").set_string("", r.version_independent);
  key.create_subkey("Programmable");
  reg_key server = key.create_subkey("InprocServer32");
  server.set_string("", path);
  server.set_string("ThreadingModel", r.threading);
  key.create_subkey("TypeLib").set_string("", guid_to_string(lib.libid));
  if (r.control) {
    key.create_subkey("Control");
    key.create_subkey("Insertable");
    key.create_subkey("ToolboxBitmap32")
        .set_string("", path + ", " + std::to_string(r.toolbox_bitmap));
    reg_key misc = key.create_subkey("MiscStatus");
    misc.set_string("", "0");
    if (!r.misc_status_1.empty()) misc.create_subkey("1").set_string("", r.misc_status_1);
    key.create_subkey("Version").set_string("", r.version);
  }
}

void unregister_class(const class_registration& r) {
  std::string clsid = guid_to_string(r.clsid);
  for (std::string_view progid : {r.progid, r.version_independent}) {
    if (progid.empty()) continue;
    // Only our own ProgIDs: another class may have taken the name since.
    auto owner = default_value(std::string(progid) + "\\CLSID");
    if (owner && guid_from_string(*owner) == std::optional<GUID>(r.clsid)) {
      reg_key(HKEY_CLASSES_ROOT).delete_tree(progid);
    }
  }
  if (auto root = reg_key::open(HKEY_CLASSES_ROOT, "CLSID", KEY_ALL_ACCESS))
    root->delete_tree(clsid);
}
}  // namespace

HRESULT server_register(std::span<const class_entry> classes, const type_library& lib,
                        const void* anchor) noexcept {
  try {
    std::string path = module_path(anchor);
    if (path.empty()) return SELFREG_E_CLASS;
    registry_transaction tx;
    for (const auto& c : classes) register_class(c.reg, path, lib);
    reg_key tl = reg_key::create(HKEY_CLASSES_ROOT, typelib_key(lib) + "\\" + typelib_version(lib));
    tl.set_string("", lib.description);
    tl.create_subkey("0\\linux").set_string("", path);
    tl.create_subkey("FLAGS").set_string("", "0");
    tx.commit();
    return S_OK;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

HRESULT server_unregister(std::span<const class_entry> classes, const type_library& lib) noexcept {
  try {
    registry_transaction tx;
    for (const auto& c : classes) unregister_class(c.reg);
    if (auto root = reg_key::open(HKEY_CLASSES_ROOT, "TypeLib", KEY_ALL_ACCESS))
      root->delete_tree(guid_to_string(lib.libid));
    tx.commit();
    return S_OK;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}
}  // namespace kn
