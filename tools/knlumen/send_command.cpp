// knlumen send HOST COMMAND / knlumen shell HOST: command lines to the instrument through a
// KNLumen.GatewayTrace created by ProgID. Output lines go to stdout, message lines and error
// descriptions to stderr, one line each.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gateway/KNGatewaySvr.h"
#include "platform/automation/hresult.h"
#include "platform/automation/text.h"
#include "platform/com/server.h"
#include "tools/knlumen/commands.h"

namespace kn::cli {
namespace {

constexpr std::string_view kGatewayProgId = "KNLumen.GatewayTrace";

// Texts of the connection layer end in a line feed and several texts may be joined: one line
// for the terminal.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string description_of(HRESULT hr) {
  kn::error_details d = kn::take_error_info(hr);
  if (!d.description.empty()) return one_line(d.description);
  std::string system = one_line(kn::hresult_message(hr));
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return system.empty() ? std::string("failed with ") + code : system;
}

class GatewaySession {
 public:
  // Creates the gateway and opens the session; throws with the reason as text.
  explicit GatewaySession(const std::string& host) {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(kn::to_utf16(kGatewayProgId).c_str(), &clsid);
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IKNGatewayTrace::iid,
                            gateway_.put_void());
    if (FAILED(hr))
      throw std::runtime_error("cannot create " + std::string(kGatewayProgId) + ": " +
                               description_of(hr) + " (is libKNGatewaySvr.so registered?)");
    hr = gateway_->Open(kn::bstr(host).get());
    if (FAILED(hr)) throw std::runtime_error(description_of(hr));
  }
  ~GatewaySession() {
    if (gateway_) gateway_->Close();
  }
  GatewaySession(const GatewaySession&) = delete;
  GatewaySession& operator=(const GatewaySession&) = delete;

  // Sends one command. Prints the output lines on `out` (also those of a failing command,
  // received before the failure), the message lines on `err`; returns the error description,
  // or nothing on success.
  std::optional<std::string> run(const std::string& command, std::ostream& out, std::ostream& err) {
    kn::safearray lines;
    const HRESULT hr = gateway_->SendCommand(kn::bstr(command).get(), lines.put());
    std::optional<std::string> failure;
    if (FAILED(hr)) failure = description_of(hr);
    print_lines(lines.get(), out);
    if (!failure) {
      const std::string messages = take_messages();
      if (!messages.empty()) err << messages << '\n';
    }
    out.flush();
    return failure;
  }

 private:
  static void print_lines(SAFEARRAY* lines, std::ostream& out) {
    if (!lines) return;
    LONG low = 0, high = -1;
    SafeArrayGetLBound(lines, 1, &low);
    SafeArrayGetUBound(lines, 1, &high);
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(lines, &data))) return;
    const BSTR* text = static_cast<const BSTR*>(data);
    std::string buffer;
    for (LONG k = 0; k <= high - low; ++k) {
      buffer += kn::to_utf8(std::u16string_view(text[k] ? text[k] : u"", SysStringLen(text[k])));
      buffer += '\n';
      if (buffer.size() >= 1 << 16) {
        out << buffer;
        buffer.clear();
      }
    }
    out << buffer;
    SafeArrayUnaccessData(lines);
  }

  // Message lines of a successful command stay queued in the gateway until a failure describes
  // them. An empty command fails at once without reaching the instrument, its description being
  // the queued texts followed by its own text: asking twice tells the two apart.
  std::string take_messages() {
    const std::string first = empty_command_failure();
    const std::string own = empty_command_failure();
    if (first.size() > own.size() && first.ends_with(own))
      return one_line(first.substr(0, first.size() - own.size()));
    return {};
  }
  std::string empty_command_failure() {
    const HRESULT hr = gateway_->SendCommand(nullptr, nullptr);
    return FAILED(hr) ? kn::take_error_info(hr).description : std::string();
  }

  kn::com_ptr<IKNGatewayTrace> gateway_;
};

// Reads command lines until end of input or "exit"; true when every command succeeded.
bool run_shell(const std::string& host) {
  GatewaySession session(host);
  const bool interactive = ::isatty(STDIN_FILENO) != 0;
  bool all_succeeded = true;
  std::string line;
  while (true) {
    if (interactive) std::cout << host << "> " << std::flush;
    if (!std::getline(std::cin, line)) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    const auto last = line.find_last_not_of(" \t");
    if (line.substr(first, last - first + 1) == "exit") break;
    if (auto failure = session.run(line, std::cout, std::cerr)) {
      std::cerr << *failure << '\n';
      all_succeeded = false;
    }
  }
  if (interactive) std::cout << '\n';
  return all_succeeded;
}

}  // namespace

void add_send_command(CLI::App& app) {
  struct options {
    std::string host;
    std::vector<std::string> words;
  };
  auto send_opts = std::make_shared<options>();
  CLI::App* send = app.add_subcommand(
      "send",
      "Send one command line to the instrument; output lines on stdout, message lines "
      "on stderr");
  send->add_option("HOST", send_opts->host, "Instrument host name or dotted address")->required();
  send->add_option("COMMAND", send_opts->words,
                   "The command line (several words are joined with blanks)")
      ->required();
  send->callback([send_opts] {
    std::string command;
    for (const std::string& word : send_opts->words) {
      if (!command.empty()) command += ' ';
      command += word;
    }
    GatewaySession session(send_opts->host);
    if (auto failure = session.run(command, std::cout, std::cerr))
      throw std::runtime_error(*failure);
  });

  auto shell_opts = std::make_shared<options>();
  CLI::App* shell = app.add_subcommand(
      "shell",
      "Interactive command shell with the instrument: one command per line, until end "
      "of input or \"exit\"");
  shell->add_option("HOST", shell_opts->host, "Instrument host name or dotted address")->required();
  shell->callback([shell_opts] {
    if (!run_shell(shell_opts->host)) throw CLI::RuntimeError(1);
  });
}

}  // namespace kn::cli
