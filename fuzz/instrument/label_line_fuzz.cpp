/*
 * Parses arbitrary bytes as one label line. When that succeeds, it requires a non-negative bit
 * size and runs the byte size, analog scale, string format and label spacing helpers on the parsed
 * label.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "instrument/core/acquisition_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto label = kn::inst::parse_label_line(line);
  if (label.ok()) {
    if (label->bit_size < 0) __builtin_trap();
    (void)label->byte_size();
    (void)kn::inst::analog_scale_factors(*label);
    (void)kn::inst::string_format(*label);
    (void)kn::inst::add_label_spacing(*label, 1000);
  }
  return 0;
}
