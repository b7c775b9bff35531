#include "instrument/analyzer.h"

#include "instrument/core/messages.h"

namespace kn::inst {

void hand_out_acquisition(CAcquisition* acquisition, IAcquisition** out) {
  if (!acquisition) throw hresult_error(E_UNEXPECTED, "The object was never initialised");
  check(acquisition->Update());
  IAcquisition* typed = acquisition;
  typed->AddRef();
  *out = typed;
}

HRESULT CAnalyzerModule::Init(BSTR ModuleInfo, IKNGatewayTrace* Gateway) noexcept {
  return guard(source(), [&] {
    if (!Gateway) return E_POINTER;
    gateway_ = com_ptr<IKNGatewayTrace>::copy_from(Gateway);
    init_inner(ModuleInfo, Gateway);
    com_ptr<CAcquisition> acquisition = make_self<CAcquisition>();
    bstr type(inner().type());
    bstr source(analyzer_source_command(inner().slot()));
    check(acquisition->Init(type.get(), source.get(), Gateway));
    acquisition_ = std::move(acquisition);
    return S_OK;
  });
}

HRESULT CAnalyzerModule::get_Acquisition(IAcquisition** Acquisition) noexcept {
  if (!Acquisition) return E_POINTER;
  *Acquisition = nullptr;
  return guard(source(), [&] {
    hand_out_acquisition(acquisition_.get(), Acquisition);
    return S_OK;
  });
}

HRESULT CAnalyzerModule::TriggerRecall(VARIANT NumberOrName) noexcept {
  return guard(source(), [&] {
    std::string line;
    if (NumberOrName.vt == VT_I4) {
      line = trigger_recall_command(std::int32_t{NumberOrName.lVal});
    } else if (NumberOrName.vt == VT_BSTR) {
      line = trigger_recall_command(text_of(NumberOrName.bstrVal));
    } else {
      throw hresult_error(E_INVALIDARG, std::string(kInvalidArgumentType));
    }
    send_to_slot(line);
    return S_OK;
  });
}

HRESULT CAnalyzerModule::Trigger(BSTR OnCondition, BSTR StoreCondition) noexcept {
  return guard(source(), [&] {
    send_to_slot(trigger_command(text_of(OnCondition), text_of(StoreCondition)));
    return S_OK;
  });
}

HRESULT CAnalyzerModule::TriggerFollowedBy(BSTR PreCondition, BSTR StoreCondition1,
                                           BSTR OnCondition, BSTR StoreCondition2) noexcept {
  return guard(source(), [&] {
    send_to_slot(trigger_followed_by_command(text_of(PreCondition), text_of(StoreCondition1),
                                             text_of(OnCondition), text_of(StoreCondition2)));
    return S_OK;
  });
}

HRESULT CAnalyzerModule::TriggerDuration(BSTR OnCondition, BSTR LTorGT, DOUBLE Time) noexcept {
  return guard(source(), [&] {
    send_to_slot(trigger_duration_command(text_of(OnCondition), text_of(LTorGT), Time));
    return S_OK;
  });
}

}  // namespace kn::inst
