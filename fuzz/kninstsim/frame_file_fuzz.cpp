// The frame file parser: any text gives a frame or a "line N: ..." error, and every value a
// parsed frame's generators make can be taken at the ends of its states.

#include <string_view>

#include "tools/kninstsim/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto frame = kn::sim::parse_frame(text, &error);
  if (!frame) {
    if (error.rfind("line ", 0) != 0) __builtin_trap();
    return 0;
  }
  for (const kn::sim::frame_module& m : frame->modules) {
    (void)m.line();
    for (const kn::sim::frame_label& l : m.labels) {
      (void)l.info_line();
      for (std::int64_t s : {m.first_state, m.last_state, std::int64_t{0}}) {
        if (l.type == kn::sim::frame_label::ascii) {
          if (kn::sim::label_text(l, s).size() != static_cast<std::size_t>(l.bits / 8))
            __builtin_trap();
        } else {
          (void)kn::sim::label_value(m, l, s);
        }
      }
    }
  }
  return 0;
}
