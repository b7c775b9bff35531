// The tests' VCD reader over one input, then every variable's value at every change. Any outcome
// but a dump or std::runtime_error is a bug.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "tests/support/vcd_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const kn::test::vcd_dump dump =
        kn::test::read_vcd(std::string_view(reinterpret_cast<const char*>(data), size));
    for (std::size_t k = 0; k < dump.variables.size(); ++k)
      for (const auto& [time, value] : dump.variables[k].changes)
        if (dump.value_at(k, time) != value) std::abort();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
