// KNTransferBroker: the control a data source places where the destination view should appear.
// Given the host's document object it finds the adapter that serves it among the classes of the
// transfer-type category, creates the chosen view inside its own window, joins the two, and keeps
// the view's saved state inside its own stream.
#pragma once

#include <QWidget>
#include <optional>
#include <string_view>

#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "platform/com/implements.h"
#include "platform/ui/hosted_control.h"

namespace kn::transfer {
class CKNTransferBroker final
    : public kn::implements<CKNTransferBroker, IKNTransferBroker,
                            kn::ui::persisted_control<CKNTransferBroker>,
                            kn::ui::in_place_control<CKNTransferBroker>, ISupportErrorInfo> {
 public:
  static constexpr std::string_view progid = "KNTransferTypeProject.KNTransferBroker.1";
  static constexpr const CLSID& clsid = CLSID_KNTransferBroker;

  CKNTransferBroker();
  ~CKNTransferBroker() override;

  // IKNTransferBroker
  // Adapter discovery: the first class of the category whose API interface the container
  // answers; a class that cannot be created is skipped. E_POINTER for a null container, E_FAIL
  // (no description) when no class serves it; the adapter chosen before stays then.
  HRESULT put_ApplicationContainer(IUnknown* newVal) noexcept override;
  HRESULT get_ApplicationViewerTypes(SAFEARRAY** pVal) noexcept override;
  HRESULT get_ApplicationViewerType(BSTR* pVal) noexcept override;
  // Creates the view for the viewer type inside the broker's window (a view held before is
  // released), applies the state read by Load once, and gives the view the adapter.
  HRESULT put_ApplicationViewerType(BSTR newVal) noexcept override;
  HRESULT get_KNTransferType(IKNTransferType** pVal) noexcept override;
  HRESULT get_CategoryIDDataTransfertypes(BSTR* pVal) noexcept override;
  HRESULT get_CategoryIDNameDataTransferTypes(BSTR* pVal) noexcept override;

  // IPersistStreamInit. Stream: version (VT_I4 1), the view's class as a string (empty without
  // a view), its state's size L (VT_I4) and L bytes of it, then the extent block.
  HRESULT Load(IStream* stream) noexcept override;
  HRESULT Save(IStream* stream, BOOL clear_dirty) noexcept override;

  // IKNInPlaceControl
  HRESULT CreateInPlaceWindow(QWidget* parent, QWidget** window) noexcept override;

  // ISupportErrorInfo: the broker's interface and its stream persistence.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept override {
    return riid == IKNTransferBroker::iid || riid == IPersistStreamInit::iid ? S_OK : S_FALSE;
  }

  // The broker's window: template 112, 330 x 167 dialog units, no child controls.
  static QWidget* create_window(QWidget* parent);

 private:
  class window_events;
  friend class window_events;

  // The broker's window, made (without a parent, hidden) when a view is created before the
  // container activated the broker.
  QWidget* window();
  void fit_view();
  void pass_focus();
  void window_resized();
  void window_destroyed();

  kn::com_ptr<IKNApplicationDataTransferType> adapter_;
  kn::bstr viewer_type_;
  kn::com_ptr<IKNTransferType> view_;
  kn::ui::control_site host_;
  struct saved_state {
    kn::com_ptr<IStream> stream;
    CLSID clsid;
  };
  std::optional<saved_state> saved_viewer_state_;
  LONG format_version_ = 1;
  kn::extent extent_;
  bool focus_guard_ = false;
};
}  // namespace kn::transfer
