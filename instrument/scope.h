// The oscilloscope module: a generic module with its acquisition, autoscale, measurements and
// the settings that go straight to the instrument.
#pragma once

#include "instrument/acquisition.h"
#include "instrument/modules.h"

namespace kn::inst {

// Implements IScopeModule through module_facade, and also IinitModule and ISupportErrorInfo;
// declared final, so no class derives from it.
class CScopeModule final
    : public implements<CScopeModule, module_facade<IScopeModule>, IinitModule, ISupportErrorInfo> {
 public:
  HRESULT get_Acquisition(IAcquisition** Acquisition) noexcept override;
  HRESULT Autoscale() noexcept override;
  HRESULT Measure(VARIANT ChannelNumOrName, BSTR Measurement, DOUBLE* Result) noexcept override;
  HRESULT get_ChannelRange(VARIANT ChannelNumOrName, DOUBLE* Value) noexcept override;
  HRESULT put_ChannelRange(VARIANT ChannelNumOrName, DOUBLE Value) noexcept override;
  HRESULT get_ChannelOffset(VARIANT ChannelNumOrName, DOUBLE* Value) noexcept override;
  HRESULT put_ChannelOffset(VARIANT ChannelNumOrName, DOUBLE Value) noexcept override;
  HRESULT get_TimeDelay(DOUBLE* Value) noexcept override;
  HRESULT put_TimeDelay(DOUBLE Value) noexcept override;
  HRESULT get_TimeRange(DOUBLE* Value) noexcept override;
  HRESULT put_TimeRange(DOUBLE Value) noexcept override;
  HRESULT get_Sweep(BSTR* Value) noexcept override;
  HRESULT put_Sweep(BSTR Value) noexcept override;
  HRESULT get_TriggerMode(BSTR* Value) noexcept override;
  HRESULT put_TriggerMode(BSTR Value) noexcept override;
  HRESULT get_TriggerSlope(VARIANT ChannelNumOrName, BSTR* Value) noexcept override;
  HRESULT put_TriggerSlope(VARIANT ChannelNumOrName, BSTR Value) noexcept override;
  HRESULT get_TriggerLevel(VARIANT ChannelNumOrName, DOUBLE* Value) noexcept override;
  HRESULT put_TriggerLevel(VARIANT ChannelNumOrName, DOUBLE Value) noexcept override;

  HRESULT Init(BSTR ModuleInfo, IKNGatewayTrace* Gateway) noexcept override;
  // Passes the call unchanged to module_facade's implementation, so the slot command behaves as it
  // does for the generic module.
  HRESULT SendCommandToSlot(BSTR Command, BSTR* Output) noexcept override {
    return module_facade::SendCommandToSlot(Command, Output);
  }
  // Only IScopeModule and IModule answer S_OK; IinitModule and every other interface get S_FALSE.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
    return riid == IScopeModule::iid || riid == IModule::iid ? S_OK : S_FALSE;
  }

 private:
  // A setting read back as a number (" %lf ").
  HRESULT read_number(const std::string& query, DOUBLE* value) noexcept;
  // The query or line that build() makes, inside the member's boundary.
  template <class Build>
  HRESULT read_line(Build&& build, BSTR* value) noexcept;
  // Takes a callable, like read_line, and sends whatever that callable builds.
  template <class Build>
  HRESULT write(Build&& build) noexcept;
  // Takes the channel as the same VARIANT the public channel members receive.
  template <class Build>
  HRESULT for_channel(const VARIANT& channel_arg, Build&& build) noexcept;

  // Held through com_ptr, so the module keeps the gateway alive as long as the module itself
  // lives.
  com_ptr<IKNGatewayTrace> gateway_;
  // Held as the concrete CAcquisition, while get_Acquisition hands callers an IAcquisition.
  com_ptr<CAcquisition> acquisition_;
};

}  // namespace kn::inst
