#include "platform/ui/application.h"

#include <QApplication>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/ui/places.h"

namespace kn::ui {
namespace {
bool has_display() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

bool& windows_answered() {
  static bool answered = false;
  return answered;
}
}  // namespace

void ensure_application() {
  if (QCoreApplication::instance()) return;
  if (!has_display() && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Qt keeps argc by reference for the application's life.
  static int argc = 1;
  static char name[] = "knlumen";
  static char* argv[] = {name, nullptr};
  // Qt's notes while it starts on a host that is not a desktop (no runtime folder, no
  // platform theme) would be stray lines on the stderr of a command-line tool: they are held
  // back while the application is made.
  QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
          std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
      });
  // Never deleted: controls may be used until the process ends, and Qt tears itself down then.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  qInstallMessageHandler(previous);
  keep_places_from_env();
}

bool headless() {
  if (!QGuiApplication::instance()) return !has_display();
  QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

bool unattended() {
  if (windows_answered()) return false;
  return std::getenv("KN_UI_LOG") || headless();
}

bool set_windows_answered(bool answered) {
  return std::exchange(windows_answered(), answered);
}
}  // namespace kn::ui
