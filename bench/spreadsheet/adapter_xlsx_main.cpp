// adapter_xlsx COLUMNS ROWS FILE [direct LEVEL]: the adapter's path into libknspreadsheet as a
// process of its own, saving through libxlsxwriter or through the direct engine.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "adapter_xlsx.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: adapter_xlsx COLUMNS ROWS FILE [direct LEVEL]\n");
    return 2;
  }
  kn::spreadsheet::xlsx_options options;
  if (argc > 5 && std::string(argv[4]) == "direct") {
    options.engine = kn::spreadsheet::xlsx_engine::direct;
    options.compression_level = std::atoi(argv[5]);
  }
  std::string error = kn::spreadsheet::bench::adapter_xlsx_write(
      std::atoi(argv[1]), std::atoi(argv[2]), argv[3], options);
  if (!error.empty()) {
    std::fprintf(stderr, "adapter_xlsx: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
