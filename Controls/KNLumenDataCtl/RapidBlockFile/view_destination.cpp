#include "Controls/KNLumenDataCtl/RapidBlockFile/view_destination.h"

#include <cstring>
#include <type_traits>

#include "platform/automation/text.h"
#include "platform/com/error.h"

namespace kn {
safearray to_safearray(const typed_column& column) {
  const auto count = static_cast<ULONG>(column.size());
  safearray array(SafeArrayCreateVector(static_cast<VARTYPE>(column.type()), 0, count));
  if (!array) throw hresult_error(E_OUTOFMEMORY);
  void* data = nullptr;
  check(SafeArrayAccessData(array.get(), &data));
  std::visit(
      [&](const auto& values) {
        using T = typename std::decay_t<decltype(values)>::value_type;
        if constexpr (std::is_same_v<T, std::string>) {
          auto* out = static_cast<BSTR*>(data);
          for (ULONG i = 0; i < count; ++i) out[i] = bstr(values[i]).detach();
        } else if (count) {
          std::memcpy(data, values.data(), count * sizeof(T));
        }
      },
      column.values());
  SafeArrayUnaccessData(array.get());
  return array;
}

std::vector<std::string> view_destination::SelectedDataHandles() {
  safearray handles;
  check(view_->get_SelectedDataHandles(handles.put()));
  std::vector<std::string> out;
  if (!handles) return out;
  LONG lower = 0, upper = -1;
  check(SafeArrayGetLBound(handles.get(), 1, &lower));
  check(SafeArrayGetUBound(handles.get(), 1, &upper));
  for (LONG i = lower; i <= upper; ++i) {
    bstr name;
    check(SafeArrayGetElement(handles.get(), &i, name.put()));
    out.push_back(name.utf8());
  }
  return out;
}

void view_destination::Data(const std::string& handleName, const typed_column& data) {
  safearray array = to_safearray(data);
  VARIANT value;
  VariantInit(&value);
  value.vt = static_cast<VARTYPE>(VT_ARRAY | static_cast<VARTYPE>(data.type()));
  value.parray = array.get();
  variant more(VARIANT_TRUE);
  bstr handle(handleName);
  // The array stays ours: the view copies what it keeps.
  check(view_->put_Data(handle.get(), more, &value));
}
}  // namespace kn
