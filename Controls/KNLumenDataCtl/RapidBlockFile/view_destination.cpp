#include "Controls/KNLumenDataCtl/RapidBlockFile/view_destination.h"

#include <cstring>
#include <type_traits>

#include "platform/automation/array_data.h"
#include "platform/automation/text.h"
#include "platform/com/error.h"

namespace kn {
std::vector<std::string> view_destination::selected_data_handles() {
  safearray handles;
  check(view_->get_SelectedDataHandles(handles.put()));
  return strings_of(handles.get());
}

void view_destination::put_data(const std::string& handle, const label_data& data) {
  // The array stays ours: the view copies what it keeps. An array the source handed over goes
  // on as it came; a column becomes an array once, here.
  VARIANT value = data.automation();
  variant more(VARIANT_TRUE);
  bstr name(handle);
  check(view_->put_Data(name.get(), more, &value));
}
}  // namespace kn
