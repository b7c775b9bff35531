// Thin wrappers around a window handle for the dialogs of both control libraries. Each operation
// makes one window call; when the call fails (the window is gone or is not of the wrapper's
// kind, or the call itself reports failure) it throws WindowClassError with the text
// "<class>::<operation> Failed". Texts are UTF-8, the single-byte code page of this build.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/types.h"
#include "platform/ui/window.h"

class QListWidget;
class QComboBox;
class QScrollBar;

namespace kn::controls {
// A failed window call. Thrown by value, caught by reference.
class WindowClassError : public std::exception {
 public:
  explicit WindowClassError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// Item data of list and combo box entries: a pointer-sized value.
using ITEMDATA = std::intptr_t;

// One window handle, not owned: the wrapper never destroys the window.
class WindowClass {
 public:
  WindowClass() = default;
  explicit WindowClass(HWND window) : m_hWnd(window) {}
  // Wrappers are created empty and given the handle of a dialog item later.
  void Attach(HWND window) { m_hWnd = window; }
  HWND Handle() const noexcept { return m_hWnd; }

  void SetWindowText(const OLECHAR* text);  // null sets the empty text
  void SetWindowText(std::string_view text);
  // A new BSTR with the text (empty, not null, for an empty text) into *text, whose previous
  // value is not freed.
  void GetWindowText(BSTR* text) const;
  // The client area: (0, 0) to its width and height. For a window with scroll bars the client
  // area is the part inside the frame and bars.
  void GetClientRect(RECT& rect) const;
  // Maps the rectangle's two corners from this window's client coordinates to target's (a null
  // target: the screen).
  void MapWindowPoints(HWND target, RECT& rect) const;
  // Moves the window to rect (in its parent's client coordinates), sized right - left by
  // bottom - top.
  void MoveWindow(const RECT& rect, bool repaint = true);
  // The window's rectangle in screen coordinates.
  void GetWindowRect(RECT& rect) const;
  void BringWindowToTop();
  // A window value; only GWL_STYLE is kept (see kn::ui::window_style). A value of 0 is a failure.
  LONG GetWindowLong(int index) const;

 protected:
  // The handle's widget; throws WindowClassError(text) when the window is gone.
  QWidget* window_or_throw(const char* text) const;

  HWND m_hWnd;
};

class CComboBox : public WindowClass {
 public:
  using WindowClass::WindowClass;
  int GetCount() const;
  int GetLBTextLen(int index) const;
  void GetLBText(int index, std::string& text) const;
  // Appends the entry (at its place, case-insensitively, in a sorted combo box) with item data 0;
  // returns its index.
  int AddString(std::string_view text);
  // Inserts at index (-1: at the end) with item data 0; returns the index.
  int InsertString(int index, std::string_view text);
  // Returns the number of entries left.
  int DeleteString(int index);
  void SetItemData(int index, ITEMDATA value);
  // -1 clears the selection.
  void SetCurrentSelection(int index);

 private:
  QComboBox* combo(const char* text) const;
};

class CScrollBar : public WindowClass {
 public:
  using WindowClass::WindowClass;
  // Fills the fields of info that info.fMask names (SIF_RANGE, SIF_PAGE, SIF_POS, SIF_TRACKPOS).
  void GetScrollInfo(SCROLLINFO& info) const;
};

class CListBox : public WindowClass {
 public:
  using WindowClass::WindowClass;
  // Appends the entry (at its place, case-insensitively, in a sorted list) with item data 0;
  // returns its index.
  int AddString(std::string_view text);
  // Inserts at index (-1: at the end) with item data 0; returns the index.
  int InsertString(int index, std::string_view text);
  // Returns the number of entries left.
  int DeleteString(int index);
  int GetCount() const;
  int GetTextLength(int index) const;
  void GetText(int index, std::string& text) const;
  ITEMDATA GetItemData(int index) const;
  void SetItemData(int index, ITEMDATA value);
  // The current entry (in a multiple-selection list, the one with the focus rectangle).
  int GetCurrentSelection() const;
  // Makes an entry current and, in a single-selection list, selected; -1 clears.
  void SetCurrentSelection(int index);
  // Selected entries of a multiple-selection list (a single-selection list fails).
  int GetSelectedCount() const;
  // Indices of the selected entries, ascending.
  void GetSelectedItems(std::vector<int>& indices) const;
  // An entry's rectangle in the list's client coordinates.
  void GetItemRect(int index, RECT& rect) const;
  // Scrolls so that the entry is the first visible one.
  void SetTopIndex(int index);
  // The first visible entry (0 for an empty list).
  int GetTopIndex() const;
  // The first entry from start + 1 on (wrapping; -1: from the first) whose text equals text
  // case-insensitively, or -1 when there is none (not a failure).
  int FindStringExact(int start, std::string_view text) const;
  // Removes every entry. Item data the caller owns must be freed first.
  void ResetContent();

 private:
  QListWidget* list(const char* text) const;
};

class CEdit : public WindowClass {
 public:
  using WindowClass::WindowClass;
  // The text of line `line` (0 first); a line past the last is empty.
  void GetLine(int line, std::string& text) const;
  int GetLineCount() const;
  // Selects characters start to end (end -1: to the end of the text).
  void SetSel(int start, int end);
};
}  // namespace kn::controls
