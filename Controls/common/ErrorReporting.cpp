/*
 * Turns automation failures into text the user sees or into installed error information.
 * ComErrorText picks the message and ShowComError puts it in a box. RaiseDescribed and ReportError
 * install error information through kn::report_error. window_errors maps a window wrapper failure
 * caught at an interface boundary to an HRESULT.
 */
#include "Controls/common/ErrorReporting.h"

#include <cstdio>

#include "platform/com/persist.h"

namespace kn::controls {
std::string ComErrorText(HRESULT hr, std::string_view description) {
  if (!description.empty()) return std::string(description);
  std::string text = kn::hresult_message(hr);
  if (!text.empty()) {
    // Strips one trailing CRLF or LF; a lone trailing CR is kept.
    if (text.back() == '\n') {
      text.pop_back();
      if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    return text;
  }
  auto code = static_cast<std::uint32_t>(hr);
  char buffer[48];
  if (code >= 0x80040000u && code <= 0x8004FFFFu) {
    // Example: 0x80040201 gives n = 1 and "IDispatch error #1", while 0x80040200 gives n = 0 and
    // falls through to the unknown-error text.
    auto n = static_cast<std::uint16_t>(code - 0x80040200u);
    if (n != 0) {
      std::snprintf(buffer, sizeof buffer, "IDispatch error #%d", static_cast<int>(n));
      return buffer;
    }
  }
  std::snprintf(buffer, sizeof buffer, "Unknown error 0x%0lX", static_cast<unsigned long>(code));
  return buffer;
}

void ShowComError(HWND owner, const kn::hresult_error& error, std::string_view caption) {
  std::string description = error.description();
  if (!error.described() && !error.is_bare())
    description = kn::take_error_info(error.code()).description;
  kn::ui::message_box(owner, ComErrorText(error.code(), description),
                      caption.empty() ? std::string_view("Error") : caption, MB_OK | MB_ICONERROR);
}

void RaiseDescribed(std::string_view text) {
  kn::report_error({}, text, E_FAIL);
  throw kn::hresult_error(E_FAIL, std::string(text));
}

HRESULT ReportError(std::string_view progid, std::string_view text, const IID& iid, HRESULT hr) {
  return kn::report_error({progid, iid}, text, hr == 0 ? DISP_E_EXCEPTION : hr);
}

std::string DescribeFailure(std::string_view message, std::string_view source, int line) {
  return kn::describe_failure(message, source, line);
}

std::optional<HRESULT> window_errors(const kn::error_source& src) noexcept {
  try {
    // Rethrows the exception being handled, so this must only be called from inside a catch block;
    // with none active, std::terminate is called.
    throw;
  } catch (const WindowClassError& e) {
    return kn::report_error(src, e.text(), E_FAIL);
  } catch (...) {
    return std::nullopt;
  }
}
}  // namespace kn::controls
