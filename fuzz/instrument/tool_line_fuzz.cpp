#include <cstddef>
#include <cstdint>
#include <string_view>

#include "instrument/core/replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto parsed = kn::inst::parse_tool_line(line);
  if (parsed.ok()) {
    // Name and type together never hold more than the line.
    if (parsed->name.size() + parsed->type.size() >= size) __builtin_trap();
    (void)kn::inst::tool_class_of(parsed->type);
  }
  return 0;
}
