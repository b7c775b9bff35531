/*
 * Turns the HOST and --timeout words of an instrument subcommand into an instrument_target,
 * readies the process environment for a gateway session, and rewrites gateway failure texts for
 * the terminal. add_target_options binds the words into target_options, and resolve checks the
 * time-out before parsing the host. The caller then runs prepare_session before it creates any
 * gateway, since the checks and the environment it sets are meant to be in place first.
 * explain_failure and is_reply_timeout both look for the same kTimedOut marker in a failure's
 * text.
 */
#include "tools/knlumen/instrument_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/net/host_port.h"
#include "platform/net/sockets.h"

namespace kn::cli {
namespace {

// The longest reply time-out the gateway takes.
constexpr double kMaxTimeoutSeconds = 24 * 3600;

// Refuses a $KN_SERVICES that names no readable file: the gateway would quietly fall back to
// the system's table and reach the wrong port.
void check_services_file(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  const bool readable = fd >= 0 && ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  // The reason is taken before close, whose own errno would otherwise replace open's.
  const int err = fd < 0 ? errno : EISDIR;
  if (fd >= 0) ::close(fd);
  if (!readable)
    throw std::runtime_error(std::string("$KN_SERVICES names '") + path +
                             "', which cannot be read: " + std::strerror(err));
}

std::string seconds_text(double seconds) {
  char buf[32];
  // %g drops trailing zeros, so 30 prints as "30" and 0.5 as "0.5".
  std::snprintf(buf, sizeof buf, "%g", seconds);
  return buf;
}

}  // namespace

instrument_target parse_target(std::string_view text) {
  net::host_port parsed = net::parse_host_port(text);
  instrument_target target;
  // The text is kept exactly as given, brackets and port included, because the gateway parses it
  // again itself.
  target.address = std::string(text);
  target.host = std::move(parsed.host);
  target.port = parsed.port;
  return target;
}

instrument_target target_options::resolve() const {
  // The negated test also refuses NaN, which fails both comparisons; 90000 is refused as above
  // 86400.
  if (!(timeout_seconds >= 0 && timeout_seconds <= kMaxTimeoutSeconds))
    throw std::runtime_error("--timeout wants 0 (wait for ever) up to 86400 seconds, got " +
                             seconds_text(timeout_seconds));
  // The time-out is checked first, so a bad --timeout is reported even when HOST is bad as well.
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
  if (services && *services) check_services_file(services);
  if (target.timeout_seconds > 0) {
    // The lower bound keeps a tiny positive time-out from rounding to zero: 0.0004 s gives 0.4 ms,
    // which rounds to 0 and is raised to 1.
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

// Trailing line feeds and blanks are stripped first, so the rewritten text ends cleanly.
std::string explain_failure(const instrument_target& target, std::string description) {
  // A connect failure names the host and port tried itself (the gateway's text).
  while (!description.empty() && (description.back() == '\n' || description.back() == ' '))
    description.pop_back();
  if (const std::size_t at = description.find(kTimedOut); at != std::string::npos) {
    const std::size_t end = description.find(';', at);
    // Only the span up to the next ';' is replaced. With host lab1 and a 30 s time-out, "No reply
    // from the instrument within 30000 ms; closed" becomes "No reply from lab1 within 30 s
    // (--timeout); closed".
    description.replace(at, end == std::string::npos ? std::string::npos : end - at,
                        "No reply from " + target.host + " within " +
                            seconds_text(target.timeout_seconds) + " s (--timeout)");
  }
  return description;
}

}  // namespace kn::cli
