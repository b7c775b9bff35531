// The help window: a help page shown in the application's own browser window, without an
// external program.
#pragma once

#include <string>

class QWidget;

namespace kn::lumen {
// Shows the page at path (a local HTML file) in a window owned by owner; returns the window.
// A page that cannot be read shows a message box instead and returns null.
QWidget* ShowHelpPage(QWidget* owner, const std::string& path);
}  // namespace kn::lumen
