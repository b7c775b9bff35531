// The module: its one class and the four in-process server entry points. Registration also
// records the installation path, under which the help pages and the Rapid Block samples lie.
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

HRESULT register_module() noexcept {
  HRESULT hr = kn::server_register(classes, typelib, reinterpret_cast<const void*>(&classes));
  if (FAILED(hr)) return hr;
  try {
    RegisterInstallationPath(KN_INSTALLATION_PATH);
  } catch (...) {
    // Self-registration reports every failure as SELFREG_E_CLASS.
    return SELFREG_E_CLASS;
  }
  return hr;
}

HRESULT unregister_module() noexcept {
  return kn::server_unregister(classes, typelib);
}
}  // namespace

KN_DEFINE_SERVER_ENTRY_POINTS_WITH(classes, register_module, unregister_module)
