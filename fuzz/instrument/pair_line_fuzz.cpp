#include <cstddef>
#include <cstdint>
#include <string_view>

#include "instrument/core/commands.h"
#include "instrument/core/replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto pair = kn::inst::parse_pair_line(line);
  if (pair.ok()) {
    if (pair->name.size() > size) __builtin_trap();
    // A pair's name is quoted as a label list when its mask is set.
    (void)kn::inst::compare_mask_command("Compare1", pair->name, pair->mask);
  }
  return 0;
}
