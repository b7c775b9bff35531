// registry_writer DB PREFIX COUNT: writes COUNT keys HKCU\Concurrency\PREFIX\<i>
// with value "n" = i, each write its own transaction, so that a test can run
// several writers against one database at once.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry/registry.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: registry_writer DB PREFIX COUNT\n");
    return 2;
  }
  kn::registry_use_database(argv[1]);
  int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    std::string path = std::string("Concurrency\\") + argv[2] + "\\" + std::to_string(i);
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
      DWORD n = static_cast<DWORD>(i);
      rc = RegSetValueExA(key, "n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n);
      RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS) {
      std::fprintf(stderr, "registry_writer: %s (%d) %s\n", path.c_str(), static_cast<int>(rc),
                   kn::registry_last_failure().c_str());
      return 1;
    }
  }
  return 0;
}
