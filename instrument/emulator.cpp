/*
 * Forwards the emulator's run-control calls to its slot. Each builds a command line and hands it
 * to send, which runs inside guard so that a thrown error becomes an HRESULT. Init refuses a null
 * gateway, keeps its own reference to it, and then calls init_inner.
 */
#include "instrument/emulator.h"

namespace kn::inst {

HRESULT CEmulatorModule::Init(BSTR ModuleInfo, IKNGatewayTrace* Gateway) noexcept {
  return guard(source(), [&] {
    if (!Gateway) return E_POINTER;
    gateway_ = com_ptr<IKNGatewayTrace>::copy_from(Gateway);
    init_inner(ModuleInfo, Gateway);
    return S_OK;
  });
}

template <class Build>
HRESULT CEmulatorModule::send(Build&& build) noexcept {
  return guard(source(), [&] {
    send_to_slot(build());
    return S_OK;
  });
}

HRESULT CEmulatorModule::Reset() noexcept {
  return send([&] { return emulator_reset_command(); });
}
HRESULT CEmulatorModule::Break() noexcept {
  return send([&] { return emulator_break_command(); });
}
HRESULT CEmulatorModule::Run() noexcept {
  return send([&] { return emulator_run_command(); });
}
HRESULT CEmulatorModule::Step() noexcept {
  return send([&] { return emulator_step_command(); });
}

}  // namespace kn::inst
