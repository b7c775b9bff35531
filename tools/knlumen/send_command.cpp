// knlumen send HOST COMMAND / knlumen shell HOST: command lines to the instrument through a
// KNLumen.GatewayTrace created by ProgID. Output lines go to stdout, message lines and error
// descriptions to stderr, one line each.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <editline/readline.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gateway/KNGatewaySvr.h"
#include "platform/automation/array_data.h"
#include "platform/automation/hresult.h"
#include "platform/automation/text.h"
#include "platform/com/server.h"
#include "platform/net/sockets.h"
#include "tools/knlumen/commands.h"
#include "tools/knlumen/instrument_target.h"
#include "tools/knlumen/upload_command.h"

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
    reopen_with(host);
  }
  ~GatewaySession() {
    if (gateway_) gateway_->Close();
  }
  GatewaySession(const GatewaySession&) = delete;
  GatewaySession& operator=(const GatewaySession&) = delete;

  // Opens the session again with the same host, after the gateway closed it.
  void reopen() { reopen_with(host_); }

  // Sends one command. Prints the output lines on `out` (also those of a failing command,
  // received before the failure), the message lines on `err`; returns the error description,
  // or nothing on success. A command answered with binary data is fetched through the upload
  // members and shown as a hex dump, or refused before it is sent.
  std::optional<std::string> run(const std::string& command, std::ostream& out, std::ostream& err) {
    const upload_request upload = classify_upload(command);
    if (upload.type == upload_request::kind::refused) return upload.reason;
    kn::safearray data;
    HRESULT hr = S_OK;
    LONG rows = 0, width = 0;
    if (upload.type == upload_request::kind::module_block) {
      hr = gateway_->GetModuleData(kn::bstr(command).get(), &rows, &width, data.put());
    } else if (upload.type == upload_request::kind::lister) {
      hr = gateway_->GetListerData(upload.first, upload.last, &rows, data.put());
    } else {
      hr = gateway_->SendCommand(kn::bstr(command).get(), data.put());
    }
    std::optional<std::string> failure;
    if (FAILED(hr)) failure = description_of(hr);
    if (upload.type == upload_request::kind::text) {
      print_lines(data.get(), out);
    } else if (!failure) {
      print_upload(upload.type, data.get(), rows, width, out);
    }
    if (!failure) {
      const std::string messages = take_messages();
      if (!messages.empty()) err << messages << '\n';
    }
    out.flush();
    return failure;
  }

 private:
  static void print_upload(upload_request::kind type, SAFEARRAY* bytes, LONG rows, LONG width,
                           std::ostream& out) {
    const auto access = kn::array_data::try_access(bytes);
    const unsigned char* data = access ? access.bytes().data() : nullptr;
    const std::size_t size = access.bytes().size();
    if (type == upload_request::kind::module_block) {
      // The counts are the instrument's; show no more rows than the bytes hold.
      const auto w = static_cast<std::size_t>(std::max<LONG>(width, 0));
      std::size_t n = static_cast<std::size_t>(std::max<LONG>(rows, 0));
      if (w > 0) n = data ? std::min(n, size / w) : 0;
      write_block(out, data, n, w);
    } else {
      write_records(out, data, data ? size : 0, static_cast<std::size_t>(std::max<LONG>(rows, 0)));
    }
  }

  static void print_lines(SAFEARRAY* lines, std::ostream& out) {
    if (!lines) return;
    LONG low = 0, high = -1;
    SafeArrayGetLBound(lines, 1, &low);
    SafeArrayGetUBound(lines, 1, &high);
    const auto data = kn::array_data::try_access(lines);
    if (!data) return;
    const BSTR* text = data.as<const BSTR>();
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

  void reopen_with(const std::string& host) {
    host_ = host;
    const HRESULT hr = gateway_->Open(kn::bstr(host).get());
    if (FAILED(hr)) throw std::runtime_error(description_of(hr));
  }

  kn::com_ptr<IKNGatewayTrace> gateway_;
  std::string host_;
};

// The words of a shell line without the blanks around them.
std::string_view trimmed(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(" \t\r\n");
  return line.substr(first, last - first + 1);
}

bool ends_shell(std::string_view line) {
  return line == "exit" || line == "quit";
}

// Ctrl-C while the shell runs on a terminal: the handler ends the gateway's waits at once and
// wakes the line reader, which drops the line being edited. The program goes on.
volatile std::sig_atomic_t interrupt_seen = 0;
int interrupt_pipe[2] = {-1, -1};  // written by the handler, watched by the line reader

extern "C" void on_interrupt(int) {
  const int saved = errno;
  interrupt_seen = 1;
  kn::net::interrupt_waits();
  if (interrupt_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(interrupt_pipe[1], &byte, 1);
  }
  errno = saved;
}

void drain_interrupts() {
  char bytes[64];
  while (interrupt_pipe[0] >= 0 && ::read(interrupt_pipe[0], bytes, sizeof bytes) > 0) {
  }
  interrupt_seen = 0;
}

// libedit's input: a byte from the terminal, or end of input once Ctrl-C was pressed (the line
// being edited is then dropped by line_reader::next).
int read_key(FILE*) {
  while (true) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {interrupt_pipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return EOF;
    }
    if (interrupt_seen || (fds[1].revents & POLLIN)) return EOF;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    unsigned char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 ? c : EOF;
  }
}

// Where the shell keeps its history: $XDG_STATE_HOME/knlumen, else ~/.local/state/knlumen.
// Empty without a home.
std::string history_folder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/knlumen";
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  return std::string(home) + "/.local/state/knlumen";
}

// Makes `path` and the folders above it that are missing, each readable by its owner only.
// Returns 0 or the errno of the failure.
int make_folders(const std::string& path) {
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (at == std::string::npos) break;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

void warn(const std::string& text) {
  std::cout.flush();
  std::cerr << "knlumen: " << text << std::endl;
}

// The next command line: through libedit, with line editing, history kept between sessions and
// Ctrl-C dropping the line, on a terminal; plain lines otherwise (a pipe, a file). Nothing at
// the end of input.
class line_reader {
 public:
  static constexpr int kHistoryLines = 1000;

  explicit line_reader(std::string prompt)
      : interactive_(::isatty(STDIN_FILENO) != 0), prompt_(std::move(prompt)) {
    if (!interactive_) return;
    if (::pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) interrupt_pipe[0] = -1;
    // libedit catches no signal of its own: Ctrl-C is ours, and its input comes through
    // read_key.
    rl_catch_signals = 0;
    rl_getc_function = read_key;
    struct sigaction ours {};
    ours.sa_handler = on_interrupt;
    sigemptyset(&ours.sa_mask);  // no SA_RESTART: the waits under way return
    watching_ = interrupt_pipe[0] >= 0 && ::sigaction(SIGINT, &ours, &previous_) == 0;
    load_history();
  }
  ~line_reader() {
    if (!interactive_) return;
    std::cout << '\n';
    save_history();
    if (watching_) ::sigaction(SIGINT, &previous_, nullptr);
    for (int& fd : interrupt_pipe) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  line_reader(const line_reader&) = delete;
  line_reader& operator=(const line_reader&) = delete;

  std::optional<std::string> next() {
    if (!interactive_) {
      std::string line;
      if (!std::getline(std::cin, line)) return std::nullopt;
      return line;
    }
    while (true) {
      std::cout.flush();
      drain_interrupts();  // a Ctrl-C that came after the last reply has nothing left to stop
      std::unique_ptr<char, decltype(&std::free)> line(::readline(prompt_.c_str()), &std::free);
      if (interrupt_seen) {
        // The line being edited is dropped; a fresh prompt follows.
        std::cout << "^C\n";
        continue;
      }
      if (!line) return std::nullopt;
      std::string text(line.get());
      // "exit" and "quit" are not worth recalling: the line before them is.
      const std::string_view words = trimmed(text);
      if (!words.empty() && !ends_shell(words)) ::add_history(line.get());
      return text;
    }
  }

 private:
  void load_history() {
    stifle_history(kHistoryLines);
    const std::string folder = history_folder();
    if (folder.empty()) return;
    if (const int e = make_folders(folder)) {
      warn("the shell history is not kept: cannot make the folder '" + folder +
           "': " + std::strerror(e));
      return;
    }
    history_path_ = folder + "/shell_history";
    struct stat info {};
    if (::stat(history_path_.c_str(), &info) != 0) return;  // the first session
    if (const int e = ::access(history_path_.c_str(), R_OK) != 0 ? errno
                      : S_ISDIR(info.st_mode)                    ? EISDIR
                                              : ::read_history(history_path_.c_str()))
      warn("cannot read the shell history '" + history_path_ + "': " + std::strerror(e));
  }

  void save_history() {
    if (history_path_.empty()) return;
    // Created for its owner only; an existing file keeps its mode.
    const int fd = ::open(history_path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    int e = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    if (e == 0) e = ::write_history(history_path_.c_str());
    if (e != 0) warn("cannot write the shell history '" + history_path_ + "': " + std::strerror(e));
  }

  bool interactive_;
  std::string prompt_;
  std::string history_path_;
  bool watching_ = false;
  struct sigaction previous_ {};
};

// Reads command lines until end of input, "exit" or "quit"; true when every command succeeded.
// A reply that timed out ends the shell: the gateway has closed the session. Ctrl-C during a
// reply ends the wait; the gateway closes that session too, so the next command opens a new
// one with the same host, and the shell says so.
bool run_shell(const instrument_target& target) {
  GatewaySession session(target.address);
  line_reader reader(target.host + "> ");
  bool all_succeeded = true;
  bool reopen = false;
  while (std::cout) {
    const std::optional<std::string> line = reader.next();
    if (!line) break;
    const std::string command(trimmed(*line));
    if (command.empty()) continue;
    if (ends_shell(command)) break;
    kn::net::clear_interrupt();
    interrupt_seen = 0;
    if (reopen) {
      session.reopen();
      reopen = false;
    }
    auto failure = session.run(command, std::cout, std::cerr);
    if (failure && interrupt_seen) {
      std::cout.flush();
      // On a line of its own, after the terminal's echo of Ctrl-C.
      std::cerr << "\ninterrupted; the next command opens a new session with " << target.host
                << '\n';
      reopen = true;
      continue;
    }
    if (failure) {
      std::cerr << explain_failure(target, *failure) << '\n';
      all_succeeded = false;
      if (is_reply_timeout(*failure)) break;
    }
  }
  return all_succeeded;
}

}  // namespace

void add_send_command(CLI::App& app) {
  auto send_opts = std::make_shared<target_options>();
  CLI::App* send = app.add_subcommand(
      "send",
      "Send one command line to the instrument; output lines on stdout, message lines "
      "on stderr. The words after HOST are the command, joined by blanks, as they are");
  add_target_options(*send, *send_opts);
  // Every word after the host belongs to the command, options of the instrument included.
  send->prefix_command();
  send->footer("COMMAND...: the instrument's command line (analyzer -slot '\"A\"' -i)");
  send->callback([send, send_opts] {
    const instrument_target target = send_opts->resolve();
    const std::vector<std::string> words = send->remaining();
    if (words.empty()) throw std::runtime_error("send wants a command line after the host");
    std::string command;
    for (const std::string& word : words) {
      if (!command.empty()) command += ' ';
      command += word;
    }
    explained(target, [&] {
      prepare_session(target);
      GatewaySession session(target.address);
      if (auto failure = session.run(command, std::cout, std::cerr))
        throw std::runtime_error(*failure);
    });
  });

  auto shell_opts = std::make_shared<target_options>();
  CLI::App* shell = app.add_subcommand(
      "shell",
      "Interactive command shell with the instrument: one command per line, with line editing "
      "and history on a terminal, until end of input, \"exit\" or \"quit\"");
  add_target_options(*shell, *shell_opts);
  shell->callback([shell_opts] {
    const instrument_target target = shell_opts->resolve();
    bool succeeded = true;
    explained(target, [&] {
      prepare_session(target);
      succeeded = run_shell(target);
    });
    if (!succeeded) throw CLI::RuntimeError(1);
  });
}

}  // namespace kn::cli
