// The stand-in instrument's command lines from a client: splitting and dispatch never fail
// hard, whatever the line.

#include <string>

#include "tools/kninstsim/instrument_sim.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kn::sim::instrument_sim instrument{kn::sim::instrument_options{}};
  const std::string line(reinterpret_cast<const char*>(data), size);
  // Large counts only make big answers, slowly; they are bounded and tested elsewhere.
  int digits = 0;
  for (char c : line) {
    digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
    if (digits > 4) return 0;
  }
  kn::sim::client_session session(
      instrument,
      data[0] & 1 ? kn::sim::service_kind::analyzer : kn::sim::service_kind::run_control, -1, -1);
  kn::sim::line_reply reply;
  instrument.commands().run(session, line, reply);
  return 0;
}
