// The pattern-generator module: stimulus files and single vectors.
#pragma once

#include "instrument/modules.h"

namespace kn::inst {

class CPattgenModule final : public implements<CPattgenModule, module_facade<IPattgenModule>,
                                               IinitModule, ISupportErrorInfo> {
 public:
  HRESULT LoadFile(BSTR FileName) noexcept override;
  // The reply lines joined with ", " (empty text for a reply without lines).
  HRESULT get_Vector(LONG VectorNumber, BSTR* LabelValues) noexcept override;
  HRESULT put_Vector(LONG VectorNumber, BSTR LabelValues) noexcept override;

  HRESULT Init(BSTR ModuleInfo, IKNGatewayTrace* Gateway) noexcept override;
  HRESULT SendCommandToSlot(BSTR Command, BSTR* Output) noexcept override {
    return module_facade::SendCommandToSlot(Command, Output);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
    return riid == IPattgenModule::iid || riid == IModule::iid ? S_OK : S_FALSE;
  }

 private:
  com_ptr<IKNGatewayTrace> gateway_;
};

}  // namespace kn::inst
