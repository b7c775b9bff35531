// The current transfer of a raw-data view: the placement of each chosen handle, the layout checks
// of Validate and the per-handle counting of Data. Every raw-data view keeps one of these, so the
// counting and its errors are the same whichever view the source drives.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "platform/com/error.h"

namespace kn::transfer {
// One chosen handle's block in the destination during a transfer.
struct HandlePlacement {
  LONG column = 0;
  // Rows and counts are 64 bits wide so that chunk sizes cannot wrap them.
  std::int64_t nextRow = 0;        // first the header row
  std::int64_t valuesWritten = 0;  // the header counts as one
  bool headerWritten = false;
  std::u16string handleName;
  // Values asked for (numPoints of Validate) that find no row above the sheet's end, and
  // whether the user has been told of them.
  std::int64_t valuesPastLastRow = 0;
  bool pastLastRowTold = false;
};

// A chosen handle and the cell where its block starts, in the view's order.
struct chosen_handle {
  std::u16string name;
  std::u16string cell;
};

class raw_data_transfer {
 public:
  // Shows a layout problem to the user. hard: the transfer stops whatever the answer. Returns
  // whether the user chose to go on.
  using ask_fn = std::function<bool(const std::string& message, bool hard)>;
  // Tells the user of values that were not written.
  using tell_fn = std::function<void(const std::string& message)>;

  // src: the view, as failures are reported.
  explicit raw_data_transfer(error_source src) : src_(src) {}

  // Validate(numPoints, hardError): starts a new transfer for `chosen` and checks each block
  // against the destination (a value past the last row, and blocks of one column that share a
  // row). *returnVal is VARIANT_FALSE when a hard problem or the user stopped it; the entries
  // placed before that stay placed. Failures: E_POINTER (returnVal null; no adapter, empty
  // description), E_INVALIDARG (hardError neither omitted nor VT_BOOL, after numPoints is
  // recorded), E_FAIL "Label: NAME has no starting cell" under IKNTransferRawDataType for an
  // empty cell, or the adapter's failure with its description under
  // IKNGridApplicationDataTransferType.
  HRESULT validate(IKNGridApplicationDataTransferType* adapter,
                   std::span<const chosen_handle> chosen, LONG numPoints, const VARIANT& hardError,
                   VARIANT_BOOL* returnVal, const ask_fn& ask);

  // Data(handleName, moreData, value): writes the handle's header on its first chunk, then the
  // chunk, and on the closing chunk checks that header plus values equal numPoints + 1. The
  // first header write of a transfer asks for a new worksheet when new_sheet_wanted. What was
  // written stays written and counted whatever fails later. Failures: E_INVALIDARG (moreData
  // neither omitted nor VT_BOOL), E_FAIL without description (handle not placed by the last
  // Validate), E_POINTER (no adapter), the adapter's failure, or the bounds and count-mismatch
  // texts under IKNTransferRawDataType. When a handle's values first reach past the sheet's last
  // row, tell hears how many of the values asked for find no row ("Label: NAME: N values not
  // written past the maximum allowable rows: MAX"), once per handle and transfer.
  HRESULT data(IKNGridApplicationDataTransferType* adapter, BSTR handleName,
               const VARIANT& moreData, VARIANT* value, bool new_sheet_wanted,
               const tell_fn& tell = {});

  const HandlePlacement* placement(std::u16string_view handle) const;
  // numPoints + 1 of the last Validate; -1 before any.
  std::int64_t block_size() const noexcept { return block_size_; }
  bool new_sheet_asked() const noexcept { return new_sheet_asked_; }

 private:
  HRESULT run_validate(IKNGridApplicationDataTransferType* adapter,
                       std::span<const chosen_handle> chosen, LONG numPoints,
                       const VARIANT& hardError, VARIANT_BOOL* returnVal, const ask_fn& ask);
  HRESULT run_data(IKNGridApplicationDataTransferType* adapter, BSTR handleName,
                   const VARIANT& moreData, VARIANT* value, bool new_sheet_wanted,
                   const tell_fn& tell);

  struct placed {
    LONG column;
    std::int64_t row;
    std::u16string name;
  };
  error_source src_;
  std::int64_t block_size_ = -1;
  // The adapter's MaxRows at the last Validate.
  std::int64_t max_rows_ = 0;
  bool new_sheet_asked_ = false;
  std::map<std::u16string, HandlePlacement, std::less<>> placements_;
  std::vector<placed> placing_order_;
};

// The texts of the protocol, shared by every raw-data view.
inline constexpr std::string_view count_mismatch_text =
    "CKNGridTransferView::put_Data failed, number of points transferred doesn't match number of "
    "points specified in the Validate Call";
inline constexpr std::string_view nothing_selected_text =
    "Control Users Error:\n\tGetSelectedDataHandles should never be called with 0 items "
    "selected.\n\tPlease monitor the event NumSelectedItemsModified to determine when\n\tthe count "
    "goes from zero to non-zero.";
}  // namespace kn::transfer
