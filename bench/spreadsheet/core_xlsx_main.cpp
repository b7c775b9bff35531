// core_xlsx COLUMNS ROWS FILE [direct LEVEL]: the core's path as a process of its own, saving
// through libxlsxwriter or through the direct engine at the given compression level.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core_xlsx.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: core_xlsx COLUMNS ROWS FILE [direct LEVEL]\n");
    return 2;
  }
  kn::spreadsheet::xlsx_options options;
  if (argc > 5 && std::string(argv[4]) == "direct") {
    options.engine = kn::spreadsheet::xlsx_engine::direct;
    options.compression_level = std::atoi(argv[5]);
  }
  std::string error = kn::spreadsheet::bench::core_xlsx_write(std::atoi(argv[1]),
                                                              std::atoi(argv[2]), argv[3], options);
  if (!error.empty()) {
    std::fprintf(stderr, "core_xlsx: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
