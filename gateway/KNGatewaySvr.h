// Type library KNLumenGateway 1.0: the gateway interfaces, their dispatch ids and help strings,
// and the fixed identifiers of the library, its classes and interfaces.
#pragma once

#include "platform/com/dispatch.h"

// Fixed identifier of the type library, paired with its description in the server's registration.
inline constexpr GUID LIBID_KNLumenGateway =
    kn::make_guid("{D1A4E558-B675-4685-887C-FFCA22841402}");
// Class identifiers of the two registered classes, each paired with its ProgID and factory in the
// server's class table.
inline constexpr CLSID CLSID_GatewayTrace = kn::make_guid("{8A607A1B-54DB-430B-B420-850E45F68C34}");
inline constexpr CLSID CLSID_GatewayEmul = kn::make_guid("{061ECF73-3E9C-44D5-B4F5-C8EF0949C87F}");

// The analyzer gateway: command exchange and binary uploads.
struct IKNGatewayTrace : IDispatch {
  // Interface identifier; early-bound clients depend on it staying fixed, as on the order of the
  // methods below.
  static constexpr IID iid = kn::make_guid("{B25442DF-951B-4F93-998C-1AA5BC480EF4}");
  using base = IDispatch;
  virtual HRESULT Open(BSTR HostName) noexcept = 0;
  // Ends the session and succeeds also on an object that is not connected.
  virtual HRESULT Close() noexcept = 0;
  virtual HRESULT SendCommand(BSTR Command, SAFEARRAY** Results) noexcept = 0;
  // Reads states StartState..EndState; NumStatesReturned is set however the call ends, and on
  // failure Data may hold a partly filled byte array.
  virtual HRESULT GetListerData(LONG StartState, LONG EndState, LONG* NumStatesReturned,
                                SAFEARRAY** Data) noexcept = 0;
  virtual HRESULT get_HostName(BSTR* pHostName) noexcept = 0;
  // Command is converted to the instrument's code page before it is sent; the two counts describe
  // the rows held in Data.
  virtual HRESULT GetModuleData(BSTR Command, LONG* NumStatesReturned, LONG* NumBytesPerState,
                                SAFEARRAY** Data) noexcept = 0;
  // The dispatch ids, names, help strings and parameter flags that late-bound callers see for this
  // interface.
  static const kn::dispatch_table& dispatch();
};

// The run-control gateway: the same command exchange without uploads.
struct IKNGatewayEmul : IDispatch {
  // The emulator interface has its own identifier even though its first four methods match the
  // analyzer's.
  static constexpr IID iid = kn::make_guid("{9BB4ABBB-DFD1-4776-BCEC-A99D9F595418}");
  using base = IDispatch;
  virtual HRESULT Open(BSTR HostName) noexcept = 0;
  virtual HRESULT Close() noexcept = 0;
  virtual HRESULT SendCommand(BSTR Command, SAFEARRAY** Results) noexcept = 0;
  virtual HRESULT get_HostName(BSTR* pHostName) noexcept = 0;
  static const kn::dispatch_table& dispatch();
};

inline const kn::dispatch_table& IKNGatewayTrace::dispatch() {
  using I = IKNGatewayTrace;
  // Built once, on first use, as a function-local static; ids run 1 to 6, and HostName is a
  // property getter whose out parameter is its return value.
  static const kn::dispatch_table table({
      kn::method<&I::Open>(1, "Open", "Connect to the KNLumen logic analyzer", {{"HostName"}}),
      kn::method<&I::Close>(2, "Close", "Disconnect from the logic analyzer"),
      kn::method<&I::SendCommand>(3, "SendCommand",
                                  "Sends a command to the analyzer and returns the results",
                                  {{"Command"}, {"Results", kn::pf_out}}),
      kn::method<&I::GetListerData>(
          4, "GetListerData", "Gets label based lister data",
          {{"StartState"}, {"EndState"}, {"NumStatesReturned", kn::pf_out}, {"Data", kn::pf_out}}),
      kn::propget<&I::get_HostName>(5, "HostName",
                                    "Returns the fully qualified logic analyzer hostname",
                                    {{"pHostName", kn::pf_out | kn::pf_retval}}),
      kn::method<&I::GetModuleData>(6, "GetModuleData", "Gets label based module data",
                                    {{"Command"},
                                     {"NumStatesReturned", kn::pf_out},
                                     {"NumBytesPerState", kn::pf_out},
                                     {"Data", kn::pf_out}}),
  });
  return table;
}

inline const kn::dispatch_table& IKNGatewayEmul::dispatch() {
  using I = IKNGatewayEmul;
  // The same table without the uploads, so HostName takes id 4 here rather than 5.
  static const kn::dispatch_table table({
      kn::method<&I::Open>(1, "Open", "Connect to the KNLumen emulator", {{"HostName"}}),
      kn::method<&I::Close>(2, "Close", "Disconnect from the emulator"),
      kn::method<&I::SendCommand>(3, "SendCommand",
                                  "Sends a command to the emulator and returns the results",
                                  {{"Command"}, {"Results", kn::pf_out}}),
      kn::propget<&I::get_HostName>(4, "HostName",
                                    "Returns the fully qualified logic analyzer hostname",
                                    {{"pHostName", kn::pf_out | kn::pf_retval}}),
  });
  return table;
}
