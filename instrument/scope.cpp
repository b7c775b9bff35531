/*
 * Implements the oscilloscope module over an inner generic module. Init builds the inner module
 * and an acquisition for the scope's source, and each property then maps to one query or command
 * line for the slot. Reads use query_slot, which returns the first reply line, and numeric reads
 * parse that line. Writes use send_to_slot. Channel arguments are converted before any line is
 * built, and the templates read_line, write and for_channel wrap the repeated guard-and-send
 * shape.
 */
#include "instrument/scope.h"

#include "instrument/analyzer.h"
#include "instrument/core/messages.h"
#include "instrument/core/replies.h"

namespace kn::inst {

namespace {

// A channel by number (VT_I4) or name (VT_BSTR); any other type is refused before anything is
// sent.
channel channel_of(const VARIANT& v) {
  // Only VT_I4 is taken as a number, so a VT_I2 channel is refused with E_INVALIDARG.
  if (v.vt == VT_I4) return std::int32_t{v.lVal};
  if (v.vt == VT_BSTR) return text_of(v.bstrVal);
  throw hresult_error(E_INVALIDARG, std::string(kInvalidArgumentType));
}

}  // namespace

HRESULT CScopeModule::Init(BSTR ModuleInfo, IKNGatewayTrace* Gateway) noexcept {
  return guard(source(), [&] {
    if (!Gateway) return E_POINTER;
    gateway_ = com_ptr<IKNGatewayTrace>::copy_from(Gateway);
    // The inner module must exist first, because the acquisition is built from its type and slot.
    // A failure here leaves acquisition_ unset.
    init_inner(ModuleInfo, Gateway);
    acquisition_ = new_acquisition(inner().type(), scope_source_command(inner().slot()), Gateway);
    return S_OK;
  });
}

HRESULT CScopeModule::get_Acquisition(IAcquisition** Acquisition) noexcept {
  return acquisition_property(acquisition_.get(), Acquisition, source());
}

// value is not checked here. Every caller checks the pointer and zeroes it first, so a failed
// parse leaves 0.
HRESULT CScopeModule::read_number(const std::string& query, DOUBLE* value) noexcept {
  return guard(source(), [&] {
    *value = checked(parse_scope_number(query_slot(query)));
    return S_OK;
  });
}

template <class Build>
HRESULT CScopeModule::read_line(Build&& build, BSTR* value) noexcept {
  return guard(source(), [&] {
    *value = new_bstr(query_slot(build()));
    return S_OK;
  });
}

template <class Build>
HRESULT CScopeModule::write(Build&& build) noexcept {
  return guard(source(), [&] {
    send_to_slot(build());
    return S_OK;
  });
}

template <class Build>
HRESULT CScopeModule::for_channel(const VARIANT& channel_arg, Build&& build) noexcept {
  // The conversion runs inside guard, so a wrong VARIANT type becomes a described E_INVALIDARG
  // reported as this class, and nothing is sent.
  return guard(source(), [&] {
    send_to_slot(build(channel_of(channel_arg)));
    return S_OK;
  });
}

HRESULT CScopeModule::Autoscale() noexcept {
  return write([&] { return scope_autoscale_command(); });
}

HRESULT CScopeModule::Measure(VARIANT ChannelNumOrName, BSTR Measurement, DOUBLE* Result) noexcept {
  if (!Result) return E_POINTER;
  *Result = 0;
  return guard(source(), [&] {
    // The whole line, channel included, is built before anything is sent. A bad channel type
    // therefore costs no gateway traffic.
    std::string line = scope_measure_command(channel_of(ChannelNumOrName), text_of(Measurement));
    *Result = checked(parse_measure_answer(query_slot(line)));
    return S_OK;
  });
}

HRESULT CScopeModule::get_ChannelRange(VARIANT ChannelNumOrName, DOUBLE* Value) noexcept {
  if (!Value) return E_POINTER;
  *Value = 0;
  return guard(source(), [&] {
    *Value = checked(
        parse_scope_number(query_slot(scope_channel_range_query(channel_of(ChannelNumOrName)))));
    return S_OK;
  });
}

HRESULT CScopeModule::put_ChannelRange(VARIANT ChannelNumOrName, DOUBLE Value) noexcept {
  // The lambda captures Value by reference. for_channel calls it synchronously before returning.
  return for_channel(ChannelNumOrName,
                     [&](const channel& c) { return scope_channel_range_command(c, Value); });
}

HRESULT CScopeModule::get_ChannelOffset(VARIANT ChannelNumOrName, DOUBLE* Value) noexcept {
  if (!Value) return E_POINTER;
  *Value = 0;
  return guard(source(), [&] {
    *Value = checked(
        parse_scope_number(query_slot(scope_channel_offset_query(channel_of(ChannelNumOrName)))));
    return S_OK;
  });
}

HRESULT CScopeModule::put_ChannelOffset(VARIANT ChannelNumOrName, DOUBLE Value) noexcept {
  return for_channel(ChannelNumOrName,
                     [&](const channel& c) { return scope_channel_offset_command(c, Value); });
}

HRESULT CScopeModule::get_TimeDelay(DOUBLE* Value) noexcept {
  if (!Value) return E_POINTER;
  *Value = 0;
  // For example, zero is stored, then the first reply line is parsed. A reply with no lines fails
  // as "Command output expected" and the value stays 0.
  return read_number(scope_time_delay_query(), Value);
}

HRESULT CScopeModule::put_TimeDelay(DOUBLE Value) noexcept {
  return write([&] { return scope_time_delay_command(Value); });
}

HRESULT CScopeModule::get_TimeRange(DOUBLE* Value) noexcept {
  if (!Value) return E_POINTER;
  *Value = 0;
  return read_number(scope_time_range_query(), Value);
}

HRESULT CScopeModule::put_TimeRange(DOUBLE Value) noexcept {
  return write([&] { return scope_time_range_command(Value); });
}

HRESULT CScopeModule::get_Sweep(BSTR* Value) noexcept {
  if (!Value) return E_POINTER;
  *Value = nullptr;
  // The first reply line is returned as text, without parsing.
  return read_line([&] { return scope_sweep_query(); }, Value);
}

HRESULT CScopeModule::put_Sweep(BSTR Value) noexcept {
  return write([&] { return scope_sweep_command(text_of(Value)); });
}

HRESULT CScopeModule::get_TriggerMode(BSTR* Value) noexcept {
  if (!Value) return E_POINTER;
  *Value = nullptr;
  return read_line([&] { return scope_trigger_mode_query(); }, Value);
}

HRESULT CScopeModule::put_TriggerMode(BSTR Value) noexcept {
  return write([&] { return scope_trigger_mode_command(text_of(Value)); });
}

HRESULT CScopeModule::get_TriggerSlope(VARIANT ChannelNumOrName, BSTR* Value) noexcept {
  if (!Value) return E_POINTER;
  *Value = nullptr;
  // This is written out in full because read_line takes no channel argument.
  return guard(source(), [&] {
    *Value = new_bstr(query_slot(scope_trigger_slope_query(channel_of(ChannelNumOrName))));
    return S_OK;
  });
}

HRESULT CScopeModule::put_TriggerSlope(VARIANT ChannelNumOrName, BSTR Value) noexcept {
  return for_channel(ChannelNumOrName, [&](const channel& c) {
    return scope_trigger_slope_command(c, text_of(Value));
  });
}

HRESULT CScopeModule::get_TriggerLevel(VARIANT ChannelNumOrName, DOUBLE* Value) noexcept {
  if (!Value) return E_POINTER;
  *Value = 0;
  return guard(source(), [&] {
    *Value = checked(
        parse_scope_number(query_slot(scope_trigger_level_query(channel_of(ChannelNumOrName)))));
    return S_OK;
  });
}

HRESULT CScopeModule::put_TriggerLevel(VARIANT ChannelNumOrName, DOUBLE Value) noexcept {
  return for_channel(ChannelNumOrName,
                     [&](const channel& c) { return scope_trigger_level_command(c, Value); });
}

}  // namespace kn::inst
