// Type library KNLUMENDATACTLLib ("KNLumenDataCtl 1.0 Type Library"): the toolbar control's
// interface, its events and the identifiers of the module. Other deliverables and scripts' hosts
// include this header and nothing else of the module.
#pragma once

#include "platform/com/connection.h"
#include "platform/com/dispatch.h"

// ---- identifiers (fixed; never change them) ---------------------------------------------------

inline constexpr GUID LIBID_KNLUMENDATACTLLib =
    kn::make_guid("{4818FBF5-F912-4E48-A4F2-0738BF68D640}");
// The class identifier of the control; the module's class table registers it together with its
// ProgID.
inline constexpr CLSID CLSID_KNLumenData = kn::make_guid("{B1383291-FE74-4005-A7E3-F6EDB6D3B55B}");

// ---- IKNLumenData ("IKNLumenData Interface") --------------------------------------------------

struct IKNLumenData : IDispatch {
  // InterfaceSupportsErrorInfo compares against this identifier to report rich error information
  // for this interface.
  static constexpr IID iid = kn::make_guid("{746B2A14-8D07-421C-824D-65BA6C079C44}");
  using base = IDispatch;
  // The members are declared in the same order as their dispids 1 to 11 in the dispatch table
  // below.
  virtual HRESULT put_ApplicationContainer(IUnknown* newVal) noexcept = 0;
  virtual HRESULT ShowConnect() noexcept = 0;
  virtual HRESULT ShowHomePage() noexcept = 0;
  virtual HRESULT ShowHelp() noexcept = 0;
  virtual HRESULT ShowGetData() noexcept = 0;
  virtual HRESULT ShowAbout() noexcept = 0;
  virtual HRESULT GetData() noexcept = 0;
  virtual HRESULT get_IsInstrumentConnected(LONG* pVal) noexcept = 0;
  virtual HRESULT get_IsFileConnected(LONG* pVal) noexcept = 0;
  // The url parameter is marked out and retval, so scripts see the URL as the method's return
  // value.
  virtual HRESULT GetInstrumentURL(BSTR* url) noexcept = 0;
  virtual HRESULT get_Instrument(IDispatch** pVal) noexcept = 0;
  // Maps dispatch identifiers, names and help strings to the members above, for late-bound
  // callers.
  static const kn::dispatch_table& dispatch();
};

// Outgoing: dispid 1 ConnectedToInstrument(), dispid 2 ConnectedToFile().
inline constexpr DISPID DISPID_ConnectedToInstrument = 1;
inline constexpr DISPID DISPID_ConnectedToFile = 2;
// The outgoing interface whose two events CKNLumenData raises through its connection points; it
// declares no methods of its own.
struct _IKNLumenDataEvents : IDispatch {
  static constexpr IID iid = kn::make_guid("{893897E5-9ABF-4921-A4A9-189FF2C601C1}");
  using base = IDispatch;
  // Built once, on first use, as a function-local static, with the dispids defined above.
  static const kn::dispatch_table& events() {
    static const kn::dispatch_table table({
        kn::event(DISPID_ConnectedToInstrument, "ConnectedToInstrument",
                  "method ConnectedToInstrument"),
        kn::event(DISPID_ConnectedToFile, "ConnectedToFile", "method ConnectedToFile"),
    });
    return table;
  }
};

// The dispids run 1 to 11 in declaration order. ApplicationContainer can only be written, and
// IsInstrumentConnected, IsFileConnected and Instrument can only be read.
inline const kn::dispatch_table& IKNLumenData::dispatch() {
  using I = IKNLumenData;
  // Built once, on first call, and shared by every caller afterwards.
  static const kn::dispatch_table table({
      kn::propput<&I::put_ApplicationContainer>(1, "ApplicationContainer",
                                                "property ApplicationContainer", {{"newVal"}}),
      kn::method<&I::ShowConnect>(2, "ShowConnect",
                                  "Establishes a connection to a file or instrument"),
      kn::method<&I::ShowHomePage>(3, "ShowHomePage", "Shows the instrument home page"),
      kn::method<&I::ShowHelp>(4, "ShowHelp", "Shows the help page"),
      kn::method<&I::ShowGetData>(5, "ShowGetData", "Shows the Get Data dialog"),
      kn::method<&I::ShowAbout>(6, "ShowAbout", "Shows the About dialog"),
      kn::method<&I::GetData>(7, "GetData", "Gets data without showing the dialog"),
      kn::propget<&I::get_IsInstrumentConnected>(8, "IsInstrumentConnected",
                                                 "Returns whether an instrument is connected"),
      kn::propget<&I::get_IsFileConnected>(9, "IsFileConnected",
                                           "Returns whether a file is connected"),
      kn::method<&I::GetInstrumentURL>(10, "GetInstrumentURL",
                                       "Returns the instrument home page URL",
                                       {{"url", kn::pf_out | kn::pf_retval}}),
      kn::propget<&I::get_Instrument>(11, "Instrument", "property Instrument"),
  });
  return table;
}
