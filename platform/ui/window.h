// Window handles over Qt widgets, the platform's window geometry and style values, and the few
// window calls that every kind of window answers (its text, its dialog item id).
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>
#include <string_view>

#include "platform/automation/types.h"

namespace kn::ui {
// Names a widget without owning it. A handle whose widget is gone reads as null, so a call
// through it fails as a call on a destroyed window does, instead of touching freed memory.
class window_handle {
 public:
  window_handle() = default;
  window_handle(QWidget* w) : w_(w) {}  // NOLINT: a widget is its own handle
  QWidget* get() const noexcept { return w_.data(); }
  QWidget* operator->() const noexcept { return w_.data(); }
  explicit operator bool() const noexcept { return !w_.isNull(); }
  friend bool operator==(const window_handle& a, const window_handle& b) {
    return a.get() == b.get();
  }

 private:
  QPointer<QWidget> w_;
};
}  // namespace kn::ui

using HWND = kn::ui::window_handle;

struct POINT {
  LONG x;
  LONG y;
};
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
  friend bool operator==(const RECT&, const RECT&) = default;
};

// Scroll bar information; fMask says which fields a call reads or fills.
struct SCROLLINFO {
  UINT cbSize;
  UINT fMask;
  int nMin;
  int nMax;
  UINT nPage;
  int nPos;
  int nTrackPos;
};
inline constexpr UINT SIF_RANGE = 0x1;
inline constexpr UINT SIF_PAGE = 0x2;
inline constexpr UINT SIF_POS = 0x4;
inline constexpr UINT SIF_TRACKPOS = 0x10;
inline constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

// Window styles (the platform's values). A window made from a dialog template keeps the style it
// was given; WS_VISIBLE and WS_DISABLED are read from the widget's live state.
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
// List boxes.
inline constexpr DWORD LBS_NOTIFY = 0x0001;
inline constexpr DWORD LBS_SORT = 0x0002;
inline constexpr DWORD LBS_MULTIPLESEL = 0x0008;
inline constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
inline constexpr DWORD LBS_EXTENDEDSEL = 0x0800;
inline constexpr DWORD LBS_DISABLENOSCROLL = 0x1000;
inline constexpr DWORD LBS_NOSEL = 0x4000;
// Combo boxes.
inline constexpr DWORD CBS_DROPDOWN = 0x0002;
inline constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
inline constexpr DWORD CBS_SORT = 0x0100;
// Edits.
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_AUTOVSCROLL = 0x0040;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr DWORD ES_WANTRETURN = 0x1000;
inline constexpr DWORD ES_NUMBER = 0x2000;
// Scroll bars and static texts.
inline constexpr DWORD SBS_VERT = 0x0001;
inline constexpr DWORD SS_CENTER = 0x0001;
inline constexpr DWORD SS_RIGHT = 0x0002;

inline constexpr int GWL_STYLE = -16;

namespace kn::ui {
// The style of a window: the one it was made with, with WS_VISIBLE (shown, or to be shown with
// its parent) and WS_DISABLED from its live state. 0 for a null handle.
DWORD window_style(QWidget* w);
// Records the style a window is made with (done by the dialog builder).
void set_window_style(QWidget* w, DWORD style);

// The dialog item id of a window, or -1.
int dialog_item_id(QWidget* w);
void set_dialog_item_id(QWidget* w, int id);
// The child (at any depth) with that dialog item id, or null.
QWidget* find_item(QWidget* dialog, int id);

// The window's text as the platform gives it: a button's or static's caption, an edit's content,
// a combo box's edit text, or else the window title. UTF-8 (this build's single-byte code page).
std::string window_text(QWidget* w);
void set_window_text(QWidget* w, std::string_view text);

// Writes an image of the widget as it would be shown (it need not be visible) to a PNG file;
// false when the file cannot be written.
bool save_png(QWidget* w, const std::string& path);
}  // namespace kn::ui
