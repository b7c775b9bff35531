// KNExcelDataTransferType: the application adapter for the spreadsheet host. It names and checks
// cells and writes values through the workbook's automation model, called late-bound.
#pragma once

#include <string_view>

#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "platform/com/implements.h"

namespace kn::transfer {
class CKNExcelDataTransferType
    : public kn::implements<CKNExcelDataTransferType, IKNGridApplicationDataTransferType,
                            ISupportErrorInfo> {
 public:
  static constexpr std::string_view progid = "KNTransferTypeProject.KNExcelDataTransferType.1";
  static constexpr LONG max_columns = 256;
  static constexpr LONG max_rows = 65536;

  // IKNApplicationDataTransferType
  HRESULT get_ApplicationAPIModel(IDispatch** pVal) noexcept override;
  // Holds a counted reference to the workbook: a host that lets its workbook go while the adapter
  // still writes would otherwise leave it calling a freed object.
  HRESULT put_ApplicationAPIModel(IDispatch* newVal) noexcept override;
  HRESULT get_ApplicationAPIModelInterface(BSTR* pVal) noexcept override;
  HRESULT get_ApplicationViewerCtrlName(BSTR ApplicationViewerType, BSTR* pVal) noexcept override;
  HRESULT get_ApplicationViewerTypes(SAFEARRAY** pVal) noexcept override;

  // IKNGridApplicationDataTransferType
  HRESULT ValidCellSpecification(BSTR cellName, LONG* column, LONG* rowNum,
                                 VARIANT_BOOL* returnVal) noexcept override;
  HRESULT get_MaxColumns(LONG* pVal) noexcept override;
  HRESULT get_MaxRows(LONG* pVal) noexcept override;
  HRESULT PutData(LONG row, LONG column, VARIANT* newVal, VARIANT newSheet) noexcept override;
  HRESULT get_ActiveSheet(BSTR* pVal) noexcept override;
  HRESULT get_CellNameFromRowColumn(LONG row, LONG column, BSTR* pVal) noexcept override;

  // Writes newVal (a scalar, or an array going down one column) from (row, column) on the active
  // sheet, or on a new sheet when newSheet is TRUE. Rows past the sheet's last are not written.
  virtual HRESULT PutDataRaw(LONG row, LONG column, VARIANT* newVal, VARIANT newSheet) noexcept;

  // ISupportErrorInfo: both adapter interfaces.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override;

 private:
  static kn::error_source src() noexcept { return {progid, IKNApplicationDataTransferType::iid}; }
  // The workbook's first worksheet, which parses and names cells whatever sheet is active.
  kn::com_ptr<IDispatch> first_worksheet() const;
  // The relative A1 name of a cell; false when the spreadsheet cannot name it.
  bool RowColToCellName(LONG row, LONG column, kn::bstr& name) const noexcept;

  kn::com_ptr<IDispatch> workbook_;
};
}  // namespace kn::transfer
