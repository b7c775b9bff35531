// An acquisition's labels: the collection and one label with its encoding.
#pragma once

#include "instrument/core/acquisition_info.h"
#include "instrument/object_model.h"
#include "platform/com/implements.h"

namespace kn::inst {

class CAcquisitionLabel final : public implements<CAcquisitionLabel, IAcquisitionLabel,
                                                  IinitAcquisitionLabel, ISupportErrorInfo> {
 public:
  CAcquisitionLabel() = default;
  explicit CAcquisitionLabel(label_info info) : info_(std::move(info)) {}

  HRESULT get_Name(BSTR* Name) noexcept override;
  HRESULT get_BitSize(LONG* BitSize) noexcept override;
  HRESULT get_ByteSize(LONG* ByteSize) noexcept override;
  HRESULT get_ValueType(::KNValueType* ValueType) noexcept override;
  HRESULT AnalogScaleFactors(DOUBLE* Yincrement, DOUBLE* Yorigin) noexcept override;
  HRESULT get_StringFormat(BSTR* Format) noexcept override;
  // A line that is not a label line fails with E_FAIL and a text naming it; the label is then
  // left as it was. The gateway is not kept.
  HRESULT Init(BSTR LabelInfo, IKNGatewayTrace* Gateway) noexcept override;
  HRESULT AddLabelSpacing(LONG NumSpaces) noexcept override;

 private:
  label_info info_;
};

class CAcquisitionLabels final
    : public implements<
          CAcquisitionLabels,
          collection_facade<CAcquisitionLabels, IAcquisitionLabels, IAcquisitionLabel>,
          IinitAcquisitionLabels, ISupportErrorInfo> {
 public:
  HRESULT Init(IKNGatewayTrace* Gateway) noexcept override;
  HRESULT Add(IDispatch* Label) noexcept override;
  HRESULT RemoveAll() noexcept override;

  // Replaces the list with `labels`, in order.
  void assign(item_list labels) noexcept { items_.swap(labels); }

 private:
  friend collection_facade;
  // `Item`: the position that key selects.
  std::size_t find(const VARIANT& key) const;

  com_ptr<IKNGatewayTrace> gateway_;
};

}  // namespace kn::inst
