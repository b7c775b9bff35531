// A real display for window tests: Xvfb on a free display number with the openbox window
// manager, and a person's hands on it through the X server alone (xdotool): clicks at a control's
// place on the screen, keys, typing, window focus, and screenshots of each step as PNGs.
//
// Where a control is: every program started here gets $KN_UI_PLACES, and the program's windows
// (libknui, platform/ui/places.h) keep in that file the screen rectangle of each visible control
// by window title and by name (its caption without '&', "#ID" for its dialog item id, its object
// name, "window" for the window itself). place() waits for a control to show there; click()
// clicks at its middle. Everything waits by polling with a time limit, never by fixed sleeps.
// The object stops what it started (programs first, then openbox and Xvfb) when it goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped.h"

namespace kn::test {

using namespace std::chrono_literals;

// A program started on the display: its process group is stopped when the object goes.
class x_program {
 public:
  x_program() = default;
  x_program(pid_t pid, std::string log) : pid_(pid), log_(std::move(log)) {}
  ~x_program();
  x_program(x_program&& other) noexcept;
  x_program& operator=(x_program&& other) noexcept;

  bool started() const { return pid_ > 0; }
  // True while the process runs (it has not ended and nobody waited for it).
  bool running();
  // Waits up to limit for the process to end; its exit status (-1 when killed by a signal), or
  // nothing when it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // Sends SIGTERM to its group, then SIGKILL after a moment; waits for it.
  void stop();
  // What it wrote on stdout and stderr so far.
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string log_;
};

struct x_place {
  int x = 0, y = 0, width = 0, height = 0;
  int middle_x() const { return x + width / 2; }
  int middle_y() const { return y + height / 2; }
};

class x_display {
 public:
  // The first of Xvfb, openbox, xdotool, import (ImageMagick) and xprop that is not installed,
  // or "" when all are: a test skips with this name (scripts/deps installs them).
  static std::string missing_program();

  // Starts the server (1280x800, 24 bits) and the window manager; screenshots go to shots_dir.
  explicit x_display(std::string shots_dir);
  ~x_display();
  x_display(const x_display&) = delete;
  x_display& operator=(const x_display&) = delete;

  // True when the server answers and the window manager runs; why not otherwise.
  bool up() const { return up_; }
  const std::string& why() const { return why_; }
  const std::string& name() const { return name_; }  // ":91"

  // Starts a program on the display with $KN_UI_PLACES set (plus env, "NAME=VALUE" each); the
  // places of programs started before are forgotten.
  x_program start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

  // The id of a visible window whose title matches the regular expression (xdotool search
  // --name), waited for up to limit; "" when none showed.
  std::string wait_window(const std::string& title, std::chrono::milliseconds limit = 10s);
  // Waits up to limit until no visible window's title matches; true when so.
  bool wait_no_window(const std::string& title, std::chrono::milliseconds limit = 10s);

  // The place of the named control in the window of that exact title, waited for up to limit.
  std::optional<x_place> place(const std::string& title, const std::string& control,
                               std::chrono::milliseconds limit = 10s);
  // Waits up to limit until the named control is no longer shown in a window of that title.
  bool wait_gone(const std::string& title, const std::string& control,
                 std::chrono::milliseconds limit = 10s);
  // The lines of the places file now (for messages).
  std::string places_text() const;

  // Moves the pointer to the middle of the control and clicks the left button (activating the
  // window first); false when the control did not show within limit.
  bool click(const std::string& title, const std::string& control,
             std::chrono::milliseconds limit = 10s);
  bool click_at(int x, int y, int button = 1);
  bool double_click_at(int x, int y);
  // Raises and focuses a visible window whose title matches the regular expression; false when
  // none showed within limit.
  bool activate(const std::string& title, std::chrono::milliseconds limit = 10s);
  // xdotool key names ("Return", "space", "ctrl+s"), sent to the focused window.
  bool key(const std::string& keys);
  bool type(const std::string& text);

  // The ids of the managed windows from the bottom of the stack to its top, as xdotool writes
  // them (decimal).
  std::vector<std::string> stacking();

  // Writes a PNG of the whole screen to shots_dir/NAME.png; its path, or "" on failure.
  std::string shot(const std::string& name);

  // Writes a PNG of the visible window whose title matches the regular expression (its inside,
  // without the frame); its path, or "" when there is none.
  std::string shot_window(const std::string& name, const std::string& title);

  // Stops the X server at once, as a display that goes away does; the window manager and the
  // programs on the display lose their connection.
  void stop_server();

  // Runs an xdotool command line on this display; its output.
  std::string xdotool(const std::string& arguments, int* status = nullptr);

 private:
  std::string shots_dir_;
  scoped_temp_dir dir_;
  std::string name_;
  std::string places_;
  x_program server_;
  x_program manager_;
  bool up_ = false;
  std::string why_;
};

}  // namespace kn::test
