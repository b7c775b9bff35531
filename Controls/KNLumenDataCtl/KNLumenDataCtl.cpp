// The module: its one class and the four in-process server entry points. Registration also
// records the installation path, under which the help pages and the Rapid Block samples lie.
#include <filesystem>

#include "Controls/KNLumenDataCtl/InstallPaths.h"
#include "Controls/KNLumenDataCtl/KNLumenData.h"
#include "platform/com/server.h"
#include "platform/registry/reg_key.h"

namespace {
const kn::class_entry classes[] = {
    {{CLSID_KNLumenData, "KNLumenDataCtl.KNLumenData.1", "KNLumenDataCtl.KNLumenData",
      "KNLumenData Control", "Apartment", true, 101, "131473"},
     &kn::factory_of<CKNLumenData>},
};
const kn::type_library typelib{LIBID_KNLUMENDATACTLLib, "KNLumenDataCtl 1.0 Type Library"};

// The folder of the help pages and samples: the build's tree for the library the build made, and
// for an installed copy the folder that lies where installing puts it beside the library.
std::string installation_path() {
  std::filesystem::path library = kn::module_path(reinterpret_cast<const void*>(&classes));
  std::filesystem::path folder = library.parent_path();
  if (library.empty() || folder == KN_BUILD_LIBRARY_DIR) return KN_INSTALLATION_PATH;
  return (folder / KN_INSTALLED_TREE_FROM_LIBRARY).lexically_normal().string();
}

HRESULT register_module() noexcept {
  HRESULT hr = kn::server_register(classes, typelib, reinterpret_cast<const void*>(&classes));
  if (FAILED(hr)) return hr;
  try {
    RegisterInstallationPath(installation_path());
  } catch (...) {
    // Self-registration reports every failure as SELFREG_E_CLASS.
    return SELFREG_E_CLASS;
  }
  return hr;
}
}  // namespace

extern "C" [[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                    void** ppv) {
  return kn::server_get_class_object(classes, clsid, riid, ppv);
}
extern "C" [[gnu::visibility("default")]] HRESULT DllCanUnloadNow() {
  return kn::this_module.idle() ? S_OK : S_FALSE;
}
extern "C" [[gnu::visibility("default")]] HRESULT DllRegisterServer() {
  return register_module();
}
extern "C" [[gnu::visibility("default")]] HRESULT DllUnregisterServer() {
  return kn::server_unregister(classes, typelib);
}
