/*
 * Reads and writes the installation path as the string value "Path" under the application paths
 * key of HKEY_LOCAL_MACHINE, and builds the help and Rapid Block paths from it by plain string
 * concatenation.
 */
#include "Controls/KNLumenDataCtl/InstallPaths.h"

#include "platform/registry/reg_key.h"

namespace kn::lumen {
std::string installation_path() {
  try {
    auto key = kn::reg_key::open(HKEY_LOCAL_MACHINE, kAppPathsKey);
    if (!key) return {};
    // The value names are walked and compared exactly, so a key without "Path" ends the loop and
    // returns empty, as does a "Path" of any type other than REG_SZ.
    for (const std::string& name : key->value_names()) {
      if (name != "Path") continue;
      auto value = key->get_value(name);
      if (!value || value->type != REG_SZ) return {};
      return *key->get_string(name);
    }
  } catch (const kn::registry_error&) {
    // An unreadable registry is an unknown installation, as a missing key is.
  }
  return {};
}

void register_installation_path(std::string_view path) {
  kn::reg_key::create(HKEY_LOCAL_MACHINE, kAppPathsKey).set_string("Path", path);
}

std::string help_page_path(std::string_view installation, unsigned long context) {
  std::string_view page = "index.html";
  switch (context) {
    case kHelpToolbar:
      page = "toolbar.html";
      break;
    case kHelpConnect:
      page = "connect.html";
      break;
    case kHelpGetData:
      page = "get_data.html";
      break;
    default:
      break;
  }
  // Example: installation "/opt/kn" with kHelpConnect gives "/opt/kn/Help/connect.html"; an
  // unknown context, 0 included, gives "/opt/kn/Help/index.html".
  return std::string(installation) + "/Help/" + std::string(page);
}

std::string default_rapid_block_directory(std::string_view installation) {
  return std::string(installation) + "/Excel/rapidblk";
}
}  // namespace kn::lumen
