// knsheet [FILE] [--screenshot PNG]: the desktop workbook with the toolbar. With --screenshot it
// opens FILE, lays the window out, writes it as a PNG and exits.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ui/places.h"
#include "platform/ui/window.h"
#include "tools/knsheet/main_window.h"

namespace {
constexpr const char* kUsage = "usage: knsheet [FILE] [--screenshot PNG]\n";

// Any one of these set to a non-empty value counts as a display; QT_QPA_PLATFORM is included so
// that an explicitly chosen platform plugin is accepted as it is.
bool has_display() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  std::string file, screenshot;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      std::fputs(
          "Opens FILE (.xlsx or .csv) in a workbook window with the knlumen toolbar.\n"
          "  --screenshot PNG  lay the window out, write it as PNG and exit (needs no display)\n",
          stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--screenshot") == 0) {
      if (++i == argc) {
        std::fprintf(stderr, "knsheet: --screenshot needs a file name\n");
        return 2;
      }
      screenshot = argv[i];
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fputs(kUsage, stderr);
      return 2;
    } else if (file.empty()) {
      file = argv[i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (!has_display()) {
    if (screenshot.empty()) {
      std::fprintf(stderr,
                   "knsheet: no display (DISPLAY and WAYLAND_DISPLAY are not set); "
                   "--screenshot PNG works without one\n");
      return 1;
    }
    // Without a display only a screenshot is possible, so Qt is switched to its offscreen platform
    // before the QApplication is constructed, which is when the platform is chosen.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication app(argc, argv);
  kn::ui::keep_places_from_env();
  kn::knsheet::main_window window;
  // A failed open ends the program only in screenshot mode; interactively, the window still opens
  // with the new workbook it made on construction.
  if (!file.empty() && !window.open(file) && !screenshot.empty()) return 1;
  window.show();
  if (!screenshot.empty()) {
    // Processes the pending events once, so that layout and painting are done before the window is
    // captured into the PNG.
    QApplication::processEvents();
    if (!kn::ui::save_png(&window, screenshot)) {
      std::fprintf(stderr, "knsheet: cannot write '%s'\n", screenshot.c_str());
      return 1;
    }
    return 0;
  }
  return QApplication::exec();
}
