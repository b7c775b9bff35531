/*
 * Converts values between automation VARIANTs and Python objects in both directions, and turns
 * typed columns into numpy arrays. to_python maps scalar variants to Python numbers, text,
 * datetimes, Decimals and wrapped objects. It hands one-dimensional numeric SAFEARRAYs to numpy
 * without copying and expands other arrays into nested lists element by element. from_python tests
 * Python types in a fixed order and builds vectors from numpy arrays, bytes and sequences, with a
 * per-thread depth counter that refuses runaway nesting. Memory handed to numpy is kept alive by a
 * capsule that frees it when numpy drops its last view.
 */
#include "python/values.h"

#include <pybind11/numpy.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/array_data.h"
#include "platform/automation/bstr.h"
#include "platform/automation/hresult.h"
#include "platform/automation/hresult_error.h"
#include "platform/com/com_ptr.h"
#include "platform/automation/text.h"

namespace kn::py_bridge {
namespace {

// Days from the automation epoch (1899-12-30) as a Python datetime. The fraction of a negative
// date counts forward from its day, as automation dates do.
py::object date_to_python(DATE d) {
  py::module_ dt = py::module_::import("datetime");
  const double day = std::trunc(d);
  const double fraction = std::fabs(d - day);
  // The fraction becomes whole microseconds: -1.25 gives day -1 and fraction 0.25, so 21600000000
  // microseconds, and the result is 1899-12-29 06:00.
  const auto micros = static_cast<long long>(std::llround(fraction * 86400e6));
  py::object epoch = dt.attr("datetime")(1899, 12, 30);
  return epoch + dt.attr("timedelta")(py::arg("days") = static_cast<long long>(day),
                                      py::arg("microseconds") = micros);
}

// A date without a time counts as midnight, and an aware datetime keeps its wall-clock time with
// the zone dropped rather than shifted.
DATE date_from_python(py::handle value) {
  py::module_ dt = py::module_::import("datetime");
  py::object when = py::reinterpret_borrow<py::object>(value);
  if (!py::isinstance(value, dt.attr("datetime")))
    when = dt.attr("datetime")(value.attr("year"), value.attr("month"), value.attr("day"));
  if (!when.attr("tzinfo").is_none()) when = when.attr("replace")(py::arg("tzinfo") = py::none());
  py::object delta = when - dt.attr("datetime")(1899, 12, 30);
  // timedelta keeps days negative and seconds positive, so 1899-12-29 06:00 gives days -1 and
  // seconds 21600, a fraction of 0.25, and the result -1.25.
  const double days = delta.attr("days").cast<double>();
  const double fraction =
      (delta.attr("seconds").cast<double>() + delta.attr("microseconds").cast<double>() / 1e6) /
      86400.0;
  // Before the epoch the day counts back and the fraction forward.
  if (days < 0) return days - fraction;
  return days + fraction;
}

py::object decimal_to_python(const DECIMAL& d) {
  return py::module_::import("decimal").attr("Decimal")(decimal_text(d));
}

// Builds a VT_DECIMAL from the sign, digits and exponent that as_tuple reports. A positive
// exponent is folded into the mantissa, so Decimal('1E3') becomes mantissa 1000 at scale 0, and
// Decimal('-1.50') becomes mantissa 150 at scale 2 with the negative sign.
variant decimal_from_python(py::handle value) {
  py::tuple parts = value.attr("as_tuple")();
  py::object exponent = parts[2];
  // NaN and the infinities report a non-integer exponent.
  if (!py::isinstance<py::int_>(exponent))
    throw py::type_error("a Decimal that is not finite has no automation value");
  long long exp = exponent.cast<long long>();
  py::object mantissa = py::int_(0);
  for (py::handle digit : py::tuple(parts[1])) mantissa = mantissa * py::int_(10) + digit;
  while (exp > 0) {
    mantissa = mantissa * py::int_(10);
    --exp;
  }
  if (-exp > 28) throw py::type_error("a Decimal has at most 28 digits after the point");
  // The automation decimal mantissa is 96 bits wide, stored as the low 64 bits and the high 32.
  py::object limit = py::int_(1).attr("__lshift__")(96);
  if (mantissa.attr("__ge__")(limit).cast<bool>())
    throw py::type_error("the Decimal is too large for an automation decimal");
  variant v;
  v.vt = VT_DECIMAL;
  v.decVal = DECIMAL{};
  v.decVal.scale = static_cast<BYTE>(-exp);
  v.decVal.sign = parts[0].cast<int>() ? DECIMAL_NEG : 0;
  v.decVal.Lo64 = mantissa.attr("__and__")(py::int_(~0ULL)).cast<unsigned long long>();
  v.decVal.Hi32 = mantissa.attr("__rshift__")(64).cast<ULONG>();
  return v;
}

// numpy's dtype of a numeric element type; empty for the others.
py::dtype dtype_of(VARTYPE vt, bool& numeric) {
  // The flag, not the returned dtype, tells numeric from not: other types still get the double
  // dtype back. VT_INT and VT_UINT are treated as 32-bit.
  numeric = true;
  switch (vt) {
    case VT_I1:
      return py::dtype::of<std::int8_t>();
    case VT_UI1:
      return py::dtype::of<std::uint8_t>();
    case VT_I2:
      return py::dtype::of<std::int16_t>();
    case VT_UI2:
      return py::dtype::of<std::uint16_t>();
    case VT_I4:
    case VT_INT:
      return py::dtype::of<std::int32_t>();
    case VT_UI4:
    case VT_UINT:
      return py::dtype::of<std::uint32_t>();
    case VT_I8:
      return py::dtype::of<std::int64_t>();
    case VT_UI8:
      return py::dtype::of<std::uint64_t>();
    case VT_R4:
      return py::dtype::of<float>();
    case VT_R8:
      return py::dtype::of<double>();
    default:
      numeric = false;
      return py::dtype::of<double>();
  }
}

// The element at `ptr` of element type vt as a Python value.
py::object element_to_python(VARTYPE vt, void* ptr) {
  VARIANT v;
  VariantInit(&v);
  if (vt == VT_VARIANT) {
    variant copy(*static_cast<VARIANT*>(ptr));
    return to_python(copy);
  }
  // Any other element is wrapped in a by-reference variant that points into the array, so
  // VariantCopyInd copies it out into a variant owning its value and the array is left untouched.
  v.vt = static_cast<VARTYPE>(VT_BYREF | vt);
  v.byref = ptr;
  variant value;
  check(VariantCopyInd(&value, &v));
  return to_python(value);
}

// Dimension `dim` (counted from the first) of an array, as nested lists; indices holds the
// indices of the outer dimensions.
py::object nested_list(SAFEARRAY* a, VARTYPE vt, UINT dim, std::vector<LONG>& indices) {
  // Dimensions are numbered from 1, as the bound calls expect, and indices[dim - 1] holds the
  // current index of dimension dim. A dimension whose upper bound is below its lower bound gives
  // an empty list.
  LONG lo = 0, hi = -1;
  check(SafeArrayGetLBound(a, dim, &lo));
  check(SafeArrayGetUBound(a, dim, &hi));
  py::list out;
  for (LONG i = lo; i <= hi; ++i) {
    indices[dim - 1] = i;
    // Elements are read only at the last dimension; at every outer dimension each index recurses
    // one level deeper and appends the inner list, so a 2 by 3 array becomes two lists of three
    // values.
    if (dim == SafeArrayGetDim(a)) {
      void* ptr = nullptr;
      check(SafeArrayPtrOfIndex(a, indices.data(), &ptr));
      out.append(element_to_python(vt, ptr));
    } else {
      out.append(nested_list(a, vt, dim + 1, indices));
    }
  }
  return out;
}

// Copies n elements raw into a new zero-based vector of type vt, so T must have the size of that
// element type.
template <class T>
safearray vector_array(VARTYPE vt, const T* data, std::size_t n) {
  safearray a(SafeArrayCreateVector(vt, 0, static_cast<ULONG>(n)));
  if (!a) throw hresult_error(E_OUTOFMEMORY);
  if (n) std::memcpy(a.get()->pvData, data, n * sizeof(T));
  return a;
}

// Takes ownership of the array: after detach, the returned variant is what frees it.
variant array_variant(safearray a, VARTYPE vt) {
  variant v;
  v.vt = static_cast<VARTYPE>(VT_ARRAY | vt);
  v.parray = a.detach();
  return v;
}

variant numpy_to_array(py::array arr) {
  if (arr.ndim() != 1)
    throw py::type_error("only one-dimensional numpy arrays go in as automation arrays");
  // numpy's kind and item size pick the element type: int16 gives VT_I2, uint8 gives VT_UI1 and
  // float32 gives VT_R4.
  const char kind = arr.dtype().kind();
  const auto size = static_cast<std::size_t>(arr.itemsize());
  VARTYPE vt = VT_EMPTY;
  if (kind == 'i') {
    vt = size == 1 ? VT_I1 : size == 2 ? VT_I2 : size == 4 ? VT_I4 : VT_I8;
  } else if (kind == 'u') {
    vt = size == 1 ? VT_UI1 : size == 2 ? VT_UI2 : size == 4 ? VT_UI4 : VT_UI8;
  } else if (kind == 'f' && (size == 4 || size == 8)) {
    vt = size == 4 ? VT_R4 : VT_R8;
  } else {
    // Booleans, text and objects: element by element as a sequence.
    return from_python(arr.attr("tolist")());
  }
  // ensure copies a strided or non-C-ordered array into contiguous memory, so the single memcpy
  // below reads the elements in order.
  py::array contiguous = py::array::ensure(arr, py::array::c_style);
  safearray a(SafeArrayCreateVector(vt, 0, static_cast<ULONG>(contiguous.size())));
  if (!a) throw hresult_error(E_OUTOFMEMORY);
  if (contiguous.size())
    std::memcpy(a.get()->pvData, contiguous.data(), contiguous.size() * contiguous.itemsize());
  return array_variant(std::move(a), vt);
}

// Nested sequences deeper than this (a list that holds itself, say) are refused, not followed
// until the stack runs out.
constexpr int max_nesting = 64;
// Counts the sequence_to_array calls active on this thread; from_python re-enters that function
// for each nested list or tuple.
thread_local int nesting = 0;

variant sequence_to_array(py::sequence seq) {
  struct level {
    // The constructor undoes its own increment before throwing, because the destructor does not
    // run for an object whose constructor threw. Otherwise the destructor balances the count, even
    // when an exception leaves the function.
    level() {
      if (++nesting > max_nesting) {
        --nesting;
        throw py::type_error("sequences nested deeper than 64 levels have no automation value");
      }
    }
    ~level() { --nesting; }
  } guard;
  const std::size_t n = py::len(seq);
  // An empty sequence does not count as all text, so it becomes an empty VARIANT array.
  bool all_text = n > 0;
  for (py::handle item : seq)
    if (!py::isinstance<py::str>(item)) all_text = false;
  if (all_text) {
    std::vector<std::string> texts;
    texts.reserve(n);
    for (py::handle item : seq) texts.push_back(item.cast<std::string>());
    return array_variant(bstr_array(texts), VT_BSTR);
  }
  // For mixed items, each one is converted on its own by from_python and copied into a zero-based
  // VARIANT array.
  safearray a(SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(n)));
  if (!a) throw hresult_error(E_OUTOFMEMORY);
  LONG i = 0;
  for (py::handle item : seq) {
    variant value = from_python(item);
    check(SafeArrayPutElement(a.get(), &i, &value));
    ++i;
  }
  return array_variant(std::move(a), VT_VARIANT);
}

}  // namespace

// Takes ownership of a one-dimensional numeric array and lets numpy view its data without copying.
// The lower bound is ignored, so numpy indices start at 0. The caller must pass an array that
// dtype_of calls numeric.
py::object array_to_numpy(SAFEARRAY* a) {
  safearray owned(a);
  bool numeric = false;
  py::dtype dtype = dtype_of(a->vt, numeric);
  const auto n = static_cast<py::ssize_t>(a->rgsabound[0].cElements);
  void* data = a->pvData;
  // The capsule owns the array: numpy frees it with the last view of the memory.
  py::capsule owner(owned.detach(), [](void* p) { SafeArrayDestroy(static_cast<SAFEARRAY*>(p)); });
  return py::array(dtype, {n}, {static_cast<py::ssize_t>(dtype.itemsize())}, data, owner);
}

py::object to_python(VARIANT& v) {
  // A by-reference value is copied out through its pointer and converted from the copy.
  if (v.vt & VT_BYREF) {
    variant value;
    check(VariantCopyInd(&value, &v));
    return to_python(value);
  }
  if (v.vt & VT_ARRAY) {
    SAFEARRAY* a = v.parray;
    if (!a) return py::none();
    const VARTYPE vt = static_cast<VARTYPE>(v.vt & VT_TYPEMASK);
    bool numeric = false;
    dtype_of(vt, numeric);
    // This path takes the array out of v and leaves v empty, so the capsule in array_to_numpy
    // frees the array instead of the caller's variant. It requires an unlocked array, since
    // SafeArrayDestroy fails on a locked one, and refuses the static, auto and embedded flags,
    // which mark descriptors not allocated on the heap.
    if (numeric && SafeArrayGetDim(a) == 1 && a->cLocks == 0 && !(a->fFeatures & FADF_STATIC) &&
        !(a->fFeatures & FADF_AUTO) && !(a->fFeatures & FADF_EMBEDDED)) {
      v.vt = VT_EMPTY;
      v.parray = nullptr;
      return array_to_numpy(a);
    }
    // Other arrays are copied element by element into nested lists; an array with no dimensions
    // gives an empty list.
    std::vector<LONG> indices(SafeArrayGetDim(a), 0);
    if (indices.empty()) return py::list();
    return nested_list(a, vt, 1, indices);
  }
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return py::none();
    case VT_I1:
      return py::int_(static_cast<int>(v.cVal));
    case VT_UI1:
      return py::int_(static_cast<unsigned>(v.bVal));
    case VT_I2:
      return py::int_(v.iVal);
    case VT_UI2:
      return py::int_(v.uiVal);
    case VT_I4:
      return py::int_(v.lVal);
    case VT_INT:
      return py::int_(v.intVal);
    case VT_UI4:
      return py::int_(v.ulVal);
    case VT_UINT:
      return py::int_(v.uintVal);
    case VT_I8:
      return py::int_(v.llVal);
    case VT_UI8:
      return py::int_(v.ullVal);
    case VT_R4:
      return py::float_(v.fltVal);
    case VT_R8:
      return py::float_(v.dblVal);
    case VT_BOOL:
      return py::bool_(v.boolVal != VARIANT_FALSE);
    // VT_ERROR surfaces its status code as a plain integer.
    case VT_ERROR:
      return py::int_(v.scode);
    case VT_BSTR:
      return py::str(v.bstrVal ? to_utf8(v.bstrVal) : std::string());
    case VT_DATE:
      return date_to_python(v.date);
    case VT_DECIMAL:
      return decimal_to_python(v.decVal);
    // Currency is a 64-bit count of ten-thousandths: an int64 of 12345 becomes Decimal('1.2345').
    case VT_CY:
      return py::module_::import("decimal").attr("Decimal")(v.cyVal.int64) /
             py::module_::import("decimal").attr("Decimal")(10000);
    case VT_DISPATCH:
      return wrap_object(v.pdispVal);
    case VT_UNKNOWN: {
      if (!v.punkVal) return py::none();
      // An unknown-interface object is wrapped only if it answers for IDispatch; a null one
      // becomes None.
      com_ptr<IDispatch> d;
      if (SUCCEEDED(v.punkVal->QueryInterface(IDispatch::iid, d.put_void())))
        return wrap_object(d.get());
      throw py::type_error("an object without IDispatch has no Python value");
    }
    default:
      throw py::type_error("an automation value of type " + std::to_string(v.vt) +
                           " has no Python value");
  }
}

// The order of the tests matters: bool is a subclass of int in Python, so it is tested first, and
// wrapped objects are tested before dates, Decimals and sequences.
variant from_python(py::handle value) {
  if (value.is_none()) return variant();
  if (py::isinstance<py::bool_>(value)) return variant(value.cast<bool>());
  if (py::isinstance<py::int_>(value)) {
    // Integers that fit LONG become 32-bit values, and other signed 64-bit ones become LONGLONG.
    // For example, 3000000000 becomes LONGLONG, 2**63 fails the signed read and becomes ULONGLONG,
    // and 2**64 or -2**63-1 fails both reads and raises.
    const long long n = PyLong_AsLongLong(value.ptr());
    if (!(n == -1 && PyErr_Occurred())) {
      if (n >= std::numeric_limits<LONG>::min() && n <= std::numeric_limits<LONG>::max())
        return variant(static_cast<LONG>(n));
      return variant(static_cast<LONGLONG>(n));
    }
    // The failed signed read left an error set; clearing it lets the unsigned read report its own
    // failure.
    PyErr_Clear();
    const unsigned long long u = PyLong_AsUnsignedLongLong(value.ptr());
    if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
      throw py::type_error("the integer is too large for an automation value");
    }
    return variant(static_cast<ULONGLONG>(u));
  }
  if (py::isinstance<py::float_>(value)) return variant(value.cast<double>());
  if (py::isinstance<py::str>(value)) return variant(value.cast<std::string>());
  if (IDispatch* object = unwrap_object(value)) return variant(object);
  py::module_ dt = py::module_::import("datetime");
  // datetime is a subclass of date, so both go through date_from_python.
  if (py::isinstance(value, dt.attr("date"))) {
    variant v;
    v.vt = VT_DATE;
    v.date = date_from_python(value);
    return v;
  }
  if (py::isinstance(value, py::module_::import("decimal").attr("Decimal")))
    return decimal_from_python(value);
  if (py::isinstance<py::array>(value))
    return numpy_to_array(py::reinterpret_borrow<py::array>(value));
  // bytes and bytearray become a VT_UI1 vector of their raw bytes.
  if (py::isinstance<py::bytes>(value) || py::isinstance<py::bytearray>(value)) {
    std::string bytes = py::isinstance<py::bytes>(value)
                            ? value.cast<std::string>()
                            : std::string(PyByteArray_AsString(value.ptr()),
                                          static_cast<std::size_t>(PyByteArray_Size(value.ptr())));
    return array_variant(vector_array(VT_UI1, bytes.data(), bytes.size()), VT_UI1);
  }
  // Only lists and tuples count as sequences; sets, dicts and other iterables reach the error
  // below.
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value))
    return sequence_to_array(py::reinterpret_borrow<py::sequence>(value));
  throw py::type_error("a value of type " +
                       std::string(py::str(value.get_type().attr("__name__"))) +
                       " has no automation value");
}

namespace {

// Moves the vector to the heap and lets numpy view its buffer without copying; the capsule deletes
// the vector when numpy drops its last reference.
template <class V>
py::object vector_to_numpy(V&& values) {
  using T = typename std::decay_t<V>::value_type;
  auto* owned = new std::decay_t<V>(std::move(values));
  py::capsule owner(owned, [](void* p) { delete static_cast<std::decay_t<V>*>(p); });
  return py::array_t<T>({static_cast<py::ssize_t>(owned->size())}, {sizeof(T)}, owned->data(),
                        owner);
}

// The values of decimal integer text as T; nothing when one is no such text or out of T's range.
template <class T>
std::optional<std::vector<T>> integers_of(const std::vector<std::string>& texts) {
  std::vector<T> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    T v{};
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    // from_chars takes no leading '+' or spaces, and p != end refuses trailing characters, so "12
    // " fails, while "-3" parses as int64 but not as uint64. An empty list of texts yields an
    // empty vector, not nothing.
    if (text.empty() || ec != std::errc() || p != end) return std::nullopt;
    out.push_back(v);
  }
  return out;
}

py::object text_to_numpy(const std::vector<std::string>& texts) {
  py::list items;
  for (const std::string& s : texts) items.append(py::str(s));
  // The "str" dtype gives numpy a fixed-width Unicode array sized to the longest text.
  return py::module_::import("numpy").attr("array")(items, py::arg("dtype") = "str");
}

py::object strings_to_numpy(const std::vector<std::string>& texts, text_column meaning) {
  if (meaning == text_column::text) return text_to_numpy(texts);
  // signed_integers tries only int64, and unsigned_integers tries only uint64. Any other non-text
  // meaning tries int64 first and then uint64, so "18446744073709551615" lands in uint64. Texts
  // that fit neither stay as text.
  if (meaning != text_column::unsigned_integers)
    if (auto v = integers_of<std::int64_t>(texts)) return vector_to_numpy(std::move(*v));
  if (meaning != text_column::signed_integers)
    if (auto v = integers_of<std::uint64_t>(texts)) return vector_to_numpy(std::move(*v));
  return text_to_numpy(texts);
}

}  // namespace

py::object column_to_numpy(typed_column&& column, text_column meaning) {
  // Each vector in the column is moved into a numpy array without copying, except string vectors,
  // which go through strings_to_numpy; the column is left holding moved-from values.
  return std::visit(
      [&](auto& values) -> py::object {
        using T = typename std::decay_t<decltype(values)>::value_type;
        if constexpr (std::is_same_v<T, std::string>) {
          return strings_to_numpy(values, meaning);
        } else {
          return vector_to_numpy(std::move(values));
        }
      },
      column.values());
}

}  // namespace kn::py_bridge
