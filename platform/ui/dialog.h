// Dialogs from template tables: items placed in dialog units, which are turned into pixels from
// the dialog font's metrics as the platform does (a horizontal unit is a quarter of the font's
// average character width, a vertical unit an eighth of its height).
#pragma once

#include <QFont>
#include <QRect>
#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace kn::ui {
enum class item_kind {
  push_button,
  default_push_button,
  auto_radio_button,
  auto_check_box,
  static_text,
  group_box,
  list_box,
  combo_box,
  edit,
  scroll_bar,
  progress_bar,
  // A place for a control created by class (the text is its class identifier or ProgID); the
  // owner hosts it with a control_site.
  control,
};

// One item: its id, kind, initial text (UTF-8), rectangle in dialog units and style. WS_CHILD
// is implied; items are shown with the dialog unless created with hidden = true, the counterpart
// of leaving WS_VISIBLE out.
struct dialog_item {
  int id;
  item_kind kind;
  std::string text;
  int x, y, cx, cy;
  DWORD style = 0;
  bool hidden = false;
};

struct dialog_template {
  int cx, cy;  // dialog units
  std::string caption;
  std::string font = "MS Sans Serif";
  int point_size = 8;
  // A child dialog (the face of a control) has no frame and lives inside its parent.
  bool child = false;
  std::vector<dialog_item> items;
};

// Dialog base units of a font: the average width of the letters A-Z a-z (rounded) and the
// font's height, in pixels.
struct dialog_units {
  int base_x;
  int base_y;
  int to_x(int du) const noexcept;
  int to_y(int du) const noexcept;
  QRect to_pixels(int x, int y, int cx, int cy) const noexcept;
};
dialog_units units_of(const QFont& font);
// The dialog font a template asks for (a font of that name or, as fontconfig finds it, the
// nearest one).
QFont dialog_font(const dialog_template& t);

// Creates the dialog's window (a QDialog, or a plain child QWidget when t.child) of the
// template's size in pixels, with every item created, placed and given its id; nothing is shown.
// A dialog keeps that size (a person cannot resize it; the owner may with setFixedSize); a
// child dialog is resized by its host. The application is created first if needed.
QWidget* create_dialog(const dialog_template& t, QWidget* parent = nullptr);
}  // namespace kn::ui
