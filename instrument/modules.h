// The modules collection, the generic hardware module, and the shape shared by the specialised
// modules (an inner generic module that answers every IModule member).
#pragma once

#include <string>

#include "instrument/object_model.h"
#include "platform/com/implements.h"

namespace kn::inst {

class CModule final : public implements<CModule, IModule, IinitModule, ISupportErrorInfo> {
 public:
  // IModule
  HRESULT get_Name(BSTR* Name) noexcept override;
  HRESULT get_Active(VARIANT_BOOL* Active) noexcept override;
  HRESULT get_Description(BSTR* Description) noexcept override;
  HRESULT get_Model(BSTR* Model) noexcept override;
  HRESULT get_Slot(BSTR* Slot) noexcept override;
  HRESULT get_Status(BSTR* Status) noexcept override;
  HRESULT get_Type(BSTR* Type) noexcept override;
  HRESULT Start(VARIANT_BOOL Repetitive) noexcept override;
  HRESULT Stop() noexcept override;
  HRESULT WaitComplete(LONG Seconds) noexcept override;
  HRESULT get_StatusMsg(SAFEARRAY** StatusArray) noexcept override;
  // IinitModule. A module line that does not read TYPE SLOT ACTIVE "name" "model" "description"
  // fails with E_FAIL and a text naming the line.
  HRESULT Init(BSTR ModuleInfo, IKNGatewayTrace* Gateway) noexcept override;
  HRESULT SendCommandToSlot(BSTR Command, BSTR* Output) noexcept override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override;

  const std::string& slot() const noexcept { return slot_; }
  const std::string& type() const noexcept { return type_; }

 private:
  // The instrument's current line for this slot ("modules -slot \"A\"").
  std::string current_line();
  template <class F>
  HRESULT initialised(F&& body) noexcept;

  com_ptr<IKNGatewayTrace> gateway_;
  std::string type_;
  std::string slot_;
  std::int32_t active_ = 0;
  std::string name_;
  std::string model_;
  std::string description_;
};

// A specialised module's IModule members and SendCommandToSlot, answered by its inner generic
// module with the same arguments and results (errors included, as the inner module reports them).
template <class I>
class module_facade : public I {
 public:
  using base = typename I::base;
  using facade_of = I;  // the interface its type information names
  static constexpr IID iid = I::iid;

  HRESULT get_Name(BSTR* v) noexcept override { return call(&CModule::get_Name, v); }
  HRESULT get_Active(VARIANT_BOOL* v) noexcept override { return call(&CModule::get_Active, v); }
  HRESULT get_Description(BSTR* v) noexcept override { return call(&CModule::get_Description, v); }
  HRESULT get_Model(BSTR* v) noexcept override { return call(&CModule::get_Model, v); }
  HRESULT get_Slot(BSTR* v) noexcept override { return call(&CModule::get_Slot, v); }
  HRESULT get_Status(BSTR* v) noexcept override { return call(&CModule::get_Status, v); }
  HRESULT get_Type(BSTR* v) noexcept override { return call(&CModule::get_Type, v); }
  HRESULT Start(VARIANT_BOOL v) noexcept override { return call(&CModule::Start, v); }
  HRESULT Stop() noexcept override { return call(&CModule::Stop); }
  HRESULT WaitComplete(LONG v) noexcept override { return call(&CModule::WaitComplete, v); }
  HRESULT get_StatusMsg(SAFEARRAY** v) noexcept override {
    return call(&CModule::get_StatusMsg, v);
  }
  HRESULT SendCommandToSlot(BSTR command, BSTR* output) noexcept {
    return call(&CModule::SendCommandToSlot, command, output);
  }

 protected:
  // Creates the inner module from the module line; the specialised class goes on from there.
  void init_inner(BSTR module_info, IKNGatewayTrace* gateway) {
    com_ptr<CModule> inner = make_self<CModule>();
    check(inner->Init(module_info, gateway));
    inner_ = std::move(inner);
  }
  CModule& inner() {
    if (!inner_) throw hresult_error(E_UNEXPECTED, "The module object was never initialised");
    return *inner_.get();
  }
  // Sends a line to the module's slot, without output or for its first output line.
  void send_to_slot(std::string_view line) {
    bstr command(line);
    check(inner().SendCommandToSlot(command.get(), nullptr));
  }
  std::string query_slot(std::string_view line) {
    bstr command(line), output;
    check(inner().SendCommandToSlot(command.get(), output.put()));
    return output.utf8();
  }

  com_ptr<CModule> inner_;

 private:
  template <class... P, class... A>
  HRESULT call(HRESULT (CModule::*member)(P...) noexcept, A... args) noexcept {
    if (!inner_) return E_UNEXPECTED;
    return (inner_.get()->*member)(args...);
  }
};

class CModules final : public implements<CModules, collection_facade<CModules, IModules, IModule>,
                                         IinitGateway, ISupportErrorInfo> {
 public:
  // Empties the list and fills it from "modules", one object per line of the reply. A line that
  // is not a module line fails the whole build with its text; the list is then empty.
  HRESULT Init(IKNGatewayTrace* Gateway) noexcept override;

 private:
  friend collection_facade;
  // `Item`: the position that key selects.
  std::size_t find(const VARIANT& key) const;

  com_ptr<IKNGatewayTrace> gateway_;
};

}  // namespace kn::inst
