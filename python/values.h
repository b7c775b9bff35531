// Automation values and Python values, both ways, for the knlumen module.
#pragma once

#include <pybind11/pybind11.h>

#include "platform/automation/safearray.h"
#include "platform/automation/variant.h"
#include "platform/automation/interfaces.h"
#include "platform/data/typed_column.h"

namespace kn::py_bridge {
namespace py = pybind11;

// The Python value of an automation value. Numeric one-dimensional arrays become numpy arrays
// that take over the array's memory: `v` gives its array up (left VT_EMPTY). Text, variant and
// multi-dimensional arrays become (nested) lists. Objects become knlumen.Object.
py::object to_python(VARIANT& v);

// The automation value of a Python value: None -> VT_EMPTY, bool, int (VT_I4, else VT_I8, else
// VT_UI8), float, str, datetime/date -> VT_DATE, Decimal -> VT_DECIMAL, knlumen.Object ->
// VT_DISPATCH, numpy arrays and bytes -> arrays of their element type, other sequences -> an
// array of BSTR when every item is text, else of VARIANT. Throws py::type_error for anything else.
variant from_python(py::handle value);

// A typed column as a numpy array over the column's own storage (moved, not copied); text
// columns as an object array.
py::object column_to_numpy(typed_column&& column);

// A one-dimensional numeric array as a numpy array that owns it (no copy); the caller gives `a` up.
py::object array_to_numpy(SAFEARRAY* a);

// knlumen.Object over an object (None for null), and the object a Python value wraps (null when
// it is no knlumen.Object). Defined with the Object type.
py::object wrap_object(IDispatch* object);
IDispatch* unwrap_object(py::handle value);

}  // namespace kn::py_bridge
