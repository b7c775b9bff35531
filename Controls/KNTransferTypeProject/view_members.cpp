/*
 * Holds members the views share: reading an offered array of names, building the array of chosen
 * names, and taking or handing out the grid adapter. Thrown failures carry descriptions naming the
 * grid view's file and the calling line. The noexcept adapter members instead return bare
 * failures.
 */
#include "Controls/KNTransferTypeProject/view_members.h"

#include <cstdint>
#include <new>

#include "Controls/KNTransferTypeProject/raw_data_transfer.h"
#include "Controls/KNTransferTypeProject/transfer_error.h"
#include "platform/automation/array_data.h"

namespace kn::transfer {
namespace {
constexpr std::string_view available_failed =
    "CKNGridTransferView::AvailableDataHandles failed in ";
constexpr std::string_view selected_failed =
    "CKNGridTransferView::get_SelectedDataHandles failed in SafeArrayAccessData";

// line defaults to the caller's line, so each description points at the failing check.
[[noreturn]] void offered_failed(HRESULT hr, std::string_view call, int line = __builtin_LINE()) {
  throw hresult_error(
      hr, failed_in(std::string(available_failed) + std::string(call), path_grid_view, line));
}
}  // namespace

std::vector<std::u16string> offered_handles(SAFEARRAY* a) {
  LONG lower = 0, upper = 0;
  if (FAILED(SafeArrayGetLBound(a, 1, &lower))) offered_failed(E_INVALIDARG, "SafeArrayGetLBound");
  if (FAILED(SafeArrayGetUBound(a, 1, &upper))) offered_failed(E_INVALIDARG, "SafeArrayGetUBound");
  // Reading other elements as strings would take numbers for pointers.
  VARTYPE vt = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(a, &vt)) || vt != VT_BSTR) throw hresult_error::bare(E_INVALIDARG);
  auto data = array_data::try_access(a);
  if (!data) offered_failed(E_FAIL, "SafeArrayAccessData");
  std::vector<std::u16string> names;
  // An empty array, with upper = lower - 1, gives 0 and no loop.
  const std::int64_t count = std::int64_t{upper} - lower + 1;
  for (std::int64_t i = 0; i < count; ++i)
    if (BSTR s = data.as<BSTR>()[i]) names.emplace_back(s, SysStringLen(s));
  if (FAILED(data.release())) offered_failed(E_FAIL, "SafeArrayUnaccessData");
  return names;
}

SAFEARRAY* selected_handles(std::span<const std::u16string> names) {
  if (names.empty()) throw hresult_error(E_FAIL, std::string(nothing_selected_text));
  safearray a(SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size())));
  // SafeArrayCreateVector returns null when it cannot allocate.
  if (!a) throw std::bad_alloc();
  auto data = array_data::try_access(a.get());
  if (!data) throw hresult_error(E_FAIL, failed_in(selected_failed, path_grid_view));
  // Each detached string is handed to the array, which then owns it.
  for (std::size_t i = 0; i < names.size(); ++i) data.as<BSTR>()[i] = bstr(names[i]).detach();
  if (FAILED(data.release()))
    throw hresult_error(E_FAIL, failed_in(selected_failed, path_grid_view));
  return a.detach();
}

HRESULT take_grid_adapter(IKNApplicationDataTransferType* new_adapter,
                          com_ptr<IKNGridApplicationDataTransferType>& held) noexcept {
  // The old adapter is dropped even when the new one is refused.
  held.reset();
  if (!new_adapter) return E_POINTER;
  com_ptr<IKNGridApplicationDataTransferType> grid;
  HRESULT hr =
      new_adapter->QueryInterface(IKNGridApplicationDataTransferType::iid, grid.put_void());
  if (FAILED(hr)) return bare_failure(hr);
  held = std::move(grid);
  return S_OK;
}

HRESULT give_adapter(const com_ptr<IKNGridApplicationDataTransferType>& held,
                     IKNApplicationDataTransferType** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!held) return bare_failure(E_POINTER);
  IKNGridApplicationDataTransferType* adapter = held.get();
  // The caller receives its own reference, as COM out parameters require.
  adapter->AddRef();
  *out = adapter;
  return S_OK;
}
}  // namespace kn::transfer
