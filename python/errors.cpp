// The knlumen module's exception types and how automation failures become them.
#include <cstdio>
#include <string>

#include "python/bridge.h"

namespace kn::py_bridge {

PyObject* error_type = nullptr;
PyObject* argument_error_type = nullptr;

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
}  // namespace

void raise_failure(const call_outcome& out, std::string_view member) {
  std::string description = out.description;
  if (is_argument_failure(out.hr)) {
    std::string message = std::string(member) + "(): ";
    message += description.empty() ? "wrong arguments (" + hex(out.hr) + ")" : description;
    if (out.arg_err != UINT_MAX) message += " (argument " + std::to_string(out.arg_err + 1) + ")";
    raise(argument_error_type, out.code, out.source, description, message);
  }
  raise(error_type, out.code, out.source, description,
        description.empty() ? std::string(member) + ": automation error " + hex(out.code)
                            : description);
}

void raise_error(const hresult_error& e, std::string_view member) {
  const std::string description = e.described() ? e.description() : std::string();
  std::string message = description;
  if (message.empty())
    message = (member.empty() ? std::string() : std::string(member) + ": ") + "automation error " +
              hex(e.code());
  raise(error_type, e.code(), e.source(), description, message);
}

}  // namespace kn::py_bridge
