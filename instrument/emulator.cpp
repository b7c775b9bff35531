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

HRESULT CEmulatorModule::send(const std::string& line) noexcept {
  return guard(source(), [&] {
    send_to_slot(line);
    return S_OK;
  });
}

HRESULT CEmulatorModule::Reset() noexcept {
  return send(emulator_reset_command());
}
HRESULT CEmulatorModule::Break() noexcept {
  return send(emulator_break_command());
}
HRESULT CEmulatorModule::Run() noexcept {
  return send(emulator_run_command());
}
HRESULT CEmulatorModule::Step() noexcept {
  return send(emulator_step_command());
}

}  // namespace kn::inst
