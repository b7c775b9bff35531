/*
 * Implements a windowless raw-data view whose handle choices come from placements fixed at
 * construction, converted once to UTF-16 and kept as configured_. Its COM members keep the offered
 * names in available_, the chosen list in chosen_ and the header text. They pass Validate and
 * put_Data to the shared raw_data_transfer, and this view's messages_ collects the problems those
 * report. The C++ helpers validate and data call those same COM members, take the error generation
 * before each call and turn a failing HRESULT into hresult_error. make_plain_transfer_view
 * connects an adapter, and optionally a workbook, to a new view, and side_by_side derives
 * placements along one row.
 */
#include "Controls/KNTransferTypeProject/plain_transfer_view.h"

#include <algorithm>

#include "Controls/KNTransferTypeProject/KNRawDataEventSink.h"
#include "Controls/KNTransferTypeProject/transfer_error.h"
#include "Controls/KNTransferTypeProject/view_members.h"
#include "platform/automation/safearray.h"
#include "platform/automation/text.h"

namespace kn::transfer {
namespace {
// Turns a failed member call into an exception with the error information it set.
void throw_if_failed(HRESULT hr, unsigned long long generation) {
  if (SUCCEEDED(hr)) return;
  std::string description;
  // Only error information set after `generation` was taken belongs to the failed call, so older
  // information on the thread leaves the description empty.
  if (error_info_generation() != generation) description = take_error_info(hr).description;
  throw hresult_error(hr, std::move(description));
}
}  // namespace

CKNPlainTransferView::CKNPlainTransferView(std::vector<cell_placement> placements, bool new_sheet)
    : new_sheet_(new_sheet) {
  for (auto& p : placements) configured_.push_back({to_utf16(p.handle), to_utf16(p.cell)});
  // chosen_ starts as a full copy of the configured placements, so a view can validate before any
  // AvailableDataHandles call.
  chosen_ = configured_;
}

HRESULT CKNPlainTransferView::AvailableDataHandles(SAFEARRAY** newVal) noexcept {
  // A null pointer, or a pointer to a null array, gets a plain E_POINTER before guard runs.
  if (!newVal || !*newVal) return E_POINTER;
  return guard(src(), [&] {
    // Offered names are appended to whatever earlier calls left, and choose_offered then takes
    // configured ones back out.
    for (std::u16string& name : offered_handles(*newVal)) available_.push_back(std::move(name));
    choose_offered();
    return S_OK;
  });
}

// Example: after ResetContent with configured A and B, an offer of A and C erases A from
// available_, appends A to chosen_, leaves C available and fires the count event once with 1.
void CKNPlainTransferView::choose_offered() {
  bool changed = false;
  for (const chosen_handle& c : configured_) {
    auto offered = std::find(available_.begin(), available_.end(), c.name);
    if (offered == available_.end()) continue;
    // One matching occurrence is erased even when the handle is already chosen, so a re-offered
    // chosen handle does not reappear as available.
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
  // *pVal was nulled before guard runs, so a failure inside leaves the caller a null string.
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
    std::vector<std::u16string> names;
    for (const chosen_handle& c : chosen_) names.push_back(c.name);
    *pVal = selected_handles(names);
    return S_OK;
  });
}

HRESULT CKNPlainTransferView::put_KNApplicationDataTransferType(
    IKNApplicationDataTransferType* newVal) noexcept {
  // Any previous adapter is dropped first, so a null or non-grid adapter leaves the view without
  // one.
  return take_grid_adapter(newVal, adapter_);
}

HRESULT CKNPlainTransferView::ResetContent() noexcept {
  available_.clear();
  chosen_.clear();
  // The event fires even when nothing was chosen, reporting 0.
  fire_count();
  return S_OK;
}

HRESULT CKNPlainTransferView::Validate(LONG numPoints, VARIANT hardError,
                                       VARIANT_BOOL* returnVal) noexcept {
  // Cleared per Validate, so messages() holds only this transfer's layout problems and the write
  // problems that follow them.
  messages_.clear();
  return transfer_.validate(adapter_.get(), chosen_, numPoints, hardError, returnVal,
                            [this](const std::string& message, bool) {
                              // Every problem is recorded and answered as going on: a soft check
                              // continues, while a hard one still stops in run_validate.
                              messages_.push_back(message);
                              return true;
                            });
}

HRESULT CKNPlainTransferView::put_Data(BSTR handleName, VARIANT moreData, VARIANT* value) noexcept {
  // new_sheet_ goes with every chunk, but raw_data_transfer asks for a new sheet only on the first
  // header write after each Validate.
  return transfer_.data(adapter_.get(), handleName, moreData, value, new_sheet_,
                        [this](const std::string& m) { messages_.push_back(m); });
}

bool CKNPlainTransferView::validate(LONG numPoints, bool hard) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Taken before the COM call, so throw_if_failed uses only error information that call set.
  const unsigned long long generation = error_info_generation();
  throw_if_failed(Validate(numPoints, variant(hard), &ok), generation);
  return ok == VARIANT_TRUE;
}

void CKNPlainTransferView::data(std::string_view handle, const VARIANT& value, bool more) {
  bstr name(handle);
  // A shallow struct copy: v shares value's string or array, and nothing here clears it.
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
  // The workbook is set before the view exists, so a failure there creates no view.
  if (workbook) throw_if_failed(adapter->put_ApplicationAPIModel(workbook), generation);
  auto view = make_self<CKNPlainTransferView>(std::move(placements), new_sheet);
  // Taken afresh so information left by the workbook step counts as stale.
  generation = error_info_generation();
  throw_if_failed(view->put_KNApplicationDataTransferType(adapter), generation);
  return view;
}

// Example: start "B2" with handles x and y: the adapter's column and row for B2 go to x, and y
// gets the adapter's name for the next column on that row.
std::vector<cell_placement> side_by_side(IKNGridApplicationDataTransferType* adapter,
                                         const std::vector<std::string>& handles,
                                         std::string_view start_cell) {
  if (!adapter) throw hresult_error(E_POINTER, std::string());
  LONG column = 0, row = 0;
  VARIANT_BOOL valid = VARIANT_FALSE;
  bstr start(start_cell);
  // A failing call and a rejected cell both end as E_INVALIDARG with this text; the adapter's own
  // code is not kept.
  if (FAILED(adapter->ValidCellSpecification(start.get(), &column, &row, &valid)) ||
      valid != VARIANT_TRUE)
    throw hresult_error(E_INVALIDARG,
                        "\"" + std::string(start_cell) + "\" is not a valid cell specification");
  std::vector<cell_placement> out;
  for (const std::string& handle : handles) {
    bstr name;
    // Any failure to name the cell is reported as running past the last column.
    if (FAILED(adapter->get_CellNameFromRowColumn(row, column, name.put())))
      throw hresult_error(E_INVALIDARG, "No cell for \"" + handle + "\": column " +
                                            std::to_string(column) + " is past the last column");
    out.push_back({handle, name.utf8()});
    ++column;
  }
  return out;
}
}  // namespace kn::transfer
