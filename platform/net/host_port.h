// The instrument's address as people write it: HOST, HOST:PORT, [ADDRESS] or [ADDRESS]:PORT.
// A host name never holds ':', so a colon outside brackets always starts the port. PORT is the
// command connection; the control connection is the next port. Plain C++.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kn::net {

struct host_port {
  std::string host;                   // a host name or a dotted IPv4 address
  std::optional<std::uint16_t> port;  // the command port, when given
};

// Splits `text` into host and port. An IPv4-mapped IPv6 address in brackets stands for its IPv4
// address; other IPv6 addresses are refused (the LAN session runs over IPv4). A text without ':'
// and '[' comes back as it stands, port unset. Throws std::runtime_error with a one-line reason.
host_port parse_host_port(std::string_view text);

}  // namespace kn::net
