// The Instrument: the object model's entry point and only creatable class.
#pragma once

#include <functional>
#include <string_view>

#include "instrument/modules.h"
#include "instrument/tools.h"

namespace kn::inst {

class CInstrument final : public implements<CInstrument, IInstrument, ISupportErrorInfo> {
 public:
  static constexpr std::string_view progid = kInstrumentProgId;

  // Makes the gateway at the first Connect; by default a GatewayTrace created by class
  // identifier through the registry. Tests hand in their own.
  using gateway_factory = std::function<HRESULT(IKNGatewayTrace**)>;
  CInstrument();
  explicit CInstrument(gateway_factory factory);
  ~CInstrument() override;

  HRESULT get_Modules(IModules** Modules) noexcept override;
  HRESULT Connect(BSTR HostNameOrIPAddress) noexcept override;
  HRESULT get_ConnectionName(BSTR* Name) noexcept override;
  HRESULT Close() noexcept override;
  HRESULT LoadConfig(BSTR FileName) noexcept override;
  HRESULT SaveConfig(BSTR FileName) noexcept override;
  HRESULT Start(VARIANT_BOOL Repetitive, VARIANT_BOOL GroupOnly) noexcept override;
  HRESULT Stop(VARIANT_BOOL GroupOnly) noexcept override;
  HRESULT get_Status(VARIANT_BOOL GroupOnly, BSTR* Status) noexcept override;
  HRESULT get_StatusMsg(VARIANT_BOOL GroupOnly, SAFEARRAY** StatusArray) noexcept override;
  HRESULT GetModuleByName(BSTR Name, IModule** Module) noexcept override;
  HRESULT GetModuleBySlot(BSTR Slot, IModule** Module) noexcept override;
  HRESULT get_Tools(ITools** Tools) noexcept override;
  HRESULT GetToolByName(BSTR Name, ITool** Tool) noexcept override;
  HRESULT get_TargetControlPort(BSTR* Value) noexcept override;
  HRESULT put_TargetControlPort(BSTR Value) noexcept override;
  HRESULT PanelLock(BSTR Message) noexcept override;
  HRESULT PanelUnlock() noexcept override;
  HRESULT WaitComplete(LONG Seconds, VARIANT_BOOL GroupOnly) noexcept override;
  HRESULT get_Version(BSTR SWPackage, BSTR* Version) noexcept override;
  HRESULT Clear() noexcept override;

 private:
  // Runs body once a gateway exists; before the first Connect every member fails with the
  // not-connected text and sends nothing.
  template <class F>
  HRESULT connected(F&& body) noexcept;
  // The collections, which exist only once a Connect got past the version check.
  CModules& modules();
  CTools& tools();
  // Send the line that build() makes; it is made inside the member's boundary.
  template <class Build>
  HRESULT send(Build&& build) noexcept;
  template <class Build>
  HRESULT query(Build&& build, BSTR* output) noexcept;

  gateway_factory factory_;
  com_ptr<IKNGatewayTrace> gateway_;
  com_ptr<CModules> modules_;
  com_ptr<CTools> tools_;
};

}  // namespace kn::inst
