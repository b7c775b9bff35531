// core_xlsx COLUMNS ROWS FILE: the core's path as a process of its own.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core_xlsx.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: core_xlsx COLUMNS ROWS FILE\n");
    return 2;
  }
  std::string error =
      kn::spreadsheet::bench::core_xlsx_write(std::atoi(argv[1]), std::atoi(argv[2]), argv[3]);
  if (!error.empty()) {
    std::fprintf(stderr, "core_xlsx: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
