// The emulation module: run control of the target processor.
#pragma once

#include "instrument/modules.h"

namespace kn::inst {

class CEmulatorModule final : public implements<CEmulatorModule, module_facade<IEmulatorModule>,
                                                IinitModule, ISupportErrorInfo> {
 public:
  HRESULT Reset() noexcept override;
  HRESULT Break() noexcept override;
  HRESULT Run() noexcept override;
  HRESULT Step() noexcept override;

  HRESULT Init(BSTR ModuleInfo, IKNGatewayTrace* Gateway) noexcept override;
  HRESULT SendCommandToSlot(BSTR Command, BSTR* Output) noexcept override {
    return module_facade::SendCommandToSlot(Command, Output);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
    return riid == IEmulatorModule::iid || riid == IModule::iid ? S_OK : S_FALSE;
  }

 private:
  // Sends the line that build() makes, inside the member's boundary.
  template <class Build>
  HRESULT send(Build&& build) noexcept;

  com_ptr<IKNGatewayTrace> gateway_;
};

}  // namespace kn::inst
