// Automation values and Python values, both ways, for the knlumen module.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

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

// How a column of text is meant: as it reads, or as the decimal text of 64-bit integers.
enum class text_column { automatic, text, signed_integers, unsigned_integers };

// A typed column as a numpy array over the column's own storage (moved, not copied). A text
// column becomes an array of str, or, as decimal text of 64-bit integers, an int64 array (uint64
// for unsigned integers); automatic takes the integers when every value is one (uint64 when a
// value needs it), as 64-bit labels of a file come.
py::object column_to_numpy(typed_column&& column, text_column meaning = text_column::automatic);

// A one-dimensional numeric array as a numpy array that owns it (no copy); the caller gives `a` up.
py::object array_to_numpy(SAFEARRAY* a);

// knlumen.Object over an object (None for null): an instance of its interface's class, made from
// its type information, when it has some; progid is what created it, for its repr. And the
// object a Python value wraps (null when it is no knlumen.Object). Defined with the Object type.
py::object wrap_object(IDispatch* object, const std::string& progid = {});
IDispatch* unwrap_object(py::handle value);

}  // namespace kn::py_bridge
