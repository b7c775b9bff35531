/*
 * The grid view's automation side: sources offer handles, read the chosen ones, validate the
 * layout and push data, and the host saves and restores the choices. Each entry point does its
 * work inside kn::guard with an error source, so an exception comes back as a failing HRESULT
 * instead of escaping. All choices live in state_; after each change the window is redrawn through
 * show_state and show_captions, which do nothing when there is no window. Any change to the chosen
 * list fires the new count to sources through relay_, and dirty_ marks state not yet saved.
 */
#include "Controls/KNTransferTypeProject/KNGridTransferView.h"

#include "Controls/KNTransferTypeProject/KNRawDataEventSink.h"
#include "Controls/KNTransferTypeProject/transfer_error.h"
#include "Controls/KNTransferTypeProject/view_members.h"
#include "Controls/common/ErrorReporting.h"
#include "platform/automation/text.h"
#include "platform/com/stream.h"
#include "platform/ui/message_box.h"

namespace kn::transfer {
void CKNGridTransferView::changed() {
  dirty_ = true;
}

void CKNGridTransferView::fire_count() {
  relay_->FireNumSelectedItemsModified(static_cast<LONG>(state_.chosen().size()));
}

void CKNGridTransferView::apply_pending() {
  // The count fired is that of the chosen list: a stored handle that is not offered is not
  // chosen, and a source must not ask for handles that are not there.
  if (state_.apply_pending()) fire_count();
}

// A hard problem shows only OK and always returns false, so Validate stops. A soft one adds
// "Continue?" and returns true only when the user presses OK.
bool CKNGridTransferView::ask(const std::string& message, bool hard) {
  const int answer = kn::ui::message_box(owner(), hard ? message : message + "\n Continue?",
                                         "Error", hard ? MB_OK : MB_OKCANCEL);
  return !hard && answer == IDOK;
}

HRESULT CKNGridTransferView::AvailableDataHandles(SAFEARRAY** newVal) noexcept {
  if (!newVal || !*newVal) return E_POINTER;
  return kn::guard(src(), [&] {
    // The offered handles replace the available list first. Choices held back from Load can only
    // be matched once the handles are there.
    state_.offer(offered_handles(*newVal));
    apply_pending();
    show_state();
    return S_OK;
  });
}

HRESULT CKNGridTransferView::get_DataHandleHeader(BSTR* pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  return kn::guard(src(), [&] {
    *pVal = kn::bstr(header_).detach();
    return S_OK;
  });
}

HRESULT CKNGridTransferView::put_DataHandleHeader(BSTR newVal) noexcept {
  return kn::guard(src(), [&] {
    header_ = kn::bstr(newVal).view();
    show_captions();
    return S_OK;
  });
}

HRESULT CKNGridTransferView::get_SelectedDataHandles(SAFEARRAY** pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  return kn::guard(src(), [&] {
    std::vector<std::u16string> names;
    names.reserve(state_.chosen().size());
    for (const auto& e : state_.chosen()) names.push_back(e.name);
    *pVal = selected_handles(names);
    return S_OK;
  });
}

HRESULT CKNGridTransferView::put_KNApplicationDataTransferType(
    IKNApplicationDataTransferType* newVal) noexcept {
  // A failure here is returned before the guard runs, and the adapter is not used.
  HRESULT hr = take_grid_adapter(newVal, adapter_);
  if (FAILED(hr)) return hr;
  return kn::guard(src(), [&] {
    // A workbook without an active worksheet names none: the caption stays as it was.
    kn::bstr sheet;
    // Example: an active sheet named "Data" gives the caption "Use Currently Active
    // Worksheet(Data)".
    if (SUCCEEDED(adapter_->get_ActiveSheet(sheet.put())))
      sheet_caption_ = u"Use Currently Active Worksheet(" + std::u16string(sheet.view()) + u")";
    // A failed get_ActiveSheet may leave error info behind. It is cleared so it does not look like
    // the result of this call, which succeeded.
    kn::clear_error_info();
    show_captions();
    return S_OK;
  });
}

HRESULT CKNGridTransferView::ResetContent() noexcept {
  return kn::guard(src(), [&] {
    // The count is fired after the reset so sources see zero chosen handles.
    state_.reset();
    changed();
    show_state();
    fire_count();
    return S_OK;
  });
}

HRESULT CKNGridTransferView::Validate(LONG numPoints, VARIANT hardError,
                                      VARIANT_BOOL* returnVal) noexcept {
  if (!returnVal) return E_POINTER;
  *returnVal = VARIANT_FALSE;
  // A cell still being edited is part of the choice: it is ended (and checked) first.
  const HRESULT ended =
      kn::guard(src(), kn::controls::window_errors, [&] { return end_edit() ? S_OK : S_FALSE; });
  if (FAILED(ended)) return ended;
  if (ended == S_FALSE) return S_OK;
  // The placements are taken after the edit has ended, so the cell just typed is included.
  const auto placements = state_.placements();
  return transfer_.validate(adapter_.get(), placements, numPoints, hardError, returnVal,
                            [this](const std::string& m, bool hard) { return ask(m, hard); });
}

HRESULT CKNGridTransferView::put_Data(BSTR handleName, VARIANT moreData, VARIANT* value) noexcept {
  // The worksheet mode is read on each call, so a change made between two calls affects the next
  // write.
  return transfer_.data(
      adapter_.get(), handleName, moreData, value, state_.new_sheet_mode(),
      [this](const std::string& m) { kn::ui::message_box(owner(), m, "Error", MB_OK); });
}

HRESULT CKNGridTransferView::Load(IStream* stream) noexcept {
  if (!stream) return E_POINTER;
  return kn::guard(persist_source(), [&] {
    // Choices are read before the extent, in the order the header gives for the stored state. The
    // choices are shown before the extent is read.
    state_.load_choices(stream);
    apply_pending();
    show_state();
    state_.load_extent(stream);
    // The state now matches what is stored, so nothing is left unsaved.
    dirty_ = false;
    return S_OK;
  });
}

HRESULT CKNGridTransferView::Save(IStream* stream, BOOL clear_dirty) noexcept {
  if (!stream) return E_POINTER;
  return kn::guard(persist_source(), [&] {
    state_.save(stream);
    // With clear_dirty FALSE, state that was changed stays marked as unsaved after the copy is
    // written.
    if (clear_dirty) dirty_ = false;
    return S_OK;
  });
}

HRESULT CKNGridTransferView::GetSizeMax(ULARGE_INTEGER* size) noexcept {
  if (!size) return E_POINTER;
  size->QuadPart = 0;
  return kn::guard(persist_source(), [&] {
    // The size is exact, not an estimate: the state is fully saved into a memory stream and the
    // stream's size is reported.
    auto memory = kn::make_memory_stream();
    state_.save(memory.get());
    STATSTG stat{};
    kn::check(memory->Stat(&stat, STATFLAG_NONAME));
    size->QuadPart = stat.cbSize.QuadPart;
    return S_OK;
  });
}
}  // namespace kn::transfer
