// The knlumen Python module: late-bound automation objects, their values as Python and numpy
// values, events through connection points, and label data as numpy arrays.
#include <pybind11/pybind11.h>

#include "python/bridge.h"

PYBIND11_MODULE(knlumen, m) {
  using namespace kn::py_bridge;
  m.doc() = "Late-bound automation objects of knlumen, and label data as numpy arrays";

  // The three exception types are made before any define_ call, because the bridge's raise
  // functions read these globals; a null base makes knlumen.Error a plain Exception subclass.
  error_type = PyErr_NewExceptionWithDoc(
      "knlumen.Error", "An automation failure: hresult, source and description (the message).",
      nullptr, nullptr);
  // ArgumentError derives from both knlumen.Error and TypeError, so an `except TypeError` also
  // catches wrong arguments.
  py::tuple bases = py::make_tuple(py::handle(error_type), py::handle(PyExc_TypeError));
  argument_error_type = PyErr_NewExceptionWithDoc(
      "knlumen.ArgumentError", "Wrong arguments for a member: its name is in the message.",
      bases.ptr(), nullptr);
  py::tuple timeout_bases = py::make_tuple(py::handle(error_type), py::handle(PyExc_TimeoutError));
  timeout_type = PyErr_NewExceptionWithDoc(
      "knlumen.Timeout",
      "No reply from the instrument within the time-out (also a TimeoutError); the session is "
      "closed.",
      timeout_bases.ptr(), nullptr);
  m.add_object("Error", py::handle(error_type));
  m.add_object("ArgumentError", py::handle(argument_error_type));
  m.add_object("Timeout", py::handle(timeout_type));
  // set_timeout stores milliseconds in KN_REPLY_TIMEOUT_MS, so only sessions opened later see it:
  // 1.5 becomes "1500", and 0.0001 rounds up to "1".
  m.def("set_timeout", &set_timeout, py::arg("seconds"),
        "How long sessions opened from now on wait for each reply, in seconds; 0 or None waits "
        "for ever (the default, unless $KN_REPLY_TIMEOUT_MS says otherwise).");
  m.def("get_timeout", &timeout,
        "The reply time-out of sessions opened now, in seconds; 0 waits "
        "for ever.");

  // An hresult_error escaping any binding becomes a knlumen exception: raise_error sets it and
  // throws error_already_set, and restore() leaves it as the pending Python error; other
  // exceptions pass on to the next translator.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const kn::hresult_error& e) {
      try {
        raise_error(e);
      } catch (py::error_already_set& raised) {
        raised.restore();
      }
    }
  });

  define_objects(m);
  define_events(m);
  define_data_helpers(m);
}
