// Writes the Rapid Block files the module's tests read that the sample files do not hold:
// rapid_block_files OUT writes a data set "Buses" whose two labels Bus1:DATA and Bus2:DATA both
// read "DATA".
#include <cstdio>
#include <exception>

#include "Controls/KNLumenDataCtl/RapidBlockFile/writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rapid_block_files OUT\n");
    return 2;
  }
  kn::rb_data_set buses;
  buses.name = "Buses";
  auto bus = [](int id, const char* name, std::vector<std::uint64_t> values) {
    kn::rb_label l;
    l.id = id;
    l.full_name = name;
    l.data = {kn::rb_array{id + 100, 16, false, std::move(values)}};
    return l;
  };
  buses.labels = {bus(1, "Bus1:DATA", {1, 2, 3}), bus(2, "Bus2:DATA", {4, 5, 6}),
                  bus(3, "Bus3:ADDR", {7, 8, 9})};
  buses.abscissa.samples = 3;
  buses.abscissa.trigger_row = 0;
  kn::rb_file file;
  file.data_sets = {buses};
  try {
    kn::write_rapid_block_file(argv[1], file);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rapid_block_files: %s\n", e.what());
    return 1;
  }
  return 0;
}
