// The tools collection, the generic tool, the listing and the file-out tool, and the shape shared
// by the specialised tools (an inner generic tool that answers every ITool member).
#pragma once

#include <string>

#include "instrument/acquisition.h"
#include "instrument/object_model.h"
#include "platform/com/implements.h"

namespace kn::inst {

class CTool final : public implements<CTool, ITool, IinitTool, ISupportErrorInfo> {
 public:
  HRESULT get_Name(BSTR* Name) noexcept override;
  HRESULT get_Type(BSTR* Type) noexcept override;
  HRESULT Init(BSTR Name, BSTR Type, IKNGatewayTrace* Gateway) noexcept override;
  HRESULT SendCommandToName(BSTR Command, BSTR* Output) noexcept override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
    return riid == ITool::iid || riid == IinitTool::iid ? S_OK : S_FALSE;
  }

  const std::string& name() const noexcept { return name_; }
  const std::string& type() const noexcept { return type_; }

 private:
  com_ptr<IKNGatewayTrace> gateway_;
  std::string name_;
  std::string type_;
};

// A specialised tool's ITool members and SendCommandToName, answered by its inner generic tool.
template <class I>
class tool_facade : public I {
 public:
  using base = typename I::base;
  using facade_of = I;  // the interface its type information names
  static constexpr IID iid = I::iid;

  HRESULT get_Name(BSTR* v) noexcept override {
    if (!inner_) return E_UNEXPECTED;
    return inner_->get_Name(v);
  }
  HRESULT get_Type(BSTR* v) noexcept override {
    if (!inner_) return E_UNEXPECTED;
    return inner_->get_Type(v);
  }
  HRESULT SendCommandToName(BSTR command, BSTR* output) noexcept {
    if (output) *output = nullptr;
    if (!inner_) return E_UNEXPECTED;
    return inner_->SendCommandToName(command, output);
  }

 protected:
  void init_inner(BSTR name, BSTR type, IKNGatewayTrace* gateway) {
    com_ptr<CTool> inner = make_self<CTool>();
    check(inner->Init(name, type, gateway));
    inner_ = std::move(inner);
  }
  CTool& inner() {
    if (!inner_) throw hresult_error(E_UNEXPECTED, "The tool object was never initialised");
    return *inner_.get();
  }
  void send_to_name(std::string_view line) {
    bstr command(line);
    check(inner().SendCommandToName(command.get(), nullptr));
  }
  std::string query_name(std::string_view line) {
    bstr command(line), output;
    check(inner().SendCommandToName(command.get(), output.put()));
    return output.utf8();
  }

  com_ptr<CTool> inner_;
};

class CListingTool final
    : public implements<CListingTool, tool_facade<IListingTool>, IinitTool, ISupportErrorInfo> {
 public:
  HRESULT get_Acquisition(IAcquisition** Acquisition) noexcept override;
  HRESULT Init(BSTR Name, BSTR Type, IKNGatewayTrace* Gateway) noexcept override;
  HRESULT SendCommandToName(BSTR Command, BSTR* Output) noexcept override {
    return tool_facade::SendCommandToName(Command, Output);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
    return riid == IListingTool::iid || riid == ITool::iid ? S_OK : S_FALSE;
  }

 private:
  com_ptr<IKNGatewayTrace> gateway_;
  com_ptr<CAcquisition> acquisition_;
};

class CFileoutTool final
    : public implements<CFileoutTool, tool_facade<IFileoutTool>, IinitTool, ISupportErrorInfo> {
 public:
  HRESULT SaveFile(BSTR FileName) noexcept override;
  HRESULT Init(BSTR Name, BSTR Type, IKNGatewayTrace* Gateway) noexcept override;
  HRESULT SendCommandToName(BSTR Command, BSTR* Output) noexcept override {
    return tool_facade::SendCommandToName(Command, Output);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
    return riid == IFileoutTool::iid || riid == ITool::iid ? S_OK : S_FALSE;
  }

 private:
  com_ptr<IKNGatewayTrace> gateway_;
};

class CTools final : public implements<CTools, collection_facade<CTools, ITools, ITool>, IinitTools,
                                       ISupportErrorInfo> {
 public:
  HRESULT Init(IKNGatewayTrace* Gateway) noexcept override;
  // Empties the list and fills it from "tools". A line without ':' fails the update with its
  // text; the list is then empty.
  HRESULT Update() noexcept override;

 private:
  friend collection_facade;
  // `Item`: the position that key selects.
  std::size_t find(const VARIANT& key) const;

  com_ptr<IKNGatewayTrace> gateway_;
};

}  // namespace kn::inst
