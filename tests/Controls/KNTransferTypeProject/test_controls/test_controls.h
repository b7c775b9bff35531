// A library of test classes for the transfer broker: an adapter in the transfer-type category
// that serves documents answering ITestDocument, such a document, an adapter class that cannot be
// created (listed before it), and a small view control with a window and a persisted state. The
// view asks the user, in a message box titled "Test View", whether to choose a handle offered
// again; Cancel leaves it out.
#pragma once

#include <string>
#include <vector>

#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "platform/automation/bstr.h"
#include "platform/automation/safearray.h"

// The document interface the test adapter serves.
struct ITestDocument : IDispatch {
  static constexpr IID iid = kn::make_guid("{636A7421-1982-4FE0-94FC-5AA5AA9CDC57}");
  using base = IDispatch;
  static const kn::dispatch_table& dispatch() {
    static const kn::dispatch_table table({});
    return table;
  }
};

// Listed in the category in this order (by identifier), before the spreadsheet adapter.
inline constexpr CLSID CLSID_TestBrokenAdapter =
    kn::make_guid("{10000000-0000-4000-8000-000000000001}");
inline constexpr CLSID CLSID_TestAdapter = kn::make_guid("{20000000-0000-4000-8000-000000000002}");
inline constexpr CLSID CLSID_TestView = kn::make_guid("{30000000-0000-4000-8000-000000000003}");
// A document the test adapter serves, creatable by ProgID "KNTestControls.Document" for scripts.
inline constexpr CLSID CLSID_TestDocument = kn::make_guid("{40000000-0000-4000-8000-000000000004}");

inline constexpr char16_t test_viewer_type[] = u"Test Viewer";
// A viewer type the adapter names a class for that has no window.
inline constexpr char16_t windowless_viewer_type[] = u"Windowless Viewer";

// Dialog item ids inside the test view's window.
inline constexpr int test_view_list_id = 1;
inline constexpr int test_view_edit_id = 2;

namespace kn::test {
// A new one-dimensional array of BSTR, lower bound 0.
inline SAFEARRAY* make_bstr_array(const std::vector<std::u16string>& values) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(values.size()));
  for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i)
    SafeArrayPutElement(sa, &i, kn::bstr(values[static_cast<std::size_t>(i)]).get());
  return sa;
}
// The strings of a one-dimensional BSTR array (null elements read as empty).
inline std::vector<std::u16string> bstr_array_values(SAFEARRAY* sa) {
  std::vector<std::u16string> out;
  LONG lo = 0, hi = -1;
  if (!sa || FAILED(SafeArrayGetLBound(sa, 1, &lo)) || FAILED(SafeArrayGetUBound(sa, 1, &hi)))
    return out;
  for (LONG i = lo; i <= hi; ++i) {
    kn::bstr s;
    SafeArrayGetElement(sa, &i, s.put());
    out.emplace_back(s.view());
  }
  return out;
}
}  // namespace kn::test
