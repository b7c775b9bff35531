/*
 * Implements the pattern-generator module on top of an inner generic module. Init builds the inner
 * module from the line and keeps its own gateway. File loads and vector writes go to the slot
 * through the inner module, while vector reads are sent to the gateway directly and all reply
 * lines are joined.
 */
#include "instrument/pattgen.h"

#include "instrument/core/replies.h"

namespace kn::inst {

HRESULT CPattgenModule::Init(BSTR ModuleInfo, IKNGatewayTrace* Gateway) noexcept {
  return guard(source(), [&] {
    // A null gateway is refused before anything is stored or built.
    if (!Gateway) return E_POINTER;
    gateway_ = com_ptr<IKNGatewayTrace>::copy_from(Gateway);
    // The gateway is already stored when this throws on a bad line. Members that need inner() then
    // fail with E_UNEXPECTED.
    init_inner(ModuleInfo, Gateway);
    return S_OK;
  });
}

HRESULT CPattgenModule::LoadFile(BSTR FileName) noexcept {
  return guard(source(), [&] {
    send_to_slot(pattgen_load_file_command(text_of(FileName)));
    return S_OK;
  });
}

HRESULT CPattgenModule::get_Vector(LONG VectorNumber, BSTR* LabelValues) noexcept {
  if (!LabelValues) return E_POINTER;
  *LabelValues = nullptr;
  return guard(source(), [&] {
    // This line names the slot itself and goes to the gateway directly.
    std::string line = pattgen_vector_query(inner().slot(), VectorNumber);
    *LabelValues = new_bstr(join_vector_lines(send_for_lines(gateway_.get(), line)));
    return S_OK;
  });
}

HRESULT CPattgenModule::put_Vector(LONG VectorNumber, BSTR LabelValues) noexcept {
  return guard(source(), [&] {
    // The label values are passed through as text, with no parsing on this side.
    send_to_slot(pattgen_vector_command(VectorNumber, text_of(LabelValues)));
    return S_OK;
  });
}

}  // namespace kn::inst
