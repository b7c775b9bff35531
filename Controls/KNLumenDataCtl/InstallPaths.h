// Where the installed system keeps its help pages and its Rapid Block samples: paths relative to
// the installation path, a registry value written when the control is registered.
#pragma once

#include <string>
#include <string_view>

namespace kn::lumen {
inline constexpr std::string_view kAppPathsKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KN Tabrix Lumen";

// The help contexts of the control's windows: 0x20000 + the window's template number.
inline constexpr unsigned long kHelpToolbar = 0x20000 + 103;
inline constexpr unsigned long kHelpConnect = 0x20000 + 114;
inline constexpr unsigned long kHelpGetData = 0x20000 + 115;

// The string value named exactly "Path" of the application paths key under HKEY_LOCAL_MACHINE;
// empty when the key cannot be opened or holds no such string.
std::string installation_path();
// Writes that value (registration). Throws kn::registry_error.
void register_installation_path(std::string_view path);

// The help page of a context: installation path + "/Help/" + the topic's page (the contents page
// for a context without a topic of its own).
std::string help_page_path(std::string_view installation, unsigned long context);
// installation path + "/Excel/rapidblk"
std::string default_rapid_block_directory(std::string_view installation);
}  // namespace kn::lumen
