// How the controls report failures: automation errors raised and reported with error
// information, failures of library calls described with their place in the source, and every
// user-interface handler's one pattern of catching and showing errors in message boxes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Controls/common/WindowClass.h"
#include "platform/automation/hresult_error.h"
#include "platform/com/error.h"
#include "platform/ui/message_box.h"

namespace kn::controls {
// The text an automation error is shown with: its description when not empty; else the
// system's message for hr without its trailing line break; else, for hr in 0x80040000 to
// 0x8004FFFF, "IDispatch error #n" with n = (hr - 0x80040200) mod 65536 when n is not 0; else
// "Unknown error 0x%0lX".
std::string ComErrorText(HRESULT hr, std::string_view description);

// Shows an automation error in a message box owned by owner, with caption (or "Error" when
// empty) and the error icon. A described error shows its own description; one that passes on
// another object's failure shows the thread's error information, which it takes.
void ShowComError(HWND owner, const kn::hresult_error& error, std::string_view caption = {});

// Installs error information with text as description and throws an automation error E_FAIL
// carrying it.
[[noreturn]] void RaiseDescribed(std::string_view text);

// Installs error information (text, iid, the class's ProgID as source) and returns hr, or
// DISP_E_EXCEPTION when hr is 0.
HRESULT ReportError(std::string_view progid, std::string_view text, const IID& iid, HRESULT hr);

// message + "in File: " + source + ", Line: " + line, as they stand (no blank before "in").
std::string DescribeFailure(std::string_view message, std::string_view source, int line);

inline constexpr std::string_view internal_error_caption = "Internal Error: ";
inline constexpr std::string_view unknown_error_text = "Unknown Error";

// The handler pattern: runs body; a WindowClassError is shown with its text under "Internal
// Error: ", an automation error by ShowComError with caption, anything else as "Unknown Error"
// with caption; every box is owned by owner. True when body ran to its end.
template <class F>
bool handle_event(HWND owner, std::string_view caption, F&& body) noexcept {
  try {
    try {
      body();
      return true;
    } catch (const WindowClassError& e) {
      kn::ui::message_box(owner, e.text(), internal_error_caption, MB_OK);
    } catch (const kn::hresult_error& e) {
      ShowComError(owner, e, caption);
    } catch (...) {
      kn::ui::message_box(owner, unknown_error_text, caption, MB_OK);
    }
  } catch (...) {
    // Showing the box failed (out of memory): nothing more can be told.
  }
  return false;
}

// The translator of a control's interface member boundary (kn::guard's second argument): a
// WindowClassError is reported as its text with E_FAIL.
std::optional<HRESULT> window_errors(const kn::error_source& src) noexcept;
}  // namespace kn::controls
