#include "Controls/KNTransferTypeProject/plain_transfer_view.h"

#include <algorithm>

#include "Controls/KNTransferTypeProject/KNRawDataEventSink.h"
#include "Controls/KNTransferTypeProject/transfer_error.h"
#include "platform/automation/safearray.h"
#include "platform/automation/text.h"

namespace kn::transfer {
namespace {
constexpr std::string_view available_failed =
    "CKNGridTransferView::AvailableDataHandles failed in ";

// Turns a failed member call into an exception with the error information it set.
void throw_if_failed(HRESULT hr, unsigned long long generation) {
  if (SUCCEEDED(hr)) return;
  std::string description;
  if (error_info_generation() != generation) description = take_error_info(hr).description;
  throw hresult_error(hr, std::move(description));
}
}  // namespace

CKNPlainTransferView::CKNPlainTransferView(std::vector<cell_placement> placements, bool new_sheet)
    : new_sheet_(new_sheet), relay_(make<CKNRawDataEventSink>()) {
  for (auto& p : placements) configured_.push_back({to_utf16(p.handle), to_utf16(p.cell)});
  chosen_ = configured_;
}

HRESULT CKNPlainTransferView::AvailableDataHandles(SAFEARRAY** newVal) noexcept {
  if (!newVal || !*newVal) return E_POINTER;
  return guard(src(), [&] {
    SAFEARRAY* a = *newVal;
    LONG lower = 0, upper = 0;
    if (FAILED(SafeArrayGetLBound(a, 1, &lower)))
      throw hresult_error(
          E_INVALIDARG,
          failed_in(std::string(available_failed) + "SafeArrayGetLBound", path_grid_view));
    if (FAILED(SafeArrayGetUBound(a, 1, &upper)))
      throw hresult_error(
          E_INVALIDARG,
          failed_in(std::string(available_failed) + "SafeArrayGetUBound", path_grid_view));
    // Reading other elements as strings would take numbers for pointers.
    VARTYPE vt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(a, &vt)) || vt != VT_BSTR) return bare_failure(E_INVALIDARG);
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(a, &data)))
      throw hresult_error(
          E_FAIL, failed_in(std::string(available_failed) + "SafeArrayAccessData", path_grid_view));
    const std::int64_t count = std::int64_t{upper} - lower + 1;
    try {
      for (std::int64_t i = 0; i < count; ++i)
        if (BSTR s = static_cast<BSTR*>(data)[i]) available_.emplace_back(s, SysStringLen(s));
    } catch (...) {
      SafeArrayUnaccessData(a);
      throw;
    }
    if (FAILED(SafeArrayUnaccessData(a)))
      throw hresult_error(E_FAIL, failed_in(std::string(available_failed) + "SafeArrayUnaccessData",
                                            path_grid_view));
    choose_offered();
    return S_OK;
  });
}

void CKNPlainTransferView::choose_offered() {
  bool changed = false;
  for (const chosen_handle& c : configured_) {
    auto offered = std::find(available_.begin(), available_.end(), c.name);
    if (offered == available_.end()) continue;
    available_.erase(offered);
    if (std::none_of(chosen_.begin(), chosen_.end(),
                     [&](const chosen_handle& h) { return h.name == c.name; })) {
      chosen_.push_back(c);
      changed = true;
    }
  }
  if (changed) fire_count();
}

void CKNPlainTransferView::fire_count() {
  relay_->FireNumSelectedItemsModified(static_cast<LONG>(chosen_.size()));
}

HRESULT CKNPlainTransferView::get_DataHandleHeader(BSTR* pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  return guard(src(), [&] {
    *pVal = header_.copy();
    return S_OK;
  });
}

HRESULT CKNPlainTransferView::put_DataHandleHeader(BSTR newVal) noexcept {
  return guard(src(), [&] {
    header_ = bstr(newVal);
    return S_OK;
  });
}

HRESULT CKNPlainTransferView::get_SelectedDataHandles(SAFEARRAY** pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  return guard(src(), [&] {
    if (chosen_.empty()) return report_error(src(), nothing_selected_text, E_FAIL);
    safearray a(SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(chosen_.size())));
    if (!a) throw std::bad_alloc();
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(a.get(), &data)))
      throw hresult_error(E_FAIL,
                          failed_in("CKNGridTransferView::get_SelectedDataHandles failed in "
                                    "SafeArrayAccessData",
                                    path_grid_view));
    for (std::size_t i = 0; i < chosen_.size(); ++i)
      static_cast<BSTR*>(data)[i] = bstr(chosen_[i].name).detach();
    if (FAILED(SafeArrayUnaccessData(a.get())))
      throw hresult_error(E_FAIL,
                          failed_in("CKNGridTransferView::get_SelectedDataHandles failed in "
                                    "SafeArrayAccessData",
                                    path_grid_view));
    *pVal = a.detach();
    return S_OK;
  });
}

HRESULT CKNPlainTransferView::get_KNApplicationDataTransferType(
    IKNApplicationDataTransferType** pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!adapter_) return bare_failure(E_POINTER);
  IKNGridApplicationDataTransferType* adapter = adapter_.get();
  adapter->AddRef();
  *pVal = adapter;
  return S_OK;
}

HRESULT CKNPlainTransferView::put_KNApplicationDataTransferType(
    IKNApplicationDataTransferType* newVal) noexcept {
  adapter_.reset();
  if (!newVal) return E_POINTER;
  com_ptr<IKNGridApplicationDataTransferType> grid;
  HRESULT hr = newVal->QueryInterface(IKNGridApplicationDataTransferType::iid, grid.put_void());
  if (FAILED(hr)) return bare_failure(hr);
  adapter_ = std::move(grid);
  return S_OK;
}

HRESULT CKNPlainTransferView::ResetContent() noexcept {
  available_.clear();
  chosen_.clear();
  fire_count();
  return S_OK;
}

HRESULT CKNPlainTransferView::Validate(LONG numPoints, VARIANT hardError,
                                       VARIANT_BOOL* returnVal) noexcept {
  messages_.clear();
  return transfer_.validate(adapter_.get(), chosen_, numPoints, hardError, returnVal,
                            [this](const std::string& message, bool) {
                              messages_.push_back(message);
                              return true;
                            });
}

HRESULT CKNPlainTransferView::put_Data(BSTR handleName, VARIANT moreData, VARIANT* value) noexcept {
  return transfer_.data(adapter_.get(), handleName, moreData, value, new_sheet_);
}

HRESULT CKNPlainTransferView::get_KNRawDataEventSink(IKNRawDataEventSink** pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!relay_)
    return report_error(
        {progid, IKNTransferRawDataType::iid},
        failed_in("CKNGridTransferView::get_KNRawDataEventSink failed in pVal == NULL",
                  path_grid_view),
        E_FAIL);
  relay_.copy_to(pVal);
  return S_OK;
}

HRESULT CKNPlainTransferView::get_MaxDataPoints(LONG* pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = 0;
  if (!adapter_) return report_error(src(), "", E_POINTER);
  return adapter_->get_MaxRows(pVal);
}

bool CKNPlainTransferView::validate(LONG numPoints, bool hard) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  const unsigned long long generation = error_info_generation();
  throw_if_failed(Validate(numPoints, variant(hard), &ok), generation);
  return ok == VARIANT_TRUE;
}

void CKNPlainTransferView::data(std::string_view handle, const VARIANT& value, bool more) {
  bstr name(handle);
  VARIANT v = value;  // lent, as a source lends its array
  const unsigned long long generation = error_info_generation();
  throw_if_failed(put_Data(name.get(), variant(more), &v), generation);
}

com_ptr<CKNPlainTransferView> make_plain_transfer_view(IKNGridApplicationDataTransferType* adapter,
                                                       IDispatch* workbook,
                                                       std::vector<cell_placement> placements,
                                                       bool new_sheet) {
  if (!adapter) throw hresult_error(E_POINTER, std::string());
  unsigned long long generation = error_info_generation();
  if (workbook) throw_if_failed(adapter->put_ApplicationAPIModel(workbook), generation);
  auto view = make_self<CKNPlainTransferView>(std::move(placements), new_sheet);
  generation = error_info_generation();
  throw_if_failed(view->put_KNApplicationDataTransferType(adapter), generation);
  return view;
}

std::vector<cell_placement> side_by_side(IKNGridApplicationDataTransferType* adapter,
                                         const std::vector<std::string>& handles,
                                         std::string_view start_cell) {
  if (!adapter) throw hresult_error(E_POINTER, std::string());
  LONG column = 0, row = 0;
  VARIANT_BOOL valid = VARIANT_FALSE;
  bstr start(start_cell);
  if (FAILED(adapter->ValidCellSpecification(start.get(), &column, &row, &valid)) ||
      valid != VARIANT_TRUE)
    throw hresult_error(E_INVALIDARG,
                        "\"" + std::string(start_cell) + "\" is not a valid cell specification");
  std::vector<cell_placement> out;
  for (const std::string& handle : handles) {
    bstr name;
    if (FAILED(adapter->get_CellNameFromRowColumn(row, column, name.put())))
      throw hresult_error(E_INVALIDARG, "No cell for \"" + handle + "\": column " +
                                            std::to_string(column) + " is past the last column");
    out.push_back({handle, name.utf8()});
    ++column;
  }
  return out;
}
}  // namespace kn::transfer
