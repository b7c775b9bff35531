// Type library of the test deliverable: one dual class that exercises what automation clients
// rely on (optional and [out] parameters, arrays, properties, error information, events).
#pragma once

#include "platform/com/connection.h"
#include "platform/com/dispatch.h"

// The identities clients look up; changing a GUID makes earlier registrations and compiled clients
// miss this library or class.
inline constexpr GUID LIBID_KNTestSvr = kn::make_guid("{56A936A7-A3DF-4A7F-B79D-EFD3C3B991FD}");
inline constexpr CLSID CLSID_KNTestWidget = kn::make_guid("{73B9D9B9-2367-43A0-956B-D59659FC1D95}");

// The order of these pure virtual methods is the vtable layout the widget must match; it is
// independent of the dispatch ids below.
struct IKNTestWidget : IDispatch {
  static constexpr IID iid = kn::make_guid("{5D71FC58-84BD-472E-9FCD-90A0C5D71299}");
  using base = IDispatch;
  // Writes the new string to result; greeting may be omitted by automation callers and defaults to
  // "Hello".
  virtual HRESULT Greet(BSTR name, BSTR greeting, BSTR* result) noexcept = 0;
  // For an empty text parts comes back null rather than as an empty array.
  virtual HRESULT Split(BSTR text, SAFEARRAY** parts) noexcept = 0;
  virtual HRESULT Fail(BSTR description) noexcept = 0;
  // Count's getter and setter share DISPID 4 and are told apart by propget and propput.
  virtual HRESULT get_Count(LONG* value) noexcept = 0;
  virtual HRESULT put_Count(LONG value) noexcept = 0;
  virtual HRESULT Ping() noexcept = 0;
  virtual HRESULT Echo(VARIANT value, VARIANT* result) noexcept = 0;
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) noexcept = 0;
  // Both strings are in and out: the caller's two values come back exchanged.
  virtual HRESULT Swap(BSTR* left, BSTR* right) noexcept = 0;
  // parts is passed by pointer but declared input only; joined is the call's return value.
  virtual HRESULT Join(SAFEARRAY** parts, BSTR* joined) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

// Events of the widget: Pinged(count) after every Ping.
inline constexpr DISPID DISPID_KNTestWidget_Pinged = 1;
// Declares no methods of its own: its events exist only as entries of the dispatch table.
struct _IKNTestWidgetEvents : IDispatch {
  static constexpr IID iid = kn::make_guid("{F05BFA52-505E-4357-BB47-A62CA9FEF9B5}");
  using base = IDispatch;
  // Pinged carries a single LONG parameter named count.
  static const kn::dispatch_table& events() {
    static const kn::dispatch_table table({
        kn::event<LONG>(DISPID_KNTestWidget_Pinged, "Pinged", "After every Ping", {{"count"}}),
    });
    return table;
  }
};

inline const kn::dispatch_table& IKNTestWidget::dispatch() {
  using I = IKNTestWidget;
  // One entry per member maps a DISPID and name to the C++ method; pf_out with pf_retval makes
  // that parameter the value returned to automation callers, and pf_optional supplies a default,
  // so Add(2) returns 3 and Greet("World") returns "Hello World".
  static const kn::dispatch_table table({
      kn::method<&I::Greet>(1, "Greet", "Returns greeting, a blank and the name",
                            {{"name"},
                             {"greeting", kn::pf_optional, "Hello"},
                             {"result", kn::pf_out | kn::pf_retval}}),
      kn::method<&I::Split>(2, "Split", "Splits text at commas; no array for an empty text",
                            {{"text"}, {"parts", kn::pf_out}}),
      kn::method<&I::Fail>(3, "Fail", "Fails with the given description", {{"description"}}),
      kn::propget<&I::get_Count>(4, "Count", "Number of pings so far"),
      kn::propput<&I::put_Count>(4, "Count", "Number of pings so far", {{"value"}}),
      kn::method<&I::Ping>(5, "Ping", "Counts and fires Pinged"),
      kn::method<&I::Echo>(6, "Echo", "Returns a copy of the value as passed",
                           {{"value"}, {"result", kn::pf_out | kn::pf_retval}}),
      kn::method<&I::Add>(
          7, "Add", "Adds b (default 1) to a",
          {{"a"}, {"b", kn::pf_optional, "1"}, {"sum", kn::pf_out | kn::pf_retval}}),
      kn::method<&I::Swap>(8, "Swap", "Exchanges two strings",
                           {{"left", kn::pf_in | kn::pf_out}, {"right", kn::pf_in | kn::pf_out}}),
      kn::method<&I::Join>(9, "Join", "Joins an array of strings with commas",
                           {{"parts", kn::pf_in}, {"joined", kn::pf_out | kn::pf_retval}}),
  });
  return table;
}
