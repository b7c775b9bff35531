/*
 * Builds and serves tool objects. CTools::Update sends the tools command through the gateway and
 * parses each reply line into a name and a type. new_tool picks a class for that type, and the
 * tool is kept only if its Init succeeds. A generic CTool stores the gateway, name and type, and
 * sends commands combined with its name through command_to_name. The listing and file-out tools
 * create an inner CTool through init_inner and delegate the ITool members to it. SendCommandToName
 * and Update throw E_UNEXPECTED when Init never stored a gateway.
 */
#include "instrument/tools.h"

#include "instrument/analyzer.h"
#include "instrument/compare.h"
#include "instrument/core/replies.h"

namespace kn::inst {

HRESULT CTool::Init(BSTR Name, BSTR Type, IKNGatewayTrace* Gateway) noexcept {
  return guard(source(), [&] {
    // Returning here, before anything is stored, leaves the tool without a gateway, so later
    // commands fail.
    if (!Gateway) return E_POINTER;
    gateway_ = com_ptr<IKNGatewayTrace>::copy_from(Gateway);
    name_ = text_of(Name);
    type_ = text_of(Type);
    return S_OK;
  });
}

HRESULT CTool::get_Name(BSTR* Name) noexcept {
  if (!Name) return E_POINTER;
  *Name = nullptr;
  return guard(source(), [&] {
    *Name = new_bstr(name_);
    return S_OK;
  });
}

HRESULT CTool::get_Type(BSTR* Type) noexcept {
  if (!Type) return E_POINTER;
  *Type = nullptr;
  return guard(source(), [&] {
    *Type = new_bstr(type_);
    return S_OK;
  });
}

HRESULT CTool::SendCommandToName(BSTR Command, BSTR* Output) noexcept {
  if (Output) *Output = nullptr;
  return guard(source(), [&] {
    if (!gateway_) throw hresult_error(E_UNEXPECTED, "The tool object was never initialised");
    std::string line = command_to_name(text_of(Command), name_);
    // A null Output picks send_command, which reads no reply; otherwise the reply from run_command
    // comes back as a new BSTR.
    if (!Output) {
      send_command(gateway_.get(), line);
    } else {
      *Output = new_bstr(run_command(gateway_.get(), line));
    }
    return S_OK;
  });
}

HRESULT CListingTool::Init(BSTR Name, BSTR Type, IKNGatewayTrace* Gateway) noexcept {
  return guard(source(), [&] {
    if (!Gateway) return E_POINTER;
    gateway_ = com_ptr<IKNGatewayTrace>::copy_from(Gateway);
    // Must run before new_acquisition, because inner() throws until inner_ is set, and the inner
    // tool's name and type feed the acquisition.
    init_inner(Name, Type, Gateway);
    // The tool's type ("Listing") selects the text transport.
    acquisition_ = new_acquisition(inner().type(), listing_source_command(inner().name()), Gateway);
    return S_OK;
  });
}

HRESULT CListingTool::get_Acquisition(IAcquisition** Acquisition) noexcept {
  // acquisition_ is still null if Init never ran or failed before it was assigned.
  return acquisition_property(acquisition_.get(), Acquisition, source());
}

HRESULT CFileoutTool::Init(BSTR Name, BSTR Type, IKNGatewayTrace* Gateway) noexcept {
  return guard(source(), [&] {
    if (!Gateway) return E_POINTER;
    gateway_ = com_ptr<IKNGatewayTrace>::copy_from(Gateway);
    init_inner(Name, Type, Gateway);
    return S_OK;
  });
}

HRESULT CFileoutTool::SaveFile(BSTR FileName) noexcept {
  return guard(source(), [&] {
    // Goes through inner(), so calling SaveFile before Init fails with E_UNEXPECTED.
    send_to_name(fileout_save_command(text_of(FileName)));
    return S_OK;
  });
}

// ---- The collection

namespace {

// Types mapped to generic, like any value the switch does not list, fall through to a plain CTool.
com_ptr<IinitTool> new_tool(std::string_view type) {
  switch (tool_class_of(type)) {
    case tool_class::listing:
      return make_self<CListingTool>();
    case tool_class::compare:
      return make_self<CCompareTool>();
    case tool_class::fileout:
      return make_self<CFileoutTool>();
    case tool_class::generic:
      break;
  }
  return make_self<CTool>();
}

}  // namespace

HRESULT CTools::Init(IKNGatewayTrace* Gateway) noexcept {
  // Unlike the other entry points, this one stores the gateway directly, without guard.
  if (!Gateway) return E_POINTER;
  gateway_ = com_ptr<IKNGatewayTrace>::copy_from(Gateway);
  return S_OK;
}

HRESULT CTools::Update() noexcept {
  return guard(source(), [&] {
    // Cleared first, so a throw at any later point leaves the collection empty.
    items_.clear();
    if (!gateway_) throw hresult_error(E_UNEXPECTED, "The tools collection was never initialised");
    std::vector<std::string> lines = send_for_lines(gateway_.get(), tools_command());
    item_list built;
    for (const std::string& text : lines) {
      // A line the object model cannot take (one without ':' included) costs only its own tool.
      result<tool_line> line = parse_tool_line(text);
      if (!line) continue;
      com_ptr<IinitTool> tool = new_tool(line->type);
      bstr name(line->name), type(line->type);
      // A tool whose Init fails is dropped too, so the list holds only initialised tools.
      if (FAILED(tool->Init(name.get(), type.get(), gateway_.get()))) continue;
      built.add(tool.as<IDispatch>());
    }
    clear_error_info();  // a skipped line's error is not this call's
    // The new list replaces the old one only after every line has been handled.
    items_.swap(built);
    return S_OK;
  });
}

// Items are matched by the name each one reports through ITool::get_Name.
std::size_t CTools::find(const VARIANT& key) const {
  return find_item(items_, collection_kind::tools, key,
                   [](IDispatch* t) { return read_text(t, &ITool::get_Name); });
}

}  // namespace kn::inst
