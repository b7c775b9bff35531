// Message boxes: the one function every component shows its boxes through, and how a box is
// answered when no person can.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/window.h"

// Buttons and icons of a box (the platform's values) and the answers.
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

namespace kn::ui {
// One box as shown: who owns it, its texts (UTF-8) and its buttons and icon.
struct message_box_request {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type = MB_OK;  // buttons | icon
};

// Shows a modal box owned by owner and returns the button pressed (IDOK, IDCANCEL, IDYES, IDNO).
// In order of precedence:
// - a responder installed by set_message_box_responder answers it;
// - when no person can answer (headless(), or $KN_UI_LOG set), the line
//   `message box "CAPTION": TEXT` goes to stderr and the box takes the next answer of
//   $KN_UI_ANSWERS (comma-separated words ok, cancel, yes, no, used in order over the process's
//   boxes); an answer that is none of the box's buttons, or no answer left, gives its default
//   button (the first: OK or Yes);
// - else a QMessageBox is shown.
int message_box(HWND owner, std::string_view text, std::string_view caption, UINT type);

// The default button of a box type.
int default_answer(UINT type);

// Installs the function that answers every box (an empty one restores the normal behaviour);
// returns the one installed before.
using message_box_responder = std::function<int(const message_box_request&)>;
message_box_responder set_message_box_responder(message_box_responder responder);
}  // namespace kn::ui
