/*
 * Supplies COM class creation and registration on top of dlopen. CoGetClassObject serves built-in
 * classes first. Otherwise it looks up the CLSID's in-process server path, loads that library once
 * into a process-wide map guarded by a mutex, and asks its DllGetClassObject for the factory.
 * CoCreateInstance goes through CoGetClassObject and the factory's CreateInstance, and
 * CoFreeUnusedLibraries closes libraries whose DllCanUnloadNow answers S_OK. The kn functions let
 * a server library answer for its own class table and write or remove its class and type library
 * keys inside a registry transaction.
 */
#include "platform/com/server.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/automation/text.h"
#include "platform/com/builtin.h"
#include "platform/registry/class_keys.h"
#include "platform/registry/reg_key.h"
#include "platform/registry/registry.h"

namespace {
// Libraries loaded for class creation, by path. A library stays loaded until
// CoFreeUnusedLibraries finds that it can unload.
struct loaded_library {
  void* handle;
  DllCanUnloadNowFn can_unload;
};
std::mutex g_libraries_mutex;
std::map<std::string, loaded_library>& libraries() {
  // A function-local static, so the map exists on first use whatever the initialization order;
  // every access holds g_libraries_mutex.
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
      // RTLD_NOW resolves all symbols at load, so a library with unresolved references fails here;
      // RTLD_LOCAL keeps its symbols out of the global namespace.
      void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) return CO_E_DLLNOTFOUND;
      // DllCanUnloadNow is optional; a library without it is never unloaded by
      // CoFreeUnusedLibraries.
      auto can = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
      // A library without DllGetClassObject is closed at once and never enters the map.
      if (!dlsym(handle, "DllGetClassObject")) {
        dlclose(handle);
        return CO_E_ERRORINDLL;
      }
      it = map.emplace(path, loaded_library{handle, can}).first;
    }
    get = reinterpret_cast<DllGetClassObjectFn>(dlsym(it->second.handle, "DllGetClassObject"));
  }
  // Called after the lock is released, so a factory that itself creates classes can re-enter
  // CoGetClassObject without deadlocking on the non-recursive mutex.
  return get(clsid, riid, ppv);
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Built-in classes bypass both the context check and the registry.
  if (auto builtin = kn::builtin_factory(clsid)) return builtin(riid, ppv);
  if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  return kn::guard({}, [&] {
    auto path = kn::inproc_server_path(kn::guid_to_string(clsid));
    // A missing path and an empty path both count as an unregistered class.
    if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
    return library_class_object(*path, clsid, riid, ppv);
  });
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
  return kn::guard({}, [&] {
    auto text = kn::clsid_from_progid_text(kn::to_utf8(progid));
    if (!text) return CO_E_CLASSSTRING;
    auto g = kn::guid_from_string(*text);
    if (!g) return CO_E_CLASSSTRING;
    *clsid = *g;
    return S_OK;
  });
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progid) {
  if (!progid) return E_INVALIDARG;
  *progid = nullptr;
  return kn::guard({}, [&] {
    auto text = kn::progid_from_clsid_text(kn::guid_to_string(clsid));
    if (!text) return REGDB_E_CLASSNOTREG;
    std::u16string wide = kn::to_utf16(*text);
    // Allocated with CoTaskMemAlloc, so the caller frees it with CoTaskMemFree; the size counts
    // the terminating zero unit.
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
    *progid = out;
    return S_OK;
  });
}

void* CoTaskMemAlloc(std::size_t bytes) {
  // A zero-byte request still allocates one byte, so a successful allocation is never null.
  return std::malloc(bytes ? bytes : 1);
}
void CoTaskMemFree(void* p) {
  std::free(p);
}

void CoFreeUnusedLibraries() {
  std::lock_guard lock(g_libraries_mutex);
  auto& map = libraries();
  for (auto it = map.begin(); it != map.end();) {
    // Only an explicit S_OK unloads; any other answer or a missing export keeps the library.
    if (it->second.can_unload && it->second.can_unload() == S_OK) {
      dlclose(it->second.handle);
      // erase returns the next iterator, which keeps the loop valid while removing.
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
  // realpath gives an absolute path without links; if it fails, the loader's own name is returned
  // as it stands.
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
  class_keys k;
  k.clsid = guid_to_string(r.clsid);
  k.progid = r.progid;
  k.vi_progid = r.version_independent;
  k.description = r.description;
  if (r.progid_description) k.progid_description = std::string(*r.progid_description);
  if (r.vi_progid_description) k.vi_progid_description = std::string(*r.vi_progid_description);
  k.server_path = path;
  k.threading_model = r.threading;
  k.typelib = guid_to_string(lib.libid);
  // Controls are marked insertable as well; the toolbox bitmap, misc status and version are set
  // only for controls.
  k.control = k.insertable = r.control;
  if (r.control) {
    k.toolbox_bitmap = r.toolbox_bitmap;
    k.misc_status = r.misc_status_1;
    k.version = r.version;
  }
  register_class_keys(k);
}
}  // namespace

HRESULT server_register(std::span<const class_entry> classes, const type_library& lib,
                        const void* anchor) noexcept {
  // Self-registration reports every failure as SELFREG_E_CLASS.
  HRESULT hr = guard({}, [&] {
    std::string path = module_path(anchor);
    // Without a module path there is nothing to register as the server.
    if (path.empty()) return SELFREG_E_CLASS;
    registry_transaction tx;
    for (const auto& c : classes) register_class(c.reg, path, lib);
    reg_key tl = reg_key::create(HKEY_CLASSES_ROOT, typelib_key(lib) + "\\" + typelib_version(lib));
    tl.set_string("", lib.description);
    // The type library points at the same module path as the classes.
    tl.create_subkey("0\\linux").set_string("", path);
    tl.create_subkey("FLAGS").set_string("", "0");
    // commit is reached only after every class key and type library key has been written.
    tx.commit();
    return S_OK;
  });
  // Any failure, a missing module path included, reaches the caller as SELFREG_E_CLASS.
  return FAILED(hr) ? SELFREG_E_CLASS : hr;
}

HRESULT server_unregister(std::span<const class_entry> classes, const type_library& lib) noexcept {
  HRESULT hr = guard({}, [&] {
    registry_transaction tx;
    for (const auto& c : classes)
      unregister_class_keys(guid_to_string(c.reg.clsid), c.reg.progid, c.reg.version_independent);
    // Without a TypeLib root there is nothing to delete, and unregistration still succeeds.
    if (auto root = reg_key::open(HKEY_CLASSES_ROOT, "TypeLib", KEY_ALL_ACCESS))
      root->delete_tree(guid_to_string(lib.libid));
    tx.commit();
    return S_OK;
  });
  return FAILED(hr) ? SELFREG_E_CLASS : hr;
}
}  // namespace kn
