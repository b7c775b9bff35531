// knregsvr: registers and unregisters in-process server libraries, and lists registered classes,
// in the user's registry (which reads the system-wide one beneath it) or, with --system, in the
// system-wide registry alone.
#include <dlfcn.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/automation/hresult.h"
#include "platform/com/error.h"
#include "platform/com/server.h"
#include "platform/registry/reg_key.h"
#include "platform/registry/registry.h"

namespace {
std::string hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

// Loads lib, calls its registration entry point, and unloads it again.
bool run_entry(const std::string& lib, bool unregister) {
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  // RTLD_NOW makes unresolved symbols fail at load rather than at the call, and RTLD_LOCAL keeps
  // this library's symbols out of the way of libraries loaded after it.
  void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "knregsvr: cannot load %s: %s\n", lib.c_str(), dlerror());
    return false;
  }
  auto fn = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, entry));
  bool ok = false;
  if (!fn) {
    std::fprintf(stderr, "knregsvr: %s has no %s entry point\n", lib.c_str(), entry);
  } else {
    HRESULT hr = fn();
    ok = SUCCEEDED(hr);
    if (!ok) {
      // The system message may end in a line break, which would split the one-line report, so it
      // is stripped before printing.
      std::string text = kn::hresult_message(hr);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      std::fprintf(stderr, "knregsvr: %s of %s failed: %s%s%s\n", entry, lib.c_str(),
                   hex(hr).c_str(), text.empty() ? "" : " ", text.c_str());
      // The library's own account of the failure, else the registry's.
      std::string why = kn::take_error_info(hr).description;
      if (why.empty()) why = kn::registry_last_failure();
      if (!why.empty()) std::fprintf(stderr, "knregsvr: %s\n", why.c_str());
      std::string system = kn::registry_system_database_path();
      // When an unregister fails with the registry's own access-denied text and a system-wide
      // registry exists, the user is pointed to --system to remove what is held there.
      if (unregister && !system.empty() &&
          why.find(kn::registry_error_text(ERROR_ACCESS_DENIED)) != std::string::npos)
        std::fprintf(stderr,
                     "knregsvr: what the system-wide registry %s holds is unregistered with "
                     "--system\n",
                     system.c_str());
    }
  }
  // The library is unloaded whether or not its entry point ran or succeeded, so each listed
  // library is loaded and released in turn.
  dlclose(handle);
  return ok;
}

void list_classes() {
  auto root = kn::reg_key::open(HKEY_CLASSES_ROOT, "CLSID");
  if (!root) return;
  // Only classes with an InprocServer32 subkey are listed. Each line holds the CLSID, then the
  // ProgID (or - when there is none), then the server key's default value.
  for (const std::string& clsid : root->subkey_names()) {
    auto server = root->open_subkey(clsid + "\\InprocServer32");
    if (!server) continue;
    auto progid = root->open_subkey(clsid + "\\ProgID");
    std::string name = progid ? progid->get_string("").value_or("") : "";
    std::printf("%s %s %s\n", clsid.c_str(), name.empty() ? "-" : name.c_str(),
                server->get_string("").value_or("").c_str());
  }
}

constexpr const char* kFooter =
    "Without --system, libraries are (un)registered in the user's registry ($KN_REGISTRY, else\n"
    "$XDG_DATA_HOME/knlumen/registry.db) and --list shows the classes of the user's registry\n"
    "together with those registered system-wide. With --system, registering, unregistering and\n"
    "listing use the system-wide registry alone ($KN_SYSTEM_REGISTRY, else the path this build\n"
    "was configured with), which every user's registry reads; writing it needs root's rights.";

// Hints at the usual reason when the system-wide registry cannot be changed.
void hint_rights(bool system) {
  // Prints the hint only with --system, and only when the registry recorded a failure, so a
  // library that could not be loaded or had no entry point gets no hint about rights.
  if (system && !kn::registry_last_failure().empty())
    std::fprintf(stderr,
                 "knregsvr: changing the system-wide registry %s needs root's rights "
                 "(run as root)\n",
                 kn::registry_system_database_path().c_str());
}
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Registers in-process server libraries in the knlumen registry"};
  app.footer(kFooter);
  bool unregister = false, list = false, system = false;
  std::vector<std::string> libs;
  app.add_flag("-u,--unregister", unregister, "Unregister instead of register");
  app.add_flag("--list", list, "List the registered classes (CLSID, ProgID, library)");
  app.add_flag("--system", system,
               "Use the system-wide registry alone (" + kn::registry_system_database_path() + ")");
  app.add_option("LIB", libs, "Libraries to (un)register");
  CLI11_PARSE(app, argc, argv);
  try {
    if (system) {
      std::string path = kn::registry_system_database_path();
      // An empty path means KN_SYSTEM_REGISTRY was set to empty, which is taken to mean there is
      // no system-wide registry.
      if (path.empty()) {
        std::fprintf(stderr,
                     "knregsvr: there is no system-wide registry (KN_SYSTEM_REGISTRY is "
                     "set and empty)\n");
        return 1;
      }
      // Listing reads the system's file beneath an empty registry of this process: no write
      // access is needed, and a file that is not there is neither created nor an error.
      if (list)
        kn::registry_use_databases(":memory:", path);
      else
        kn::registry_use_database(path);
    }
    // The database must be chosen above, before the registry is opened here.
    kn::registry_open();
    if (list) {
      list_classes();
      return 0;
    }
    // --list needs no libraries; every other run needs at least one.
    if (libs.empty()) {
      std::fprintf(stderr, "knregsvr: no library given (see --help)\n");
      return 1;
    }
    bool ok = true;
    // ok is evaluated second, so every library is attempted even after one fails, and the exit
    // status is 1 if any of them failed.
    for (const auto& lib : libs) ok = run_entry(lib, unregister) && ok;
    if (!ok) hint_rights(system);
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "knregsvr: %s\n", e.what());
    hint_rights(system);
    return 1;
  }
}
