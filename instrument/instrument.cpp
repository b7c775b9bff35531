/*
 * Implements the instrument object. Connect makes a gateway through the factory once, opens it,
 * checks the version, and creates or re-initialises the module and tool collections that the other
 * members depend on. Most members go through connected, which fails with kNotConnected while no
 * gateway exists, and then through send (no reply) or query (reply returned as a BSTR). Everything
 * runs inside guard, so thrown hresult_errors come back as HRESULTs with error information.
 */
#include "instrument/instrument.h"

#include <cstdio>

#include "instrument/core/messages.h"
#include "instrument/core/replies.h"
#include "platform/com/server.h"

namespace kn::inst {

namespace {

std::string hex(HRESULT hr) {
  char text[16];
  // E_FAIL prints as "0x80004005"; ten characters plus the terminator fit in the 16-byte buffer.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

HRESULT create_gateway_trace(IKNGatewayTrace** gateway) {
  HRESULT hr = CoCreateInstance(CLSID_GatewayTrace, nullptr, CLSCTX_INPROC_SERVER,
                                IKNGatewayTrace::iid, reinterpret_cast<void**>(gateway));
  if (FAILED(hr)) {
    // Class creation sets no error information of its own; say what could not be made.
    return report_error(
        CInstrument::source(),
        "The gateway class KNLumen.GatewayTrace could not be created (" + hex(hr) + ")", hr);
  }
  return hr;
}

}  // namespace

// The default object creates the gateway through COM; the second constructor lets a caller supply
// the factory.
CInstrument::CInstrument() : factory_(create_gateway_trace) {}

CInstrument::CInstrument(gateway_factory factory) : factory_(std::move(factory)) {}

CInstrument::~CInstrument() {
  // Close's HRESULT is ignored here.
  if (gateway_) gateway_->Close();
}

template <class F>
HRESULT CInstrument::connected(F&& body) noexcept {
  return guard(source(), [&] {
    // Only the presence of a gateway is tested: after Close the gateway is kept, so calls pass
    // this check and reach it.
    if (!gateway_) throw hresult_error(E_FAIL, std::string(kNotConnected));
    return body();
  });
}

CModules& CInstrument::modules() {
  if (!modules_) throw hresult_error(E_FAIL, std::string(kNoCollections));
  return *modules_.get();
}

CTools& CInstrument::tools() {
  if (!tools_) throw hresult_error(E_FAIL, std::string(kNoCollections));
  return *tools_.get();
}

template <class Build>
HRESULT CInstrument::send(Build&& build) noexcept {
  return connected([&] {
    send_command(gateway_.get(), build());
    return S_OK;
  });
}

template <class Build>
HRESULT CInstrument::query(Build&& build, BSTR* output) noexcept {
  // The output is nulled before any work so that a failure leaves no stale pointer.
  if (!output) return E_POINTER;
  *output = nullptr;
  return connected([&] {
    *output = new_bstr(run_command(gateway_.get(), build(), progid));
    return S_OK;
  });
}

HRESULT CInstrument::Connect(BSTR HostNameOrIPAddress) noexcept {
  return guard(source(), [&] {
    if (!gateway_) {
      com_ptr<IKNGatewayTrace> gateway;
      check(factory_(gateway.put()));
      // A factory may report success without setting a pointer. gateway_ is assigned only after
      // both checks, so a failed attempt lets a later Connect retry.
      if (!gateway) return E_POINTER;
      gateway_ = std::move(gateway);
    }
    // Open runs on every Connect, also on a gateway kept from before.
    check(gateway_->Open(HostNameOrIPAddress));
    std::string version = run_command(gateway_.get(), version_command(""), progid);
    // checked turns a failed version check into a throw, so the collections are not touched for an
    // older instrument.
    checked(check_version(version));
    // The collections are made once and re-initialised with the gateway on each Connect; tools'
    // Init result becomes Connect's result.
    if (!modules_) modules_ = make_self<CModules>();
    check(modules_->Init(gateway_.get()));
    if (!tools_) tools_ = make_self<CTools>();
    return tools_->Init(gateway_.get());
  });
}

HRESULT CInstrument::Close() noexcept {
  // This runs outside guard: the gateway's HRESULT is returned as it is, and S_OK when no gateway
  // was ever made.
  return gateway_ ? gateway_->Close() : S_OK;
}

HRESULT CInstrument::get_ConnectionName(BSTR* Name) noexcept {
  if (!Name) return E_POINTER;
  *Name = nullptr;
  return connected([&] { return gateway_->get_HostName(Name); });
}

HRESULT CInstrument::get_Modules(IModules** Modules) noexcept {
  if (!Modules) return E_POINTER;
  *Modules = nullptr;
  return connected([&] {
    // modules() throws kNoCollections when Connect failed before creating the collection; AddRef
    // gives the caller its own reference.
    IModules* modules = &this->modules();
    modules->AddRef();
    *Modules = modules;
    return S_OK;
  });
}

HRESULT CInstrument::GetModuleByName(BSTR Name, IModule** Module) noexcept {
  if (!Module) return E_POINTER;
  *Module = nullptr;
  return connected([&] {
    // A null BSTR is looked up as an empty name.
    variant key(Name ? Name : u"");
    return modules().get_Item(key, Module);
  });
}

HRESULT CInstrument::GetModuleBySlot(BSTR Slot, IModule** Module) noexcept {
  // The slot is passed as the same key that a name would be.
  return GetModuleByName(Slot, Module);
}

HRESULT CInstrument::get_Tools(ITools** Tools) noexcept {
  if (!Tools) return E_POINTER;
  *Tools = nullptr;
  return connected([&] {
    CTools& tools = this->tools();
    // The tool list is refreshed on each access, so it follows the instrument's current tools.
    check(tools.Update());
    ITools* typed = &tools;
    typed->AddRef();
    *Tools = typed;
    return S_OK;
  });
}

HRESULT CInstrument::GetToolByName(BSTR Name, ITool** Tool) noexcept {
  if (!Tool) return E_POINTER;
  *Tool = nullptr;
  return connected([&] {
    CTools& tools = this->tools();
    check(tools.Update());
    variant key(Name ? Name : u"");
    return tools.get_Item(key, Tool);
  });
}

HRESULT CInstrument::LoadConfig(BSTR FileName) noexcept {
  return send([&] { return load_config_command(text_of(FileName)); });
}

HRESULT CInstrument::SaveConfig(BSTR FileName) noexcept {
  return send([&] { return save_config_command(text_of(FileName)); });
}

HRESULT CInstrument::Start(VARIANT_BOOL Repetitive, VARIANT_BOOL GroupOnly) noexcept {
  return send(
      [&] { return start_command(Repetitive != VARIANT_FALSE, GroupOnly != VARIANT_FALSE); });
}

HRESULT CInstrument::Stop(VARIANT_BOOL GroupOnly) noexcept {
  return send([&] { return stop_command(GroupOnly != VARIANT_FALSE); });
}

HRESULT CInstrument::get_Status(VARIANT_BOOL GroupOnly, BSTR* Status) noexcept {
  return query([&] { return status_command(GroupOnly != VARIANT_FALSE); }, Status);
}

HRESULT CInstrument::get_StatusMsg(VARIANT_BOOL GroupOnly, SAFEARRAY** StatusArray) noexcept {
  if (!StatusArray) return E_POINTER;
  *StatusArray = nullptr;
  return connected([&] {
    bstr command(status_msg_command(GroupOnly != VARIANT_FALSE));
    // The gateway's array as it is, also the lines it got before a failure.
    return gateway_->SendCommand(command.get(), StatusArray);
  });
}

HRESULT CInstrument::get_TargetControlPort(BSTR* Value) noexcept {
  return query([&] { return target_control_port_query(); }, Value);
}

HRESULT CInstrument::put_TargetControlPort(BSTR Value) noexcept {
  return send([&] { return target_control_port_command(text_of(Value)); });
}

HRESULT CInstrument::PanelLock(BSTR Message) noexcept {
  return send([&] { return panel_lock_command(text_of(Message)); });
}

HRESULT CInstrument::PanelUnlock() noexcept {
  return send([&] { return panel_unlock_command(); });
}

HRESULT CInstrument::WaitComplete(LONG Seconds, VARIANT_BOOL GroupOnly) noexcept {
  // Seconds goes to the command builder unchanged.
  return send([&] { return wait_complete_command(Seconds, GroupOnly != VARIANT_FALSE); });
}

HRESULT CInstrument::get_Version(BSTR SWPackage, BSTR* Version) noexcept {
  return query([&] { return version_command(text_of(SWPackage)); }, Version);
}

HRESULT CInstrument::Clear() noexcept {
  return send([&] { return clear_command(); });
}

}  // namespace kn::inst
