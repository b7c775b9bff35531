// Where an instrument subcommand goes and how long it waits: HOST, HOST:PORT or [ADDRESS]:PORT,
// and --timeout SECONDS.
//
// The gateway takes all three forms itself (PORT is the command port, the control connection the
// next one); the command line reads the text with the gateway's own parser only to refuse a
// malformed one before anything starts and to name host and port in its messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <CLI/App.hpp>
#include <CLI/Error.hpp>
#include <stdexcept>

namespace kn::cli {

struct instrument_target {
  std::string address;                // as given, handed to the gateway
  std::string host;                   // the host part, for messages
  std::optional<std::uint16_t> port;  // the command port, when given
  double timeout_seconds = 30;        // 0 waits for ever
};

// Parses HOST, HOST:PORT, [ADDRESS]:PORT or [ADDRESS]. An IPv4-mapped IPv6 address stands for its
// IPv4 address; other IPv6 addresses are refused (the gateway speaks IPv4 only). Throws
// std::runtime_error with a one-line reason.
instrument_target parse_target(std::string_view text);

// `HOST` (required positional, parsed into target at callback time by resolve) and `--timeout`.
struct target_options {
  std::string host;
  double timeout_seconds = 30;
  // The parsed target; throws std::runtime_error for a bad HOST or time-out.
  instrument_target resolve() const;
};
void add_target_options(CLI::App& command, target_options& options);

// Readies this process for sessions with the target before any gateway is created: refuses a
// $KN_SERVICES that names no readable file and sets the gateway's reply time-out
// ($KN_REPLY_TIMEOUT_MS). Throws std::runtime_error.
void prepare_session(const instrument_target& target);

// A failure's description made useful on the command line: a reply time-out names the host and
// the limit. Other texts pass unchanged but for their trailing line end (a connect failure names
// the host and port tried in the gateway's own text).
std::string explain_failure(const instrument_target& target, std::string description);

// Whether a failure's description tells of a reply that did not come in time (the gateway has
// closed the session then).
bool is_reply_timeout(std::string_view description);

// Runs body; a failure it throws is rethrown as std::runtime_error(explain_failure(...)). The
// exit requests of CLI11 pass unchanged.
template <class F>
void explained(const instrument_target& target, F&& body) {
  try {
    body();
  } catch (const CLI::Error&) {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(explain_failure(target, e.what()));
  }
}

}  // namespace kn::cli
