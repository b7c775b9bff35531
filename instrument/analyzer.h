// The logic analyzer module: a generic module with its acquisition and the trigger vocabulary.
#pragma once

#include "instrument/acquisition.h"
#include "instrument/modules.h"

namespace kn::inst {

class CAnalyzerModule final : public implements<CAnalyzerModule, module_facade<IAnalyzerModule>,
                                                IinitModule, ISupportErrorInfo> {
 public:
  HRESULT get_Acquisition(IAcquisition** Acquisition) noexcept override;
  HRESULT TriggerRecall(VARIANT NumberOrName) noexcept override;
  HRESULT Trigger(BSTR OnCondition, BSTR StoreCondition) noexcept override;
  HRESULT TriggerFollowedBy(BSTR PreCondition, BSTR StoreCondition1, BSTR OnCondition,
                            BSTR StoreCondition2) noexcept override;
  HRESULT TriggerDuration(BSTR OnCondition, BSTR LTorGT, DOUBLE Time) noexcept override;

  HRESULT Init(BSTR ModuleInfo, IKNGatewayTrace* Gateway) noexcept override;
  HRESULT SendCommandToSlot(BSTR Command, BSTR* Output) noexcept override {
    return module_facade::SendCommandToSlot(Command, Output);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
    return riid == IAnalyzerModule::iid || riid == IModule::iid ? S_OK : S_FALSE;
  }

 private:
  com_ptr<IKNGatewayTrace> gateway_;
  com_ptr<CAcquisition> acquisition_;
};

// The acquisition of a module or tool: `type` (the module's or tool's) selects the transport,
// `source_command` heads its requests. Throws hresult_error when it cannot be initialised.
com_ptr<CAcquisition> new_acquisition(const std::string& type, const std::string& source_command,
                                      IKNGatewayTrace* gateway);

// The `Acquisition` property of a module or tool: the acquisition refreshed from the instrument
// first, and handed out only when that succeeded; failures are reported as `source`.
HRESULT acquisition_property(CAcquisition* acquisition, IAcquisition** out,
                             const error_source& source) noexcept;

}  // namespace kn::inst
