/*
 * Keeps a widget's platform style and dialog item id as Qt dynamic properties and maps the
 * platform's text calls onto each widget class's own text. set_window_style and set_dialog_item_id
 * store the values that window_style, dialog_item_id and find_item read back. window_text and
 * set_window_text test the same widget classes in the same order, falling back to the window
 * title.
 */
#include "platform/ui/window.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QVariant>

namespace kn::ui {
namespace {
constexpr const char* style_property = "kn_style";
constexpr const char* id_property = "kn_dialog_item_id";

QString from_utf8(std::string_view s) {
  // The explicit length lets a view that is not null-terminated convert correctly.
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
}  // namespace

DWORD window_style(QWidget* w) {
  if (!w) return 0;
  // An unset property reads as 0.
  DWORD style = w->property(style_property).toUInt();
  if (w->parentWidget()) style |= WS_CHILD;
  // A child counts as visible when it would show with its parent, even while that parent is
  // hidden.
  bool shown = w->parentWidget() ? w->isVisibleTo(w->parentWidget()) : w->isVisible();
  style = shown ? style | WS_VISIBLE : style & ~WS_VISIBLE;
  // For example, a shown, enabled child stored with WS_TABSTOP (0x00010000) reads 0x50010000 once
  // WS_CHILD and WS_VISIBLE are added.
  style = w->isEnabled() ? style & ~WS_DISABLED : style | WS_DISABLED;
  return style;
}

void set_window_style(QWidget* w, DWORD style) {
  w->setProperty(style_property, QVariant::fromValue<uint>(style));
}

int dialog_item_id(QWidget* w) {
  if (!w) return -1;
  QVariant id = w->property(id_property);
  // An invalid property means no id was ever set.
  return id.isValid() ? id.toInt() : -1;
}

void set_dialog_item_id(QWidget* w, int id) {
  w->setProperty(id_property, id);
}

QWidget* find_item(QWidget* dialog, int id) {
  if (!dialog) return nullptr;
  // findChildren searches every depth; with duplicate ids, the first child it lists wins.
  for (QWidget* child : dialog->findChildren<QWidget*>()) {
    if (dialog_item_id(child) == id) return child;
  }
  return nullptr;
}

std::string window_text(QWidget* w) {
  QString text;
  if (auto* b = qobject_cast<QAbstractButton*>(w))
    text = b->text();
  else if (auto* l = qobject_cast<QLabel*>(w))
    text = l->text();
  else if (auto* e = qobject_cast<QLineEdit*>(w))
    text = e->text();
  else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
    text = p->toPlainText();
  else if (auto* c = qobject_cast<QComboBox*>(w))
    text = c->currentText();
  else if (auto* g = qobject_cast<QGroupBox*>(w))
    text = g->title();
  else if (w)
    text = w->windowTitle();
  // toStdString encodes UTF-8; a null widget gives an empty string.
  return text.toStdString();
}

// A null widget matches no branch and is left alone; for a combo box the edit text is set, not a
// selection.
void set_window_text(QWidget* w, std::string_view s) {
  QString text = from_utf8(s);
  if (auto* b = qobject_cast<QAbstractButton*>(w))
    b->setText(text);
  else if (auto* l = qobject_cast<QLabel*>(w))
    l->setText(text);
  else if (auto* e = qobject_cast<QLineEdit*>(w))
    e->setText(text);
  else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
    p->setPlainText(text);
  else if (auto* c = qobject_cast<QComboBox*>(w))
    c->setEditText(text);
  else if (auto* g = qobject_cast<QGroupBox*>(w))
    g->setTitle(text);
  else if (w)
    w->setWindowTitle(text);
}

bool save_png(QWidget* w, const std::string& path) {
  if (!w) return false;
  // grab renders the widget even when it is not shown; the result is false when the image cannot
  // be saved to path.
  return w->grab().save(QString::fromStdString(path), "PNG");
}
}  // namespace kn::ui
