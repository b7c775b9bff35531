// knsheet [FILE] [--screenshot PNG]: the desktop workbook with the toolbar. With --screenshot it
// opens FILE, lays the window out, writes it as a PNG and exits.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ui/window.h"
#include "tools/knsheet/main_window.h"

int main(int argc, char** argv) {
  std::string file, screenshot;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0) {
      if (++i == argc) {
        std::fprintf(stderr, "knsheet: --screenshot needs a file name\n");
        return 2;
      }
      screenshot = argv[i];
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "usage: knsheet [FILE] [--screenshot PNG]\n");
      return 2;
    } else if (file.empty()) {
      file = argv[i];
    } else {
      std::fprintf(stderr, "usage: knsheet [FILE] [--screenshot PNG]\n");
      return 2;
    }
  }
  QApplication app(argc, argv);
  kn::knsheet::main_window window;
  if (!file.empty() && !window.open(file) && !screenshot.empty()) return 1;
  window.show();
  if (!screenshot.empty()) {
    QApplication::processEvents();
    if (!kn::ui::save_png(&window, screenshot)) {
      std::fprintf(stderr, "knsheet: cannot write '%s'\n", screenshot.c_str());
      return 1;
    }
    return 0;
  }
  return QApplication::exec();
}
