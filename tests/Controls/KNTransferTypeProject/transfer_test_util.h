// Values for transfer tests: arrays of any element type, and argument forms.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/automation/safearray.h"
#include "platform/automation/variant.h"
#include "platform/com/error.h"

namespace kn::test {
// A one-dimensional array of `vt` elements with lower bound `lower`, from raw values of type T.
template <class T>
safearray vector_of(VARTYPE vt, std::initializer_list<T> values, LONG lower = 0) {
  safearray a(SafeArrayCreateVector(vt, lower, static_cast<ULONG>(values.size())));
  std::size_t i = 0;
  for (const T& v : values)
    std::memcpy(static_cast<BYTE*>(a.get()->pvData) + i++ * sizeof(T), &v, sizeof(T));
  return a;
}

inline safearray strings_of(std::initializer_list<const char16_t*> values, LONG lower = 0) {
  safearray a(SafeArrayCreateVector(VT_BSTR, lower, static_cast<ULONG>(values.size())));
  std::size_t i = 0;
  for (const char16_t* s : values)
    static_cast<BSTR*>(a.get()->pvData)[i++] = s ? SysAllocString(s) : nullptr;
  return a;
}

// The strings of a one-dimensional array of BSTR, UTF-8; its lower bound into *lower.
inline std::vector<std::string> texts_of(SAFEARRAY* a, LONG* lower = nullptr) {
  LONG l = 0, u = -1;
  SafeArrayGetLBound(a, 1, &l);
  SafeArrayGetUBound(a, 1, &u);
  if (lower) *lower = l;
  std::vector<std::string> out;
  for (LONG i = l; i <= u; ++i) {
    bstr s;
    SafeArrayGetElement(a, &i, s.put());
    out.push_back(s.utf8());
  }
  return out;
}

// The handles a view has chosen, UTF-8. A failed call or an array that does not start at 0 fails
// the test.
template <class View>
std::vector<std::string> selected_of(View* view) {
  safearray a;
  EXPECT_EQ(view->get_SelectedDataHandles(a.put()), S_OK);
  LONG lower = -1;
  auto out = texts_of(a.get(), &lower);
  EXPECT_EQ(lower, 0);
  return out;
}

// A rows x columns array of doubles: element (r, c) = 100 * (r + 1) + c + 1.
inline safearray grid_of_doubles(ULONG rows, ULONG columns) {
  const SAFEARRAYBOUND b[2] = {{rows, 0}, {columns, 0}};
  safearray a(SafeArrayCreate(VT_R8, 2, b));
  auto* d = static_cast<double*>(a.get()->pvData);
  for (ULONG c = 0; c < columns; ++c)
    for (ULONG r = 0; r < rows; ++r) d[r + c * rows] = 100.0 * (r + 1) + c + 1;
  return a;
}

// A variant that lends the array (the caller keeps it).
inline VARIANT lend(const safearray& a) {
  VARIANT v;
  VariantInit(&v);
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(a.get(), &vt);
  v.vt = static_cast<VARTYPE>(VT_ARRAY | vt);
  v.parray = a.get();
  return v;
}

inline VARIANT omitted() {
  return variant::missing();
}

inline VARIANT flag(bool on) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

inline VARIANT i4(LONG n) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}

// The error information a failed call left, taken from the thread.
inline error_details error_of(HRESULT hr) {
  return take_error_info(hr);
}
}  // namespace kn::test
