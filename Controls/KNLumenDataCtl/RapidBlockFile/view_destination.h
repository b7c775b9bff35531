// The reader's destination as a transfer view: each label's values become a typed SAFEARRAY
// handed to the view's raw-data interface.
#pragma once

#include <string>
#include <vector>

#include "Controls/KNLumenDataCtl/RapidBlockFile/rapid_block_file.h"
#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "platform/com/typed_array.h"
#include "platform/com/com_ptr.h"

namespace kn {
class view_destination : public raw_data_destination {
 public:
  explicit view_destination(com_ptr<IKNTransferRawDataType> view) : view_(std::move(view)) {}
  // The view's SelectedDataHandles; a null array is no handle. Throws hresult_error with the
  // view's error information left in place.
  std::vector<std::string> selected_data_handles() override;
  // put_Data(handle, moreData = TRUE, the column's array). Throws hresult_error likewise.
  void put_data(const std::string& handle, const typed_column& data) override;

 private:
  com_ptr<IKNTransferRawDataType> view_;
};
}  // namespace kn
