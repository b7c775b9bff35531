// adapter_xlsx COLUMNS ROWS FILE: the adapter's path into libknspreadsheet as a process of its
// own.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "adapter_xlsx.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: adapter_xlsx COLUMNS ROWS FILE\n");
    return 2;
  }
  std::string error =
      kn::spreadsheet::bench::adapter_xlsx_write(std::atoi(argv[1]), std::atoi(argv[2]), argv[3]);
  if (!error.empty()) {
    std::fprintf(stderr, "adapter_xlsx: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
