// The instrument's address as people write it (HOST, HOST:PORT, [ADDRESS]:PORT) over arbitrary
// text: it splits or refuses with a reason, never anything else.

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "platform/net/host_port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const kn::net::host_port parsed = kn::net::parse_host_port(text);
    // A port given is a real port, and a host is never empty nor holds a colon.
    if (parsed.port && *parsed.port == 0) std::abort();
    if (parsed.port && (parsed.host.empty() || parsed.host.find(':') != std::string::npos))
      std::abort();
  } catch (const std::runtime_error& e) {
    if (std::string_view(e.what()).empty()) std::abort();
  }
  return 0;
}
