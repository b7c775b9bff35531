/*
 * Parses arbitrary bytes as a module line and requires any parsed type code to fit
 * kMaxTypeCodeLength. The name and active-flag helpers then run on the raw line, whether or not it
 * parsed.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "instrument/core/replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto parsed = kn::inst::parse_module_line(line);
  if (parsed.ok()) {
    (void)kn::inst::module_type_text(parsed->type_code);
    (void)kn::inst::active_flag(parsed->active);
    if (parsed->type_code.size() > kn::inst::kMaxTypeCodeLength) __builtin_trap();
  }
  (void)kn::inst::module_name_from_line(line);
  (void)kn::inst::module_active_from_line(line);
  return 0;
}
