// In-process servers: class factories, the four exported entry points, and class creation.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/com/implements.h"

struct IClassFactory : IUnknown {
  static constexpr IID iid = kn::make_guid("{00000001-0000-0000-C000-000000000046}");
  using base = IUnknown;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept = 0;
  virtual HRESULT LockServer(int lock) noexcept = 0;
};

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_SERVER = 0x15;
inline constexpr DWORD CLSCTX_ALL = 0x17;

// Class creation through the registry: CLSID -> InprocServer32 library -> dlopen -> the
// library's DllGetClassObject -> factory. REGDB_E_CLASSNOTREG when the class is not registered,
// CO_E_DLLNOTFOUND when its library cannot be loaded, CO_E_ERRORINDLL when it lacks the entry
// point. The platform's own classes (the component category manager) need no registration.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* server_info, REFIID riid, void** ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);
// ProgID (versioned, or version-independent through CurVer) -> CLSID; CO_E_CLASSSTRING when
// unknown.
HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid);
// CLSID -> versioned ProgID (a new string the caller frees with CoTaskMemFree).
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progid);
void* CoTaskMemAlloc(std::size_t bytes);
void CoTaskMemFree(void* p);
// Unloads every library loaded for class creation whose DllCanUnloadNow says S_OK.
void CoFreeUnusedLibraries();

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

namespace kn {
// Creates an object by ProgID or CLSID text and returns the requested interface; throws
// hresult_error.
template <class I>
com_ptr<I> create_instance(REFCLSID clsid, DWORD context = CLSCTX_INPROC_SERVER) {
  com_ptr<I> p;
  check(CoCreateInstance(clsid, nullptr, context, I::iid, p.put_void()));
  return p;
}
CLSID clsid_from_progid(std::string_view progid);  // throws hresult_error

// What self-registration writes for one class.
struct class_registration {
  CLSID clsid;
  std::string_view progid;               // "Lib.Class.1"
  std::string_view version_independent;  // "Lib.Class"
  std::string_view description;          // "Class Class"
  std::string_view threading = "Apartment";
  bool control = false;  // Control, Insertable, ToolboxBitmap32, MiscStatus, Version
  int toolbox_bitmap = 0;
  std::string_view misc_status_1;  // MiscStatus\1 value, e.g. "131473"
  std::string_view version = "1.0";
  // Defaults of the two ProgID keys when they differ from `description`.
  std::optional<std::string_view> progid_description;
  std::optional<std::string_view> vi_progid_description;
};
struct type_library {
  GUID libid;
  std::string_view description;
  int major = 1;
  int minor = 0;
};

// The factory of a class with a default constructor; aggregation is refused.
template <class D>
class class_factory final : public implements<class_factory<D>, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) noexcept override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return guard({}, [&] { return make_self<D>()->QueryInterface(riid, ppv); });
  }
  HRESULT LockServer(int lock) noexcept override {
    if (lock)
      ++this_module.locks;
    else
      --this_module.locks;
    return S_OK;
  }
};

// One creatable class of a library: its registration and its factory.
struct class_entry {
  class_registration reg;
  HRESULT (*get_factory)(REFIID riid, void** ppv);
};
template <class D>
HRESULT factory_of(REFIID riid, void** ppv) {
  return guard({}, [&] { return make_self<class_factory<D>>()->QueryInterface(riid, ppv); });
}

// Bodies of the four entry points of a library. `anchor` is any address inside the library
// (to find its path for InprocServer32).
HRESULT server_get_class_object(std::span<const class_entry> classes, REFCLSID clsid, REFIID riid,
                                void** ppv) noexcept;
HRESULT server_register(std::span<const class_entry> classes, const type_library& lib,
                        const void* anchor) noexcept;
HRESULT server_unregister(std::span<const class_entry> classes, const type_library& lib) noexcept;
// Absolute path of the shared object that contains address.
std::string module_path(const void* address);
}  // namespace kn

// Defines the four exported entry points of a library whose self-registration does more than write
// its classes' keys: register_fn and unregister_fn (HRESULT() noexcept, defined before) do it.
#define KN_DEFINE_SERVER_ENTRY_POINTS_WITH(classes, register_fn, unregister_fn)             \
  extern "C" [[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID c, REFIID i, \
                                                                      void** p) {           \
    return kn::server_get_class_object(classes, c, i, p);                                   \
  }                                                                                         \
  extern "C" [[gnu::visibility("default")]] HRESULT DllCanUnloadNow() {                     \
    return kn::this_module.idle() ? S_OK : S_FALSE;                                         \
  }                                                                                         \
  extern "C" [[gnu::visibility("default")]] HRESULT DllRegisterServer() {                   \
    return register_fn();                                                                   \
  }                                                                                         \
  extern "C" [[gnu::visibility("default")]] HRESULT DllUnregisterServer() {                 \
    return unregister_fn();                                                                 \
  }

// Defines the four exported entry points of a library from its class table and type library.
#define KN_DEFINE_SERVER_ENTRY_POINTS(classes, typelib)                                    \
  namespace {                                                                              \
  HRESULT kn_register_server() noexcept {                                                  \
    return kn::server_register(classes, typelib, reinterpret_cast<const void*>(&classes)); \
  }                                                                                        \
  HRESULT kn_unregister_server() noexcept {                                                \
    return kn::server_unregister(classes, typelib);                                        \
  }                                                                                        \
  }                                                                                        \
  KN_DEFINE_SERVER_ENTRY_POINTS_WITH(classes, kn_register_server, kn_unregister_server)
