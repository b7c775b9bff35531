#include "platform/ui/application.h"

#include <QApplication>
#include <QGuiApplication>
#include <cstdlib>

namespace kn::ui {
namespace {
bool has_display() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}
}  // namespace

void ensure_application() {
  if (QCoreApplication::instance()) return;
  if (!has_display() && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt keeps argc by reference for the application's life.
  static int argc = 1;
  static char name[] = "knlumen";
  static char* argv[] = {name, nullptr};
  // Never deleted: controls may be used until the process ends, and Qt tears itself down then.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

bool headless() {
  if (!QGuiApplication::instance()) return !has_display();
  QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}
}  // namespace kn::ui
