// The services-file reader and the dotted-address parser over arbitrary text.

#include <cstdlib>
#include <string_view>

#include "platform/net/sockets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"knorca", "knvega", "a"}) {
    if (auto port = kn::net::find_service(text, name, "tcp"); port && *port == 0) std::abort();
  }
  if (auto address = kn::net::parse_dotted(text)) {
    // A parsed address has only digits, dots and hex letters, and prints back as an address.
    if (!kn::net::parse_dotted(kn::net::format_dotted(*address))) std::abort();
  }
  return 0;
}
