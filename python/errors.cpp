// The knlumen module's exception types, how automation failures become them, and the calls that
// block: without the interpreter lock, ended by Ctrl-C, within the reply time-out.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/automation/hresult.h"
#include "platform/com/error.h"
#include "platform/net/sockets.h"
#include "python/bridge.h"

namespace kn::py_bridge {

PyObject* error_type = nullptr;
PyObject* argument_error_type = nullptr;
PyObject* timeout_type = nullptr;

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

void raise(PyObject* type, HRESULT hr, const std::string& source, const std::string& description,
           const std::string& message) {
  py::object error = py::reinterpret_borrow<py::object>(type)(message);
  error.attr("hresult") = static_cast<long long>(static_cast<unsigned>(hr));
  error.attr("source") = source;
  error.attr("description") = description;
  PyErr_SetObject(type, error.ptr());
  throw py::error_already_set();
}

namespace {
bool is_argument_failure(HRESULT hr) {
  return hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL || hr == DISP_E_TYPEMISMATCH ||
         hr == DISP_E_BADVARTYPE || hr == DISP_E_OVERFLOW;
}

// The system's text for a code that came without a description.
std::string code_text(HRESULT hr) {
  std::string text = hresult_message(hr);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text.empty() ? "automation error " + hex(hr) : text + " (" + hex(hr) + ")";
}

// How the gateway tells of a reply that did not come in time: "No reply from the instrument
// within N ms (...); connection closed".
constexpr std::string_view kTimedOut = "No reply from the instrument within ";

// The time-out told with the host (when known) and the limit in seconds.
std::string timeout_text(const std::string& description, std::string_view host) {
  const std::size_t at = description.find(kTimedOut);
  const long ms = std::strtol(description.c_str() + at + kTimedOut.size(), nullptr, 10);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(ms) / 1000);
  return "No reply from " + (host.empty() ? std::string("the instrument") : std::string(host)) +
         " within " + seconds + " s (the knlumen time-out); connection closed";
}
}  // namespace

failure failure_of(const hresult_error& e) {
  failure f{e.code(), e.source(), e.described() ? e.description() : std::string()};
  if (!e.described()) {
    error_details d = take_error_info(e.code());
    f.description = std::move(d.description);
    if (f.source.empty()) f.source = std::move(d.source);
  }
  if (f.description.empty()) f.description = code_text(e.code());
  return f;
}

void raise(const failure& f, std::string_view host) {
  if (f.description.find(kTimedOut) != std::string::npos)
    raise(timeout_type, f.code, f.source, f.description, timeout_text(f.description, host));
  raise(error_type, f.code, f.source, f.description, f.description);
}

void raise_failure(const call_outcome& out, std::string_view member, std::string_view host) {
  std::string description = out.description;
  if (is_argument_failure(out.hr)) {
    std::string message = std::string(member) + "(): ";
    message += description.empty() ? "wrong arguments (" + hex(out.hr) + ")" : description;
    if (out.arg_err != UINT_MAX) message += " (argument " + std::to_string(out.arg_err + 1) + ")";
    raise(argument_error_type, out.code, out.source, description, message);
  }
  if (description.empty()) description = std::string(member) + ": " + code_text(out.code);
  raise(failure{out.code, out.source, description}, host);
}

void raise_error(const hresult_error& e, std::string_view member) {
  failure f = failure_of(e);
  if (!e.described() && f.description == code_text(e.code()) && !member.empty())
    f.description = std::string(member) + ": " + f.description;
  raise(f);
}

// ---- calls that block ---------------------------------------------------------------------------

namespace {

// The SIGINT disposition found when the outermost blocking call began (Python's own handler),
// which the interrupt handler passes the signal on to.
struct sigaction python_handler {};
int blocking_depth = 0;  // nested blocking calls (a callback into Python may make one)

void on_interrupt(int signal, siginfo_t* info, void* context) {
  net::interrupt_waits();
  if (python_handler.sa_flags & SA_SIGINFO)
    python_handler.sa_sigaction(signal, info, context);
  else if (python_handler.sa_handler != SIG_DFL && python_handler.sa_handler != SIG_IGN)
    python_handler.sa_handler(signal);
}

bool is_handler(const struct sigaction& a) {
  return (a.sa_flags & SA_SIGINFO) || (a.sa_handler != SIG_DFL && a.sa_handler != SIG_IGN);
}

// While it lives SIGINT also ends the gateway's waits. Only where Python handles SIGINT itself:
// a script that ignores it, or left it to the system, keeps that.
class interrupt_watch {
 public:
  interrupt_watch() {
    if (blocking_depth++ > 0) return;
    net::clear_interrupt();
    struct sigaction current {};
    if (sigaction(SIGINT, nullptr, &current) != 0 || !is_handler(current)) return;
    python_handler = current;
    struct sigaction ours {};
    ours.sa_sigaction = on_interrupt;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;  // no SA_RESTART: a blocking call returns EINTR
    sigemptyset(&ours.sa_mask);
    installed_ = sigaction(SIGINT, &ours, nullptr) == 0;
  }
  ~interrupt_watch() {
    if (--blocking_depth > 0) return;
    if (installed_) {
      // Given back unless Python code run meanwhile set a handler of its own.
      struct sigaction current {};
      if (sigaction(SIGINT, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
          current.sa_sigaction == on_interrupt)
        sigaction(SIGINT, &python_handler, nullptr);
    }
    net::clear_interrupt();
  }
  interrupt_watch(const interrupt_watch&) = delete;
  interrupt_watch& operator=(const interrupt_watch&) = delete;

 private:
  bool installed_ = false;
};

}  // namespace

void run_blocking(void (*body)(void*), void* context) {
  std::exception_ptr failed;
  {
    interrupt_watch watch;
    py::gil_scoped_release unlocked;
    try {
      body(context);
    } catch (...) {
      failed = std::current_exception();
    }
  }
  // Ctrl-C wins over the failure it caused. (Off the main thread Python raises no
  // KeyboardInterrupt: the interrupted call fails as it is.)
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  if (failed) std::rethrow_exception(failed);
}

// ---- the reply time-out -------------------------------------------------------------------------

namespace {
constexpr const char* kTimeoutVariable = "KN_REPLY_TIMEOUT_MS";
constexpr double kMaxTimeoutSeconds = 24 * 3600;  // the longest the gateway takes
}  // namespace

void set_timeout(std::optional<double> given) {
  const double seconds = given.value_or(0);
  if (!(seconds >= 0 && seconds <= kMaxTimeoutSeconds))
    throw py::value_error("the time-out is 0 (wait for ever) up to 86400 seconds, got " +
                          std::to_string(seconds));
  if (seconds == 0) {
    ::unsetenv(kTimeoutVariable);
    return;
  }
  const long long ms = std::max(1LL, std::llround(seconds * 1000));
  ::setenv(kTimeoutVariable, std::to_string(ms).c_str(), 1);
}

double timeout() {
  const char* value = std::getenv(kTimeoutVariable);
  if (!value || !*value) return 0;
  char* end = nullptr;
  const long ms = std::strtol(value, &end, 10);
  return *end == '\0' && ms > 0 ? std::min(static_cast<double>(ms) / 1000, kMaxTimeoutSeconds) : 0;
}

}  // namespace kn::py_bridge
