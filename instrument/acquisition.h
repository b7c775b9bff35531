// An acquisition: the trace of an analyzer, a scope or a listing tool, its range and labels, and
// its data as raw rows or as one label's typed array.
#pragma once

#include <string>

#include "instrument/core/acquisition_info.h"
#include "instrument/labels.h"
#include "instrument/object_model.h"
#include "platform/com/implements.h"

namespace kn::inst {

class CAcquisition final
    : public implements<CAcquisition, IAcquisition, IinitAcquisition, ISupportErrorInfo> {
 public:
  HRESULT get_StartState(LONG* StartState) noexcept override;
  HRESULT get_EndState(LONG* EndState) noexcept override;
  HRESULT get_StartTime(DOUBLE* StartTime) noexcept override;
  HRESULT get_EndTime(DOUBLE* EndTime) noexcept override;
  HRESULT get_LabelSpacing(LONG* NumSpaces) noexcept override;
  HRESULT get_AcquisitionLabels(IAcquisitionLabels** Labels) noexcept override;
  HRESULT GetDataByState(BSTR LabelNames, LONG StartState, LONG EndState, LONG* NumRowsRet,
                         LONG* NumBytesPerRowRet, VARIANT* DataArray) noexcept override;
  HRESULT GetDataByTime(BSTR LabelNames, DOUBLE StartTime, DOUBLE EndTime, LONG* NumRowsRet,
                        LONG* NumBytesPerRowRet, VARIANT* DataArray) noexcept override;
  // The Extract members read only inside the caller's array: bytes outside it fail with
  // E_INVALIDARG and a text saying so.
  HRESULT ExtractLong(SAFEARRAY** DataArray, ::KNValueType LabelValueType, LONG LabelByteSize,
                      LONG ArrayOffset, LONG* LongValue) noexcept override;
  HRESULT ExtractTime(SAFEARRAY** DataArray, LONG ArrayOffset, DOUBLE* DblValue) noexcept override;
  HRESULT ExtractDecimal(SAFEARRAY** DataArray, ::KNValueType LabelValueType, LONG LabelByteSize,
                         LONG ArrayOffset, VARIANT* DecValue) noexcept override;

  HRESULT Init(BSTR AcqType, BSTR AcqSourceCmd, IKNGatewayTrace* Gateway) noexcept override;
  // Reads the information reply. A failure leaves the range, the spacing and the labels as the
  // last successful update left them.
  HRESULT Update() noexcept override;
  HRESULT GetTypedLabelData(BSTR LabelName, VARIANT StartStateOrTime, VARIANT EndStateOrTime,
                            VARIANT* TypedDataArray) noexcept override;

 private:
  template <class F>
  HRESULT initialised(F&& body) noexcept;
  // The data request shared by the three data members; `data` receives the raw rows (a
  // listing's lines or the bytes), `rows` and `bytes_per_row` what the instrument reported.
  void request(std::string_view label_list, const range_bound& start, const range_bound& end,
               LONG* rows, LONG* bytes_per_row, VARIANT* data);
  // The typed array of one label's raw rows (which it may take over: decoded where they lie
  // when the elements are as wide as the label).
  static void typed_array(variant& raw, LONG bytes_per_row, const label_info& label, VARIANT* out);

  com_ptr<IKNGatewayTrace> gateway_;
  com_ptr<CAcquisitionLabels> labels_;
  std::string type_;
  std::string source_;
  acquisition_info info_;
};

}  // namespace kn::inst
