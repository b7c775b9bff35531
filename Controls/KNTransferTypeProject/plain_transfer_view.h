// A transfer view without a window, for the command line and for tests: handles are placed at
// cells given up front instead of chosen by a user. It speaks the raw-data view protocol with the
// same counting and texts as the grid view, and writes through a grid adapter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "Controls/KNTransferTypeProject/view_members.h"
#include "platform/com/implements.h"

namespace kn::transfer {
// A handle and the cell where its header goes, UTF-8.
struct cell_placement {
  std::string handle;
  std::string cell;
};

class CKNPlainTransferView final
    : public implements<CKNPlainTransferView, raw_data_view<CKNPlainTransferView>,
                        ISupportErrorInfo> {
 public:
  static constexpr std::string_view progid = "KNTransferTypeProject.KNPlainTransferView.1";

  // The placements stand for the user's choice: they are chosen from the start, ResetContent
  // clears the chosen list, and AvailableDataHandles chooses again those that are offered.
  // new_sheet: the first write of each transfer asks for a new worksheet.
  CKNPlainTransferView(std::vector<cell_placement> placements, bool new_sheet);

  // IKNTransferType
  HRESULT AvailableDataHandles(SAFEARRAY** newVal) noexcept override;
  HRESULT get_DataHandleHeader(BSTR* pVal) noexcept override;
  HRESULT put_DataHandleHeader(BSTR newVal) noexcept override;
  HRESULT get_SelectedDataHandles(SAFEARRAY** pVal) noexcept override;
  HRESULT put_KNApplicationDataTransferType(
      IKNApplicationDataTransferType* newVal) noexcept override;
  HRESULT ResetContent() noexcept override;
  // IKNTransferRawDataType
  HRESULT Validate(LONG numPoints, VARIANT hardError, VARIANT_BOOL* returnVal) noexcept override;
  HRESULT put_Data(BSTR handleName, VARIANT moreData, VARIANT* value) noexcept override;
  // ISupportErrorInfo: both view interfaces.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
    return riid == IKNTransferType::iid || riid == IKNTransferRawDataType::iid ? S_OK : S_FALSE;
  }

  // For C++ callers; each throws hresult_error carrying the member's code and description.
  // Validate with a soft or hard check: soft problems are collected in messages() and the
  // transfer goes on; a hard one stops it (false).
  bool validate(LONG numPoints, bool hard = true);
  void data(std::string_view handle, const VARIANT& value, bool more = false);
  // The layout problems the last validate() found, then the values the data that followed could
  // not write.
  const std::vector<std::string>& messages() const noexcept { return messages_; }
  const raw_data_transfer& transfer() const noexcept { return transfer_; }

 private:
  void choose_offered();
  void fire_count();

  std::vector<chosen_handle> configured_;
  std::vector<chosen_handle> chosen_;
  std::vector<std::u16string> available_;
  bool new_sheet_;
  bstr header_{u"Handle Header"};
  std::vector<std::string> messages_;
};

// A view over `adapter`, which is given `workbook` as its document when that is not null.
// Throws hresult_error.
com_ptr<CKNPlainTransferView> make_plain_transfer_view(IKNGridApplicationDataTransferType* adapter,
                                                       IDispatch* workbook,
                                                       std::vector<cell_placement> placements,
                                                       bool new_sheet = false);

// Places handles side by side: the first at start_cell, each next one a column to the right on
// the same row, with cell names as the adapter forms them. The adapter must already hold its
// workbook. Throws hresult_error: a start cell the adapter does not take, or a column past the
// sheet's last.
std::vector<cell_placement> side_by_side(IKNGridApplicationDataTransferType* adapter,
                                         const std::vector<std::string>& handles,
                                         std::string_view start_cell);
}  // namespace kn::transfer
