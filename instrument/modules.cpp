/*
 * Implements the generic module and the modules collection. The module keeps the fields parsed
 * from its module line and reaches the instrument through the gateway with slot-addressed
 * commands. Init must succeed first: every member that talks to the gateway runs through
 * initialised, which fails with E_UNEXPECTED while no gateway is held. Name and Active are re-read
 * from the instrument on each call and cached, while Description, Model, Slot and Type come from
 * the stored line. The collection builds one object per line of the "modules" reply, choosing its
 * class from the line's first word.
 */
#include "instrument/modules.h"

#include "instrument/analyzer.h"
#include "instrument/core/number_text.h"
#include "instrument/core/replies.h"
#include "instrument/emulator.h"
#include "instrument/pattgen.h"
#include "instrument/scope.h"
#include "platform/automation/array_data.h"

namespace kn::inst {

// The check sits inside guard, so the never-initialised failure becomes a described error reported
// as this class rather than a bare HRESULT.
template <class F>
HRESULT CModule::initialised(F&& body) noexcept {
  return guard(source(), [&] {
    if (!gateway_) throw hresult_error(E_UNEXPECTED, "The module object was never initialised");
    return body();
  });
}

HRESULT CModule::InterfaceSupportsErrorInfo(REFIID riid) noexcept {
  // Only the two interfaces this class defines members for claim rich error information. Any other
  // IID answers S_FALSE.
  return riid == IModule::iid || riid == IinitModule::iid ? S_OK : S_FALSE;
}

HRESULT CModule::Init(BSTR ModuleInfo, IKNGatewayTrace* Gateway) noexcept {
  return guard(source(), [&] {
    if (!Gateway) return E_POINTER;
    // The line is parsed before the gateway is stored. A bad line therefore leaves the module
    // uninitialised, and later gateway members fail with E_UNEXPECTED.
    module_line line = checked(parse_module_line(text_of(ModuleInfo)));
    gateway_ = com_ptr<IKNGatewayTrace>::copy_from(Gateway);
    type_ = module_type_text(line.type_code);
    slot_ = std::move(line.slot);
    active_ = line.active;
    name_ = std::move(line.name);
    model_ = std::move(line.model);
    description_ = std::move(line.description);
    return S_OK;
  });
}

HRESULT CModule::SendCommandToSlot(BSTR Command, BSTR* Output) noexcept {
  if (Output) *Output = nullptr;
  return initialised([&] {
    // Without Output the line is sent with no reply array. With Output only the first reply line
    // is returned, and a reply with no lines fails as "Command output expected".
    std::string line = command_to_slot(text_of(Command), slot_);
    if (!Output) {
      send_command(gateway_.get(), line);
    } else {
      *Output = new_bstr(run_command(gateway_.get(), line));
    }
    return S_OK;
  });
}

// Name and Active parse their value out of this fresh line instead of trusting what Init stored.
std::string CModule::current_line() {
  return run_command(gateway_.get(), module_line_command(slot_));
}

HRESULT CModule::get_Name(BSTR* Name) noexcept {
  if (!Name) return E_POINTER;
  *Name = nullptr;
  return initialised([&] {
    // The cache is replaced only after a successful parse. A failed read keeps the previous name_
    // and leaves *Name null.
    name_ = checked(module_name_from_line(current_line()));
    *Name = new_bstr(name_);
    return S_OK;
  });
}

HRESULT CModule::get_Active(VARIANT_BOOL* Active) noexcept {
  if (!Active) return E_POINTER;
  *Active = VARIANT_FALSE;
  return initialised([&] {
    active_ = checked(module_active_from_line(current_line()));
    *Active = static_cast<VARIANT_BOOL>(active_flag(active_));
    return S_OK;
  });
}

namespace {
// This is a free helper with no class to report as, so guard gets an empty source. Only the string
// copy can fail here.
HRESULT copy_text(const std::string& text, BSTR* out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  return guard({}, [&] {
    *out = new_bstr(text);
    return S_OK;
  });
}
}  // namespace

// These four getters use stored fields and skip initialised. On a module whose Init never
// succeeded they return the stored text with S_OK and send nothing.
HRESULT CModule::get_Description(BSTR* Description) noexcept {
  return copy_text(description_, Description);
}
HRESULT CModule::get_Model(BSTR* Model) noexcept {
  return copy_text(model_, Model);
}
HRESULT CModule::get_Slot(BSTR* Slot) noexcept {
  return copy_text(slot_, Slot);
}
HRESULT CModule::get_Type(BSTR* Type) noexcept {
  return copy_text(type_, Type);
}

HRESULT CModule::get_Status(BSTR* Status) noexcept {
  if (!Status) return E_POINTER;
  *Status = nullptr;
  return initialised([&] {
    *Status = new_bstr(run_command(gateway_.get(), module_status_command(slot_)));
    return S_OK;
  });
}

HRESULT CModule::get_StatusMsg(SAFEARRAY** StatusArray) noexcept {
  if (!StatusArray) return E_POINTER;
  *StatusArray = nullptr;
  return initialised([&] {
    bstr command(module_status_msg_command(slot_));
    // The gateway's array as it is, also the lines it got before a failure.
    return gateway_->SendCommand(command.get(), StatusArray);
  });
}

HRESULT CModule::Start(VARIANT_BOOL Repetitive) noexcept {
  return initialised([&] {
    // Any value other than VARIANT_FALSE counts as repetitive, not just VARIANT_TRUE.
    send_command(gateway_.get(), module_start_command(slot_, Repetitive != VARIANT_FALSE));
    return S_OK;
  });
}

HRESULT CModule::Stop() noexcept {
  return initialised([&] {
    send_command(gateway_.get(), module_stop_command(slot_));
    return S_OK;
  });
}

HRESULT CModule::WaitComplete(LONG Seconds) noexcept {
  return initialised([&] {
    send_command(gateway_.get(), module_wait_complete_command(slot_, Seconds));
    return S_OK;
  });
}

// ---- The collection

namespace {

// The type code: the line's first word.
std::string_view first_word(std::string_view line) {
  // Leading blanks are skipped, so "  X A 1" yields "X". A blank or empty line yields an empty
  // view, which new_module then classifies.
  line = skip_blanks(line);
  std::size_t n = 0;
  while (n < line.size() && !is_blank(line[n])) ++n;
  return line.substr(0, n);
}

com_ptr<IinitModule> new_module(std::string_view type_code) {
  // A code classified as generic breaks out of the switch. Any value not listed also reaches the
  // plain CModule after the switch.
  switch (module_class_of(type_code)) {
    case module_class::analyzer:
      return make_self<CAnalyzerModule>();
    case module_class::scope:
      return make_self<CScopeModule>();
    case module_class::pattgen:
      return make_self<CPattgenModule>();
    case module_class::emulator:
      return make_self<CEmulatorModule>();
    case module_class::generic:
      break;
  }
  return make_self<CModule>();
}

}  // namespace

HRESULT CModules::Init(IKNGatewayTrace* Gateway) noexcept {
  return guard(source(), [&] {
    if (!Gateway) return E_POINTER;
    gateway_ = com_ptr<IKNGatewayTrace>::copy_from(Gateway);
    // The list is emptied before the command is sent. If the gateway fails, check throws and the
    // collection is left empty rather than stale.
    items_.clear();
    kn::safearray reply = send_for_array(gateway_.get(), modules_command());
    std::vector<std::string> lines = kn::strings_of(reply.get());
    item_list built;
    for (const std::string& line : lines) {
      // Only the first word chooses the class. The chosen module's own Init parses and validates
      // the whole line.
      com_ptr<IinitModule> module = new_module(first_word(line));
      bstr info(line);
      // A line the object model cannot take costs only its own module.
      if (FAILED(module->Init(info.get(), gateway_.get()))) continue;
      built.add(module.as<IDispatch>());
    }
    clear_error_info();  // a skipped line's error is not this call's
    // The new items replace the list only after every line has been tried, so Item never sees a
    // half-built list.
    items_.swap(built);
    return S_OK;
  });
}

std::size_t CModules::find(const VARIANT& key) const {
  // Both readers go through IModule, so specialised modules answer through their inner generic
  // module and may contact the instrument for the name.
  return find_item(
      items_, collection_kind::modules, key,
      [](IDispatch* m) { return read_text(m, &IModule::get_Name); },
      [](IDispatch* m) { return read_text(m, &IModule::get_Slot); });
}

}  // namespace kn::inst
