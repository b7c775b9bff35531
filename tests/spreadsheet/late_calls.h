// Late-bound calls for the tests of the spreadsheet's automation objects: every member is reached
// through IDispatch::Invoke, by dispatch identifier or by name, as automation clients reach it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/automation/text.h"
#include "platform/automation/variant.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/invoke.h"
#include "tests/support/show_variant.h"

namespace kn::spreadsheet::testing_support {

// What one call gave: its HRESULT, and for DISP_E_EXCEPTION the code, source and description the
// object reported.
struct outcome : call_outcome {
  // "0x800A03EC Method 'Range' of object '_Worksheet' failed", or "ok".
  std::string failure() const {
    if (ok()) return "ok";
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
    return description.empty() ? std::string(buf) : std::string(buf) + " " + description;
  }
};

inline VARIANT omitted() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

// args in declaration order; for a property put the new value comes last.
inline outcome invoke(IDispatch* object, DISPID id, WORD flags, std::vector<variant> args = {}) {
  std::vector<VARIANT> lent(args.begin(), args.end());
  return {try_invoke(object, id, flags, lent)};
}

inline DISPID id_of(IDispatch* object, const std::string& name) {
  std::u16string wide = to_utf16(name);
  LPOLESTR names[] = {wide.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
  EXPECT_EQ(hr, S_OK) << name;
  return id;
}

inline outcome invoke(IDispatch* object, const std::string& name, WORD flags,
                      std::vector<variant> args = {}) {
  return invoke(object, id_of(object, name), flags, std::move(args));
}

inline outcome get(IDispatch* object, DISPID id, std::vector<variant> args = {}) {
  return invoke(object, id, DISPATCH_PROPERTYGET, std::move(args));
}
inline outcome put(IDispatch* object, DISPID id, std::vector<variant> args) {
  return invoke(object, id, DISPATCH_PROPERTYPUT, std::move(args));
}
inline outcome call(IDispatch* object, DISPID id, std::vector<variant> args = {}) {
  return invoke(object, id, DISPATCH_METHOD, std::move(args));
}

// The object a successful call returned; fails the test and gives null otherwise.
inline com_ptr<IDispatch> object_of(const outcome& o) {
  EXPECT_TRUE(o.ok()) << o.failure();
  if (o.value.vt != VT_DISPATCH || !o.value.pdispVal) {
    ADD_FAILURE() << "no object, vt " << o.value.vt;
    return nullptr;
  }
  return com_ptr<IDispatch>::copy_from(o.value.pdispVal);
}

inline std::string show(const VARIANT& v) {
  return kn::test::show_variant(v);
}

}  // namespace kn::spreadsheet::testing_support
