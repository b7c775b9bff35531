// A hosted control with a persisted stream: the members of IPersistStreamInit and
// IKNInPlaceControl that every such control answers alike. A control lists both mixins among its
// interfaces where it would list the interfaces themselves, so its QueryInterface answers stay
// what the interfaces alone would give:
//   class CFoo final : public kn::implements<CFoo, IFoo, kn::ui::persisted_control<CFoo>,
//                                            kn::ui::in_place_control<CFoo>, ISupportErrorInfo> {
//     static constexpr std::string_view progid = "Foo.Foo.1";
//     static constexpr const CLSID& clsid = CLSID_Foo;
//     HRESULT Load(IStream* stream) noexcept override;
//     HRESULT Save(IStream* stream, BOOL clear_dirty) noexcept override;
//     HRESULT CreateInPlaceWindow(QWidget* parent, QWidget** window) noexcept override;
//   };
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "platform/com/error.h"
#include "platform/com/persist.h"
#include "platform/ui/control_host.h"
#include "platform/ui/dialog.h"

namespace kn::ui {
// Pixels to HIMETRIC (hundredths of a millimetre), rounded as the platform's MulDiv rounds; a
// resolution that is not positive counts as 96 dots per inch.
inline LONG to_himetric(int pixels, int dpi) noexcept {
  if (dpi <= 0) dpi = 96;
  return static_cast<LONG>((static_cast<long long>(pixels) * 2540 + dpi / 2) / dpi);
}
// The extent a new control stores: its face template's size at 96 dots per inch.
inline extent template_extent(const dialog_template& t) {
  const dialog_units u = units_of(dialog_font(t));
  return {to_himetric(u.to_x(t.cx), 96), to_himetric(u.to_y(t.cy), 96)};
}
// The extent of a window, at its own resolution.
inline extent window_extent(const QWidget* w) {
  return {to_himetric(w->width(), w->logicalDpiX()), to_himetric(w->height(), w->logicalDpiY())};
}

// IPersistStreamInit without Load and Save, which each control writes for its own stream. D
// declares `progid` and `clsid` (the class identifier GetClassID reports).
template <class D>
class persisted_control : public IPersistStreamInit {
 public:
  HRESULT GetClassID(CLSID* clsid) noexcept override {
    if (!clsid) return E_POINTER;
    *clsid = D::clsid;
    return S_OK;
  }
  HRESULT IsDirty() noexcept override { return dirty_ ? S_OK : S_FALSE; }
  // The size is not known before the stream is written; a control that can tell overrides this.
  HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override {
    if (size) size->QuadPart = 0;
    return E_NOTIMPL;
  }
  // A new control's state is the one it was constructed with.
  HRESULT InitNew() noexcept override { return S_OK; }

 protected:
  persisted_control() = default;
  ~persisted_control() = default;

  // The source of the errors of Load, Save and GetSizeMax.
  static error_source persist_source() noexcept { return {D::progid, IPersistStreamInit::iid}; }

  // Changes since the last Load or clearing Save.
  bool dirty_ = false;
};

// IKNInPlaceControl without CreateInPlaceWindow, which makes each control's own window and keeps
// it in window_.
template <class D>
class in_place_control : public IKNInPlaceControl {
 public:
  HRESULT GetInPlaceWindow(QWidget** window) noexcept override {
    if (!window) return E_POINTER;
    *window = window_;
    return S_OK;
  }
  // The colour is kept for a window made later (see paint_background).
  HRESULT SetAmbientBackColor(QRgb colour) noexcept override {
    return guard(D::source(), [&] {
      background_ = colour;
      paint_background();
      return S_OK;
    });
  }

 protected:
  in_place_control() = default;
  ~in_place_control() = default;

  // Paints the window, when there is one, with the ambient colour the host gave last.
  void paint_background() {
    if (window_ && background_) fill_background(window_, QColor::fromRgb(*background_));
  }

  // Guarded: a parent destroyed first takes the window with it.
  QPointer<QWidget> window_;
  std::optional<QRgb> background_;
};
}  // namespace kn::ui
