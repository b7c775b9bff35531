// Control hosting: a control created by class identifier inside a parent window. The control
// answers the in-place interface below, through which it makes its widget inside the parent and
// reports it; the host gives it the background colour of the window around it.
#pragma once

#include <QColor>
#include <QWidget>
#include <string_view>

#include "platform/com/com_ptr.h"
#include "platform/ui/window.h"

// The in-place interface of a control that has a window. Stable: controls of every library
// implement it and hosts of every library call it.
struct IKNInPlaceControl : IUnknown {
  static constexpr IID iid = kn::make_guid("{8E6E774A-9622-4044-BF1C-02DC6C6D563F}");
  using base = IUnknown;
  // Creates the control's window as a child of parent (at the parent's top-left corner, in the
  // control's own size, shown) and stores it in *window. A second call moves the existing window
  // into parent and reports it. The control owns its window and deletes it when the object
  // goes; a parent that is destroyed first takes the window with it, so the control holds it by
  // a guarded pointer. E_POINTER for a null window pointer or parent.
  virtual HRESULT CreateInPlaceWindow(QWidget* parent, QWidget** window) noexcept = 0;
  // The window, or null (with S_OK) before it is created.
  virtual HRESULT GetInPlaceWindow(QWidget** window) noexcept = 0;
  // The ambient background colour the host asks the control to paint its face with.
  virtual HRESULT SetAmbientBackColor(QRgb colour) noexcept = 0;
};

namespace kn::ui {
// The system colour of button faces, which dialogs and hosted controls paint their faces with.
QColor button_face();

// Fills a control's face with the ambient background colour (what SetAmbientBackColor does).
void fill_background(QWidget* w, const QColor& colour);

// Holds one hosted control: creates it, keeps the counted reference and releases it (which
// deletes the control's window) when reset or destroyed.
class control_site {
 public:
  control_site() = default;
  control_site(const control_site&) = delete;
  control_site& operator=(const control_site&) = delete;
  ~control_site() { reset(); }

  // Creates the control named by class_text (a class identifier in registry format, or a
  // ProgID) with every server kind allowed, and its window inside parent; a control held before
  // is released first. Throws hresult_error: CO_E_CLASSSTRING for a text that names no class,
  // the creation's own failure, E_NOINTERFACE for a class without the in-place interface, or
  // the control's failure to make its window. On failure nothing is held.
  void create(std::u16string_view class_text, QWidget* parent);
  void create(const CLSID& clsid, QWidget* parent);

  // Asks the control to paint with colour (the ambient background). Throws hresult_error.
  void set_background(const QColor& colour);

  IUnknown* control() const noexcept { return control_.get(); }
  HWND window() const noexcept { return window_; }
  void reset() noexcept;

 private:
  kn::com_ptr<IKNInPlaceControl> control_;
  HWND window_;
};
}  // namespace kn::ui
