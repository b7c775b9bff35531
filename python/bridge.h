// What the parts of the knlumen module share: its two exception types and how automation
// failures become them (errors.cpp), and each part's definition of its Python types and
// functions: the object bridge, events, the data helpers.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>  // every part converts the same standard types

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/automation/hresult_error.h"
#include "platform/com/invoke.h"

namespace kn::py_bridge {
namespace py = pybind11;

extern PyObject* error_type;           // knlumen.Error
extern PyObject* argument_error_type;  // knlumen.ArgumentError (also a TypeError)
extern PyObject* timeout_type;         // knlumen.Timeout (also a TimeoutError)

std::string hex(HRESULT hr);

// What a failed call reports. Taken where the failure is caught, before anything else can
// change the thread's error information: the exception's own description, else the error
// information the callee set, else the system's text for the code.
struct failure {
  HRESULT code = S_OK;
  std::string source;
  std::string description;
};
failure failure_of(const hresult_error& e);
// Raises the failure as knlumen.Error, or knlumen.Timeout for a reply that did not come in time
// (told with `host` when given and the limit in seconds). The message is the description.
[[noreturn]] void raise(const failure& f, std::string_view host = {});

// Raises an exception of `type` (knlumen.Error or ArgumentError) with its attributes.
[[noreturn]] void raise(PyObject* type, HRESULT hr, const std::string& source,
                        const std::string& description, const std::string& message);
// Raises the failure of a call of `member` as knlumen.Error (an argument the callee refused as
// knlumen.ArgumentError, which is a TypeError too).
// A time-out names `host` when given.
[[noreturn]] void raise_failure(const call_outcome& out, std::string_view member,
                                std::string_view host = {});
// Raises an automation failure as knlumen.Error; its message is the description, else
// "member: automation error 0x..." ("automation error 0x..." without a member).
[[noreturn]] void raise_error(const hresult_error& e, std::string_view member = {});

// Runs body with the interpreter lock released (other Python threads run meanwhile; a callback
// into Python takes it back) and with Ctrl-C ending every wait of the gateway: a SIGINT then
// raises KeyboardInterrupt once body has returned, whatever body gave. An exception of body
// passes on after that check; a failure's error information must be taken inside body.
void run_blocking(void (*body)(void*), void* context);
template <class F>
void blocking(F&& body) {
  run_blocking([](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); }, &body);
}

// The reply time-out of sessions opened from now on: seconds > 0, or 0 or none to wait for ever
// (ValueError below 0 or beyond 86400). The gateway reads it when a session opens.
void set_timeout(std::optional<double> seconds);
// The current reply time-out in seconds; 0 waits for ever.
double timeout();

// The parts of the module, each adding its types and functions to it.
void define_objects(py::module_& m);       // Object, Member, Enumerator, Dispatch, unload_libraries
void define_events(py::module_& m);        // Connection, WithEvents
void define_data_helpers(py::module_& m);  // Columns, read_rapid_block, write_vcd, acquire

// Disconnects every event connection of WithEvents (before the libraries are unloaded).
void disconnect_events();

}  // namespace kn::py_bridge
