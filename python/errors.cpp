// The knlumen module's exception types, how automation failures become them, and the calls that
// block: without the interpreter lock, ended by Ctrl-C, within the reply time-out.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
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

// Ctrl-C ends the gateway's waits through a SIGINT handler of ours put in front of Python's own,
// once, at the first blocking call; it stays, so that a call costs no system call. Python code may
// set SIGINT's handler again later (signal.signal), which takes ours away: the first wait of each
// blocking call looks (before_wait, which the gateway's waits run) and puts ours back in front.
// A call that never waits on the instrument has nothing for Ctrl-C to end.

using signal_action = void (*)(int, siginfo_t*, void*);
using signal_handler = void (*)(int);

// The handler found in SIGINT's place, which ours passes the signal on to: one of the two is set.
// Lock-free atomics, so that the signal handler may read them while they change.
std::atomic<signal_action> chained_action{nullptr};
std::atomic<signal_handler> chained_handler{nullptr};

std::atomic<int> calls_under_way{0};  // nested ones too (a callback into Python may make one)
std::atomic<bool> waits_interrupted{false};  // by a SIGINT during a blocking call
std::atomic<bool> check_due{false};          // a blocking call began since the last check
std::mutex installing;

void on_interrupt(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (calls_under_way.load() > 0) {
    net::interrupt_waits();
    waits_interrupted.store(true);  // after the write: whoever sees it finds the waits ended
  }
  if (const signal_action action = chained_action.load())
    action(signal, info, context);
  else if (const signal_handler handler = chained_handler.load())
    handler(signal);
  errno = saved_errno;
}

bool is_handler(const struct sigaction& a) {
  return (a.sa_flags & SA_SIGINFO) || (a.sa_handler != SIG_DFL && a.sa_handler != SIG_IGN);
}

bool is_ours(const struct sigaction& a) {
  return (a.sa_flags & SA_SIGINFO) && a.sa_sigaction == on_interrupt;
}

// Puts on_interrupt in front of SIGINT's handler unless it is there already. Only where SIGINT
// has a handler: a script that ignores it, or left it to the system, keeps that.
void watch_interrupts() noexcept {
  std::lock_guard lock(installing);
  struct sigaction current {};
  if (sigaction(SIGINT, nullptr, &current) != 0 || is_ours(current) || !is_handler(current)) return;
  // The new one is set before the other is cleared: a signal meanwhile finds one or the other.
  if (current.sa_flags & SA_SIGINFO) {
    chained_action.store(current.sa_sigaction);
    chained_handler.store(nullptr);
  } else {
    chained_handler.store(current.sa_handler);
    chained_action.store(nullptr);
  }
  struct sigaction ours {};
  ours.sa_sigaction = on_interrupt;
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK;  // no SA_RESTART: a blocking call returns EINTR
  ours.sa_mask = current.sa_mask;
  sigaction(SIGINT, &ours, nullptr);
}

void before_wait() noexcept {
  if (check_due.load(std::memory_order_relaxed) && check_due.exchange(false)) watch_interrupts();
}

// Lets the gateway wait again after an interrupt, when no blocking call is under way or one
// begins. An interrupt that comes meanwhile stays.
void settle_interrupt() noexcept {
  if (!waits_interrupted.exchange(false)) return;
  net::clear_interrupt();
  if (waits_interrupted.load()) net::interrupt_waits();
}

bool watching = false;  // under the interpreter lock

}  // namespace

void run_blocking(void (*body)(void*), void* context) {
  if (!watching) {
    watching = true;
    watch_interrupts();
    net::set_before_wait(before_wait);
  }
  if (calls_under_way.fetch_add(1) == 0) settle_interrupt();
  check_due.store(true, std::memory_order_relaxed);
  std::exception_ptr failed;
  {
    py::gil_scoped_release unlocked;
    try {
      body(context);
    } catch (...) {
      failed = std::current_exception();
    }
  }
  if (calls_under_way.fetch_sub(1) == 1) settle_interrupt();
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
