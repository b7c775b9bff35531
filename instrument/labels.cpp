/*
 * Implements one acquisition label, which holds a parsed label_info and answers its properties
 * from it, and the label collection, which is filled by Add or replaced whole by assign. Init
 * parses one text line into the info. Scale factors, string format and spacing go through core
 * helpers, and checked turns their failures into described errors inside guard. The collection's
 * Item matches an index or the name each label reports.
 */
#include "instrument/labels.h"

namespace kn::inst {

HRESULT CAcquisitionLabel::get_Name(BSTR* Name) noexcept {
  if (!Name) return E_POINTER;
  *Name = nullptr;
  return guard(source(), [&] {
    *Name = new_bstr(info_.name);
    return S_OK;
  });
}

HRESULT CAcquisitionLabel::get_BitSize(LONG* BitSize) noexcept {
  if (!BitSize) return E_POINTER;
  *BitSize = info_.bit_size;
  return S_OK;
}

HRESULT CAcquisitionLabel::get_ByteSize(LONG* ByteSize) noexcept {
  if (!ByteSize) return E_POINTER;
  *ByteSize = info_.byte_size();
  return S_OK;
}

HRESULT CAcquisitionLabel::get_ValueType(::KNValueType* ValueType) noexcept {
  if (!ValueType) return E_POINTER;
  *ValueType = static_cast<::KNValueType>(info_.value_type);
  return S_OK;
}

// Both outputs are zeroed first, but the factors are computed before the pointer check. A label
// whose info cannot give factors therefore reports that described error even when an output is
// null, and E_POINTER comes only after a successful computation.
HRESULT CAcquisitionLabel::AnalogScaleFactors(DOUBLE* Yincrement, DOUBLE* Yorigin) noexcept {
  if (Yincrement) *Yincrement = 0;
  if (Yorigin) *Yorigin = 0;
  return guard(source(), [&] {
    auto factors = checked(analog_scale_factors(info_));
    if (!Yincrement || !Yorigin) return E_POINTER;
    *Yincrement = factors.first;
    *Yorigin = factors.second;
    return S_OK;
  });
}

HRESULT CAcquisitionLabel::get_StringFormat(BSTR* Format) noexcept {
  if (!Format) return E_POINTER;
  *Format = nullptr;
  return guard(source(), [&] {
    *Format = new_bstr(checked(string_format(info_)));
    return S_OK;
  });
}

HRESULT CAcquisitionLabel::Init(BSTR LabelInfo, IKNGatewayTrace*) noexcept {
  return guard(source(), [&] {
    info_ = checked(parse_label_line(text_of(LabelInfo)));
    return S_OK;
  });
}

// add_label_spacing changes info_ in place, so later Name, StringFormat and size reads see the
// spaced label.
HRESULT CAcquisitionLabel::AddLabelSpacing(LONG NumSpaces) noexcept {
  return guard(source(), [&] {
    checked(add_label_spacing(info_, NumSpaces));
    return S_OK;
  });
}

std::size_t CAcquisitionLabels::find(const VARIANT& key) const {
  // No slot reader is passed, so a label can be selected only by index or by name.
  return find_item(items_, collection_kind::labels, key,
                   [](IDispatch* l) { return read_text(l, &IAcquisitionLabel::get_Name); });
}

HRESULT CAcquisitionLabels::Init(IKNGatewayTrace* Gateway) noexcept {
  // Init keeps the gateway and empties the list. Add then appends in call order, which is the
  // order Item indexes follow.
  gateway_ = com_ptr<IKNGatewayTrace>::copy_from(Gateway);
  items_.clear();
  return S_OK;
}

HRESULT CAcquisitionLabels::Add(IDispatch* Label) noexcept {
  if (!Label) return E_POINTER;
  return guard(source(), [&] {
    items_.add(com_ptr<IDispatch>::copy_from(Label));
    return S_OK;
  });
}

HRESULT CAcquisitionLabels::RemoveAll() noexcept {
  items_.clear();
  return S_OK;
}

}  // namespace kn::inst
