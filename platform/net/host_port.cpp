/*
 * Splits an address text into a host and an optional port, throwing std::runtime_error that quotes
 * the whole input on any refusal. A bracketed address must come out as dotted IPv4 text. An
 * unbracketed text is split at its one colon.
 */
#include "platform/net/host_port.h"

#include <arpa/inet.h>

#include <charconv>
#include <stdexcept>

#include "platform/net/sockets.h"

namespace kn::net {
namespace {

[[noreturn]] void refuse(std::string_view whole, const std::string& reason) {
  throw std::runtime_error("'" + std::string(whole) + "': " + reason);
}

std::uint16_t parse_port(std::string_view text, std::string_view whole) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  // from_chars rejects signs and spaces. Empty text, leftover characters, 0 and values above 65535
  // are refused too.
  auto [p, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || p != end || value == 0 || value > 65535)
    refuse(whole, "the port must be a number from 1 to 65535");
  return static_cast<std::uint16_t>(value);
}

// The host of a bracketed address, as the IPv4 session can take it.
std::string bracketed_host(std::string_view address, std::string_view whole) {
  const std::string text(address);
  // Text that parse_dotted accepts is returned as written, so its other forms, such as octal
  // parts, pass through unchanged.
  if (net::parse_dotted(text)) return text;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) refuse(whole, "'" + text + "' is no IP address");
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    // An IPv4-mapped address keeps the IPv4 address in its last four bytes, which are assembled
    // most significant first.
    const unsigned char* b = v6.s6_addr + 12;
    return net::format_dotted(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                              std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]});
  }
  refuse(whole,
         "the instrument's LAN session runs over IPv4 only; give its IPv4 address or host name");
}

}  // namespace

host_port parse_host_port(std::string_view text) {
  host_port result;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) refuse(text, "no ']' after the address");
    // The port is checked before the address, so a text that is wrong in both reports the port.
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') refuse(text, "':PORT' or nothing after ']'");
      result.port = parse_port(rest.substr(1), text);
    }
    result.host = bracketed_host(text.substr(1, close - 1), text);
    return result;
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    result.host = std::string(text);
    return result;
  }
  // A second colon means an unbracketed IPv6 address. Empty text has no colon at all and comes
  // back as an empty host.
  if (text.find(':', colon + 1) != std::string_view::npos)
    refuse(text, "an IPv6 address goes in brackets, [ADDRESS]:PORT");
  if (colon == 0) refuse(text, "no host before the port");
  result.host = std::string(text.substr(0, colon));
  result.port = parse_port(text.substr(colon + 1), text);
  return result;
}

}  // namespace kn::net
