// KNGridTransferView: the transfer view for grid hosts. The user moves handles from the list of
// available ones to the chosen list, where each gets the cell its column starts at, and picks the
// active or a new worksheet. Sources drive it through IKNTransferRawDataType; it writes through
// the grid adapter it is given.
//
// Stored state (IPersistStreamInit), in the persisted value encoding: VT_I4 1; VT_I4 n; n pairs
// of strings (handle name, cell; a handle without a cell has a null cell); the worksheet mode
// string, "New" or "Current"; VT_I4 next default column; VT_I4 default row; the extent block.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "Controls/KNTransferTypeProject/grid_view_state.h"
#include "Controls/KNTransferTypeProject/view_members.h"
#include "platform/com/implements.h"
#include "platform/ui/hosted_control.h"

namespace kn::transfer {
class CKNGridTransferView final
    : public kn::implements<CKNGridTransferView, raw_data_view<CKNGridTransferView>,
                            IKNGridTransferView, kn::ui::persisted_control<CKNGridTransferView>,
                            kn::ui::in_place_control<CKNGridTransferView>, ISupportErrorInfo> {
 public:
  static constexpr std::string_view progid = "KNTransferTypeProject.KNGridTransferView.1";
  static constexpr const CLSID& clsid = CLSID_KNGridTransferView;

  CKNGridTransferView();
  ~CKNGridTransferView() override;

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
  // IPersistStreamInit
  HRESULT Load(IStream* stream) noexcept override;
  HRESULT Save(IStream* stream, BOOL clear_dirty) noexcept override;
  // The size of the state as Save would write it now.
  HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;
  // IKNInPlaceControl: the window is made from template 106 inside the host's window.
  HRESULT CreateInPlaceWindow(QWidget* parent, QWidget** window) noexcept override;
  // ISupportErrorInfo: the view's interfaces.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
    return riid == IKNTransferType::iid || riid == IKNTransferRawDataType::iid ||
                   riid == IPersistStreamInit::iid
               ? S_OK
               : S_FALSE;
  }

  const grid_view_state& state() const noexcept { return state_; }
  const raw_data_transfer& transfer() const noexcept { return transfer_; }

 private:
  void fire_count();
  void apply_pending();
  // Shows a layout problem of Validate; true when the user goes on.
  bool ask(const std::string& message, bool hard);
  void changed();

  // The window (KNGridTransferView_window.cpp). Each of these does nothing without one.
  struct face;
  HWND owner() const;
  // Fills the three lists and the captions from the state and enables the move buttons as the
  // lists allow.
  void show_state();
  void show_captions();
  void on_move(int button);
  void on_sheet_choice();
  void begin_edit(int entry);
  // Ends the in-place edit: false when its cell is refused (the editor stays open).
  bool end_edit();
  void on_enter();
  void layout();
  void close_window() noexcept;

  grid_view_state state_;
  std::u16string header_{u"Handle Header"};
  std::u16string sheet_caption_{u"Use Currently Active Worksheet(Sheet1)"};
  std::unique_ptr<face> face_;
};
}  // namespace kn::transfer
