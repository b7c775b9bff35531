// knregsvr: registers and unregisters in-process server libraries, and lists registered classes.
#include <dlfcn.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/automation/hresult.h"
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
      std::string text = kn::hresult_message(hr);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      std::fprintf(stderr, "knregsvr: %s of %s failed: %s%s%s\n", entry, lib.c_str(),
                   hex(hr).c_str(), text.empty() ? "" : " ", text.c_str());
      std::string why = kn::registry_last_failure();
      if (!why.empty()) std::fprintf(stderr, "knregsvr: %s\n", why.c_str());
    }
  }
  dlclose(handle);
  return ok;
}

void list_classes() {
  auto root = kn::reg_key::open(HKEY_CLASSES_ROOT, "CLSID");
  if (!root) return;
  for (const std::string& clsid : root->subkey_names()) {
    auto server = root->open_subkey(clsid + "\\InprocServer32");
    if (!server) continue;
    auto progid = root->open_subkey(clsid + "\\ProgID");
    std::string name = progid ? progid->get_string("").value_or("") : "";
    std::printf("%s %s %s\n", clsid.c_str(), name.empty() ? "-" : name.c_str(),
                server->get_string("").value_or("").c_str());
  }
}
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Registers in-process server libraries in the knlumen registry"};
  bool unregister = false, list = false;
  std::vector<std::string> libs;
  app.add_flag("-u,--unregister", unregister, "Unregister instead of register");
  app.add_flag("--list", list, "List the registered classes (CLSID, ProgID, library)");
  app.add_option("LIB", libs, "Libraries to (un)register");
  CLI11_PARSE(app, argc, argv);
  try {
    kn::registry_open();
    if (list) {
      list_classes();
      return 0;
    }
    if (libs.empty()) {
      std::fprintf(stderr, "knregsvr: no library given (see --help)\n");
      return 1;
    }
    bool ok = true;
    for (const auto& lib : libs) ok = run_entry(lib, unregister) && ok;
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "knregsvr: %s\n", e.what());
    return 1;
  }
}
