/*
 * Creates a hosted control from a class text or CLSID, asks it through the in-place interface to
 * make its window under the parent, and keeps the control and the window only once every step has
 * succeeded. Each create begins with reset, so a throw at any step leaves the site holding
 * nothing.
 */
#include "platform/ui/control_host.h"

#include <QApplication>
#include <QPalette>
#include <string>

#include "platform/com/server.h"
#include "platform/automation/guid.h"
#include "platform/ui/application.h"

namespace kn::ui {
QColor button_face() {
  ensure_application();
  // The application is made first, so the palette is the running application's own.
  return QApplication::palette().color(QPalette::Active, QPalette::Button);
}

void fill_background(QWidget* w, const QColor& colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, colour);
  w->setPalette(p);
  // Without auto-fill the widget does not paint its Window colour, and the palette change would
  // not show.
  w->setAutoFillBackground(true);
}

void control_site::create(std::u16string_view class_text, QWidget* parent) {
  reset();
  std::u16string text(class_text);
  CLSID clsid;
  // The text is tried as a registry-format class identifier first, then as a ProgID; only when
  // both fail is CO_E_CLASSSTRING thrown.
  if (FAILED(CLSIDFromString(text.c_str(), &clsid)) &&
      FAILED(CLSIDFromProgID(text.c_str(), &clsid)))
    throw hresult_error(CO_E_CLASSSTRING);
  create(clsid, parent);
}

void control_site::create(const CLSID& clsid, QWidget* parent) {
  reset();
  if (!parent) throw hresult_error(E_POINTER);
  ensure_application();
  com_ptr<IUnknown> object;
  check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IUnknown::iid, object.put_void()));
  com_ptr<IKNInPlaceControl> control = object.as<IKNInPlaceControl>();
  QWidget* window = nullptr;
  check(control->CreateInPlaceWindow(parent, &window));
  if (!window) throw hresult_error(E_FAIL);
  // The site keeps the control only after a non-null window is reported.
  control_ = std::move(control);
  window_ = window;
}

void control_site::set_background(const QColor& colour) {
  if (!control_) throw hresult_error(E_POINTER);
  check(control_->SetAmbientBackColor(colour.rgb()));
}

void control_site::reset() noexcept {
  control_.reset();
  window_ = HWND();
}
}  // namespace kn::ui
