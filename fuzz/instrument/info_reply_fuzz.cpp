/*
 * Splits arbitrary text at line feeds into the lines a gateway would hand over and parses them as
 * an acquisition information reply. A successful parse must name at most four labels fewer than
 * there are lines, and must never give a negative label spacing.
 */
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "instrument/core/acquisition_info.h"

// The input is the reply text; its lines are what the gateway hands over.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  auto info = kn::inst::parse_acquisition_info(lines);
  if (info.ok()) {
    if (info->labels.size() + 4 > lines.size()) __builtin_trap();
    if (info->label_spacing < 0) __builtin_trap();
  }
  return 0;
}
