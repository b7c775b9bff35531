#include "tools/knlumen/instrument_target.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/net/sockets.h"

namespace kn::cli {
namespace {

// The gateway's analyzer session, which every subcommand here opens.
constexpr std::string_view kCommandService = "knorca";
constexpr std::uint16_t kCommandDefaultPort = 6500;
// The longest reply time-out the gateway takes.
constexpr double kMaxTimeoutSeconds = 24 * 3600;

std::uint16_t parse_port(std::string_view text, std::string_view whole) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || p != end || value == 0 || value > 65535)
    throw std::runtime_error("'" + std::string(whole) + "': the port must be a number from 1 to " +
                             "65535");
  return static_cast<std::uint16_t>(value);
}

// The host of a bracketed address, as the gateway (IPv4 only) can take it.
std::string bracketed_host(std::string_view address, std::string_view whole) {
  const std::string text(address);
  if (net::parse_dotted(text)) return text;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1)
    throw std::runtime_error("'" + std::string(whole) + "': '" + text + "' is no IP address");
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    const unsigned char* b = v6.s6_addr + 12;
    return net::format_dotted(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                              std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]});
  }
  throw std::runtime_error("'" + std::string(whole) +
                           "': the instrument's LAN session runs over IPv4 only; give its IPv4 "
                           "address or host name");
}

// The whole text of a readable file; throws when it cannot be read.
std::string read_services_file(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = fd < 0 ? errno : EISDIR;
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(std::string("$KN_SERVICES names '") + path +
                             "', which cannot be read: " + std::strerror(err));
  }
  std::string text;
  char block[8192];
  while (true) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw std::runtime_error(std::string("$KN_SERVICES names '") + path +
                               "', which cannot be read: " + std::strerror(err));
    }
    if (n == 0) break;
    text.append(block, static_cast<std::size_t>(n));
    if (text.size() > (4u << 20)) break;  // the gateway reads no more than that either
  }
  ::close(fd);
  return text;
}

// Makes `text` this process's services file. The file lives in memory for the life of the
// process, so nothing is left behind on disk.
void use_services_text(const std::string& text) {
  const int fd = ::memfd_create("knlumen-services", MFD_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error(std::string("cannot pass the port on: ") + std::strerror(errno));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error(std::string("cannot pass the port on: ") + std::strerror(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  ::setenv("KN_SERVICES", path.c_str(), 1);
}

std::string seconds_text(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", seconds);
  return buf;
}

}  // namespace

instrument_target parse_target(std::string_view text) {
  instrument_target target;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos)
      throw std::runtime_error("'" + std::string(text) + "': no ']' after the address");
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':')
        throw std::runtime_error("'" + std::string(text) + "': ':PORT' or nothing after ']'");
      target.port = parse_port(rest.substr(1), text);
    }
    target.host = bracketed_host(text.substr(1, close - 1), text);
    return target;
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    target.host = std::string(text);
    return target;
  }
  if (text.find(':', colon + 1) != std::string_view::npos)
    throw std::runtime_error("'" + std::string(text) +
                             "': an IPv6 address goes in brackets, [ADDRESS]:PORT");
  if (colon == 0) throw std::runtime_error("'" + std::string(text) + "': no host before the port");
  target.host = std::string(text.substr(0, colon));
  target.port = parse_port(text.substr(colon + 1), text);
  return target;
}

instrument_target target_options::resolve() const {
  if (!(timeout_seconds >= 0 && timeout_seconds <= kMaxTimeoutSeconds))
    throw std::runtime_error("--timeout wants 0 (wait for ever) up to 86400 seconds, got " +
                             seconds_text(timeout_seconds));
  instrument_target target = parse_target(host);
  target.timeout_seconds = timeout_seconds;
  return target;
}

void add_target_options(CLI::App& command, target_options& options) {
  command
      .add_option("HOST", options.host,
                  "Instrument host name or IPv4 address, with :PORT for the command port "
                  "([ADDRESS]:PORT also)")
      ->required();
  command.add_option("--timeout", options.timeout_seconds,
                     "Seconds to wait for a reply (default 30; 0 waits for ever)");
}

void prepare_session(const instrument_target& target) {
  const char* services = std::getenv("KN_SERVICES");
  std::string text;
  if (services && *services) text = read_services_file(services);
  if (target.port)
    use_services_text(std::string(kCommandService) + " " + std::to_string(*target.port) + "/tcp\n" +
                      text);
  if (target.timeout_seconds > 0) {
    const long long ms = std::max(1LL, std::llround(target.timeout_seconds * 1000));
    ::setenv("KN_REPLY_TIMEOUT_MS", std::to_string(ms).c_str(), 1);
  } else {
    ::unsetenv("KN_REPLY_TIMEOUT_MS");
  }
}

namespace {
constexpr std::string_view kTimedOut = "No reply from the instrument within ";
}  // namespace

bool is_reply_timeout(std::string_view description) {
  return description.find(kTimedOut) != std::string_view::npos;
}

std::string explain_failure(const instrument_target& target, std::string description) {
  const std::uint16_t port = target.port.value_or(
      net::lookup_service(kCommandService, "tcp").value_or(kCommandDefaultPort));
  const auto tried = [&](std::uint16_t p) {
    return " (tried " + target.host + " port " + std::to_string(p) + ")";
  };
  while (!description.empty() && (description.back() == '\n' || description.back() == ' '))
    description.pop_back();
  if (description.find("Command port connect failed") != std::string::npos)
    return description + tried(port);
  if (description.find("Control port connected failed") != std::string::npos)
    return description + tried(static_cast<std::uint16_t>(port + 1));
  if (const std::size_t at = description.find(kTimedOut); at != std::string::npos) {
    const std::size_t end = description.find(';', at);
    description.replace(at, end == std::string::npos ? std::string::npos : end - at,
                        "No reply from " + target.host + " within " +
                            seconds_text(target.timeout_seconds) + " s (--timeout)");
  }
  return description;
}

}  // namespace kn::cli
