// What the parts of the knlumen module share: its two exception types and how automation
// failures become them (errors.cpp), and each part's definition of its Python types and
// functions: the object bridge, events, the data helpers.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>  // every part converts the same standard types

#include <string>
#include <string_view>

#include "platform/automation/hresult_error.h"
#include "platform/com/invoke.h"

namespace kn::py_bridge {
namespace py = pybind11;

extern PyObject* error_type;           // knlumen.Error
extern PyObject* argument_error_type;  // knlumen.ArgumentError (also a TypeError)

std::string hex(HRESULT hr);

// Raises an exception of `type` (knlumen.Error or ArgumentError) with its attributes.
[[noreturn]] void raise(PyObject* type, HRESULT hr, const std::string& source,
                        const std::string& description, const std::string& message);
// Raises the failure of a call of `member` as knlumen.Error (an argument the callee refused as
// knlumen.ArgumentError, which is a TypeError too).
[[noreturn]] void raise_failure(const call_outcome& out, std::string_view member);
// Raises an automation failure as knlumen.Error; its message is the description, else
// "member: automation error 0x..." ("automation error 0x..." without a member).
[[noreturn]] void raise_error(const hresult_error& e, std::string_view member = {});

// The parts of the module, each adding its types and functions to it.
void define_objects(py::module_& m);       // Object, Member, Enumerator, Dispatch, unload_libraries
void define_events(py::module_& m);        // Connection, WithEvents
void define_data_helpers(py::module_& m);  // Columns, read_rapid_block, write_vcd, acquire

// Disconnects every event connection of WithEvents (before the libraries are unloaded).
void disconnect_events();

}  // namespace kn::py_bridge
