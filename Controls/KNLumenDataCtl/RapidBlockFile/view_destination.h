// A transfer's destination as a transfer view: each label's values go to the view's raw-data
// interface as a typed SAFEARRAY (the source's own array when it handed one over).
#pragma once

#include <string>
#include <vector>

#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "platform/com/typed_array.h"
#include "platform/com/com_ptr.h"
#include "platform/data/transfer.h"

namespace kn {
class view_destination : public raw_data_destination {
 public:
  explicit view_destination(com_ptr<IKNTransferRawDataType> view) : view_(std::move(view)) {}
  // The view's SelectedDataHandles; a null array is no handle. Throws hresult_error with the
  // view's error information left in place.
  std::vector<std::string> selected_data_handles() override;
  // put_Data(handle, moreData = TRUE, the label's array). Throws hresult_error likewise.
  void put_data(const std::string& handle, const label_data& data) override;

 private:
  com_ptr<IKNTransferRawDataType> view_;
};
}  // namespace kn
