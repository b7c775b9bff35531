/*
 * Connects a logic-analyzer module to its acquisition and turns trigger requests into text
 * commands sent to the module's slot. Init must run first: it keeps the gateway, initialises the
 * generic module part and builds the acquisition, whose source command names the module's slot.
 * get_Acquisition refreshes that acquisition before handing it out. Each method does its work
 * inside guard, so errors thrown there become the returned HRESULT, reported against source().
 */
#include "instrument/analyzer.h"

#include "instrument/core/messages.h"

namespace kn::inst {

com_ptr<CAcquisition> new_acquisition(const std::string& type, const std::string& source_command,
                                      IKNGatewayTrace* gateway) {
  com_ptr<CAcquisition> acquisition = make_self<CAcquisition>();
  // check throws when Init fails, so a caller never receives a half-initialised acquisition.
  check(acquisition->Init(bstr(type).get(), bstr(source_command).get(), gateway));
  return acquisition;
}

HRESULT acquisition_property(CAcquisition* acquisition, IAcquisition** out,
                             const error_source& source) noexcept {
  // The out pointer is checked and nulled before any work, so every later failure leaves the
  // caller with null.
  if (!out) return E_POINTER;
  *out = nullptr;
  return guard(source, [&] {
    if (!acquisition) throw hresult_error(E_UNEXPECTED, "The object was never initialised");
    check(acquisition->Update());
    IAcquisition* typed = acquisition;
    // The caller owns the reference added here; the module keeps its own reference through
    // acquisition_.
    typed->AddRef();
    *out = typed;
    return S_OK;
  });
}

HRESULT CAnalyzerModule::Init(BSTR ModuleInfo, IKNGatewayTrace* Gateway) noexcept {
  return guard(source(), [&] {
    if (!Gateway) return E_POINTER;
    gateway_ = com_ptr<IKNGatewayTrace>::copy_from(Gateway);
    // Must run before the next step, which reads the type and slot that init_inner fills in.
    init_inner(ModuleInfo, Gateway);
    acquisition_ =
        new_acquisition(inner().type(), analyzer_source_command(inner().slot()), Gateway);
    return S_OK;
  });
}

HRESULT CAnalyzerModule::get_Acquisition(IAcquisition** Acquisition) noexcept {
  return acquisition_property(acquisition_.get(), Acquisition, source());
}

HRESULT CAnalyzerModule::TriggerRecall(VARIANT NumberOrName) noexcept {
  return guard(source(), [&] {
    std::string line;
    // Only VT_I4 counts as a number and only VT_BSTR as a name; any other type, such as VT_I2,
    // fails with E_INVALIDARG before anything is sent.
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
