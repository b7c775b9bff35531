// The one QApplication of the process: created on first need when the host has none, so that
// the command line, Python and tests can create and drive the controls.
#pragma once

namespace kn::ui {
// Makes sure a QApplication exists. Without a display (no DISPLAY and no WAYLAND_DISPLAY) and
// with no platform chosen, Qt's offscreen platform is used. The application lives as long as the
// process. Call on the user-interface thread.
void ensure_application();

// True when no person can answer a window: Qt runs on the offscreen (or minimal) platform, or no
// display is there at all.
bool headless();

// True when a modal dialog would wait for ever: no person can answer it (headless(), or
// $KN_UI_LOG set, as for message boxes) and nothing answers windows in a person's place. A
// program that answers modal windows itself (a test's person driving the real dialogs on the
// offscreen platform) says so with set_windows_answered while it does.
bool unattended();
// Whether modal windows are answered by the program itself; returns the previous setting.
bool set_windows_answered(bool answered);
}  // namespace kn::ui
