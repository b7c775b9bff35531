// Opens an arbitrary file as the registry database and walks, reads and
// changes everything in it: a damaged or foreign file must give errors only.
// Then reads it again as the system-wide database beneath an empty one and
// changes the merged view: the system's file must stay as it was.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/registry/reg_key.h"

namespace {

void walk(const kn::reg_key& key, int depth) {
  if (depth > 32) return;
  for (const auto& name : key.value_names()) key.get_value(name);
  for (const auto& name : key.subkey_names()) {
    auto sub = key.open_subkey(name, KEY_ALL_ACCESS);
    if (sub) walk(*sub, depth + 1);
  }
}

void walk_and_change() {
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    try {
      walk(kn::reg_key(root), 0);
      kn::reg_key::create(root, "Fuzz\\Written").set_string("", "x");
      kn::reg_key(root).delete_tree("");
    } catch (const kn::registry_error&) {
    }
  }
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/kn_registry_file_fuzz_" + std::to_string(getpid()) + ".db";
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  kn::registry_use_database(path);
  walk_and_change();
  kn::registry_reload();

  std::string before = contents(path);
  kn::registry_use_databases(":memory:", path);
  walk_and_change();
  kn::registry_reload();
  if (contents(path) != before) std::abort();  // a reader wrote to the system's file
  return 0;
}
