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
     &kn::factory_of<kn::lumen::CKNLumenData>},
};
const kn::type_library typelib{LIBID_KNLUMENDATACTLLib, "KNLumenDataCtl 1.0 Type Library"};

// The folder of the help pages and samples: the build's tree for the library the build made, and
// for an installed copy the folder that lies where installing puts it beside the library.
std::string installation_tree() {
  std::filesystem::path library = kn::module_path(reinterpret_cast<const void*>(&classes));
  std::filesystem::path folder = library.parent_path();
  if (library.empty() || folder == KN_BUILD_LIBRARY_DIR) return KN_INSTALLATION_PATH;
  return (folder / KN_INSTALLED_TREE_FROM_LIBRARY).lexically_normal().string();
}

HRESULT register_module() noexcept {
  HRESULT hr = kn::server_register(classes, typelib, reinterpret_cast<const void*>(&classes));
  if (FAILED(hr)) return hr;
  try {
    kn::lumen::register_installation_path(installation_tree());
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
