// KNLumenData: the toolbar control. Its face holds the Connect, Get Data, Home Page and Help
// buttons; scripts drive the same members through IKNLumenData. Every member returns S_OK and
// shows its failures in message boxes owned by the control's window.
#pragma once

#include <QPoint>
#include <QWidget>
#include <memory>
#include <optional>
#include <string_view>

#include "Controls/KNLumenDataCtl/ConnectDlg.h"
#include "Controls/KNLumenDataCtl/GetDataDlg.h"
#include "Controls/KNLumenDataCtl/KNLumenDataCtl.h"
#include "platform/com/connection.h"
#include "platform/com/implements.h"
#include "platform/ui/hosted_control.h"

namespace kn::lumen {
class CKNLumenData final
    : public kn::implements<CKNLumenData, IKNLumenData, kn::ui::persisted_control<CKNLumenData>,
                            kn::ui::in_place_control<CKNLumenData>, ISupportErrorInfo,
                            kn::connection_points<_IKNLumenDataEvents>> {
 public:
  static constexpr std::string_view progid = "KNLumenDataCtl.KNLumenData.1";
  static constexpr const CLSID& clsid = CLSID_KNLumenData;

  // Creates the instrument object by class; a failure other than E_NOINTERFACE fails the
  // creation (hresult_error).
  CKNLumenData();
  ~CKNLumenData() override;

  // IKNLumenData
  HRESULT put_ApplicationContainer(IUnknown* newVal) noexcept override;
  HRESULT ShowConnect() noexcept override;
  HRESULT ShowHomePage() noexcept override;
  HRESULT ShowHelp() noexcept override;
  HRESULT ShowGetData() noexcept override;
  HRESULT ShowAbout() noexcept override;
  HRESULT GetData() noexcept override;
  HRESULT get_IsInstrumentConnected(LONG* pVal) noexcept override;
  HRESULT get_IsFileConnected(LONG* pVal) noexcept override;
  HRESULT GetInstrumentURL(BSTR* url) noexcept override;
  HRESULT get_Instrument(IDispatch** pVal) noexcept override;

  // IPersistStreamInit: the control stream (version, Connect block, Get Data block, extent).
  HRESULT Load(IStream* stream) noexcept override;
  HRESULT Save(IStream* stream, BOOL clear_dirty) noexcept override;

  // IKNInPlaceControl
  HRESULT CreateInPlaceWindow(QWidget* parent, QWidget** window) noexcept override;

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
    return riid == IKNLumenData::iid || riid == IPersistStreamInit::iid ? S_OK : S_FALSE;
  }

  // The About box's window (template 100, 172 x 111 dialog units), not shown.
  static QWidget* create_about_box(QWidget* owner);

 private:
  // The face, made on first need: inside the host's window, or as a top-level window of its own
  // when a script drives the control without one.
  QWidget* window();
  // The window the control's dialogs open over: the active window, else the control's own.
  QWidget* dialog_owner();
  template <class F>
  void handle(F&& body);
  void show_busy();
  // Runs a member as its button or menu entry does, the control held for its length.
  void run_entry(HRESULT (CKNLumenData::*member)() noexcept);
  // The toolbar's menu at the screen point at: the four buttons' requests (enabled as the buttons
  // are) and About.
  void show_menu(const QPoint& at);
  void show_connect();
  void show_get_data(bool hidden_first);
  bool module_check();
  // With no one to answer a modal dialog (kn::ui::unattended), shows that the dialog is refused
  // and returns true.
  bool refused_unattended(std::string_view dialog);
  void enable_buttons(bool get_data, bool home_page);
  std::optional<std::string> instrument_url();
  void show_home_page();

  kn::com_ptr<IInstrument> instrument_;
  std::unique_ptr<kn::rapid_block_file> file_;
  CConnectDlg connect_;
  CGetDataDlg get_data_;
  kn::com_ptr<IUnknown> container_;
  bool busy_ = false;
  kn::extent extent_;
};
}  // namespace kn::lumen
