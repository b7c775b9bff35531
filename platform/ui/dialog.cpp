#include "platform/ui/dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>

#include "platform/ui/application.h"

namespace kn::ui {
namespace {
QString qtext(const std::string& s) {
  return QString::fromStdString(s);
}

QListWidget* make_list(const dialog_item& item, QWidget* parent) {
  auto* list = new QListWidget(parent);
  if (item.style & LBS_NOSEL)
    list->setSelectionMode(QAbstractItemView::NoSelection);
  else if (item.style & LBS_MULTIPLESEL)
    list->setSelectionMode(QAbstractItemView::MultiSelection);
  else if (item.style & LBS_EXTENDEDSEL)
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  else
    list->setSelectionMode(QAbstractItemView::SingleSelection);
  // A list scrolls by whole entries, as the platform's does, so that its top index is one entry.
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  list->setUniformItemSizes(true);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  if (!(item.style & WS_VSCROLL))
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  else if (item.style & LBS_DISABLENOSCROLL)
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  if (!(item.style & WS_BORDER)) list->setFrameShape(QFrame::NoFrame);
  return list;
}

// A scroll bar whose arrow keys go the way they point: Left and Up a line back, Right and Down a
// line on, as the platform's scroll bars take them (Qt's horizontal bars run them the other way
// round). Page Up and Page Down, Home and End are Qt's own.
class dialog_scroll_bar final : public QScrollBar {
 public:
  using QScrollBar::QScrollBar;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    bool back = false;
    switch (event->key()) {
      case Qt::Key_Left:
        back = !isRightToLeft() || orientation() == Qt::Vertical;
        break;
      case Qt::Key_Right:
        back = isRightToLeft() && orientation() == Qt::Horizontal;
        break;
      case Qt::Key_Up:
        back = true;
        break;
      case Qt::Key_Down:
        break;
      default:
        return QScrollBar::keyPressEvent(event);
    }
    triggerAction(back ? SliderSingleStepSub : SliderSingleStepAdd);
    event->accept();
  }
};

QWidget* make_edit(const dialog_item& item, QWidget* parent) {
  if (item.style & ES_MULTILINE) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setPlainText(qtext(item.text));
    if (item.style & ES_AUTOHSCROLL) edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setReadOnly(item.style & ES_READONLY);
    edit->document()->setDocumentMargin(1);
    if (!(item.style & WS_BORDER)) edit->setFrameShape(QFrame::NoFrame);
    return edit;
  }
  auto* edit = new QLineEdit(qtext(item.text), parent);
  edit->setReadOnly(item.style & ES_READONLY);
  // A number edit takes digits only, typed or pasted: a paste with anything else is refused.
  if (item.style & ES_NUMBER)
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  edit->setFrame(item.style & WS_BORDER);
  return edit;
}

QWidget* make_item(const dialog_item& item, QWidget* parent) {
  switch (item.kind) {
    case item_kind::push_button:
      return new QPushButton(qtext(item.text), parent);
    case item_kind::default_push_button: {
      auto* b = new QPushButton(qtext(item.text), parent);
      b->setDefault(true);
      return b;
    }
    case item_kind::auto_radio_button:
      return new QRadioButton(qtext(item.text), parent);
    case item_kind::auto_check_box:
      return new QCheckBox(qtext(item.text), parent);
    case item_kind::static_text: {
      auto* l = new QLabel(qtext(item.text), parent);
      l->setAlignment((item.style & SS_RIGHT)    ? Qt::AlignRight | Qt::AlignTop
                      : (item.style & SS_CENTER) ? Qt::AlignHCenter | Qt::AlignTop
                                                 : Qt::AlignLeft | Qt::AlignTop);
      return l;
    }
    case item_kind::group_box:
      return new QGroupBox(qtext(item.text), parent);
    case item_kind::list_box:
      return make_list(item, parent);
    case item_kind::combo_box: {
      auto* c = new QComboBox(parent);
      c->setEditable((item.style & CBS_DROPDOWNLIST) == CBS_DROPDOWN);
      return c;
    }
    case item_kind::edit:
      return make_edit(item, parent);
    case item_kind::scroll_bar:
      return new dialog_scroll_bar(item.style & SBS_VERT ? Qt::Vertical : Qt::Horizontal, parent);
    case item_kind::progress_bar: {
      auto* p = new QProgressBar(parent);
      p->setTextVisible(false);
      return p;
    }
    case item_kind::control:
      break;
  }
  auto* place = new QWidget(parent);
  place->setObjectName(qtext(item.text));
  return place;
}
}  // namespace

int dialog_units::to_x(int du) const noexcept {
  return static_cast<int>((static_cast<long long>(du) * base_x) / 4);
}
int dialog_units::to_y(int du) const noexcept {
  return static_cast<int>((static_cast<long long>(du) * base_y) / 8);
}
QRect dialog_units::to_pixels(int x, int y, int cx, int cy) const noexcept {
  return QRect(to_x(x), to_y(y), to_x(cx), to_y(cy));
}

dialog_units units_of(const QFont& font) {
  QFontMetrics m(font);
  int width =
      m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return {(width / 26 + 1) / 2, m.height()};
}

QFont dialog_font(const dialog_template& t) {
  QFont font(qtext(t.font));
  font.setPointSize(t.point_size);
  return font;
}

QWidget* create_dialog(const dialog_template& t, QWidget* parent) {
  ensure_application();
  QWidget* dialog = t.child ? new QWidget(parent) : new QDialog(parent);
  QFont font = dialog_font(t);
  dialog->setFont(font);
  if (!t.caption.empty()) dialog->setWindowTitle(qtext(t.caption));
  dialog_units u = units_of(font);
  // A dialog's items stand where the template puts them: a dialog keeps its size, so that none
  // is ever cut off or left in an empty corner. A child dialog is sized by its host.
  if (t.child)
    dialog->resize(u.to_x(t.cx), u.to_y(t.cy));
  else
    dialog->setFixedSize(u.to_x(t.cx), u.to_y(t.cy));
  for (const dialog_item& item : t.items) {
    QWidget* w = make_item(item, dialog);
    set_dialog_item_id(w, item.id);
    set_window_style(w, item.style | WS_CHILD);
    QRect r = u.to_pixels(item.x, item.y, item.cx, item.cy);
    // A combo box's template height includes its dropped list; the closed box keeps its own.
    if (item.kind == item_kind::combo_box) r.setHeight(w->sizeHint().height());
    w->setGeometry(r);
    w->setEnabled(!(item.style & WS_DISABLED));
    w->setFocusPolicy(item.style & WS_TABSTOP ? Qt::StrongFocus : w->focusPolicy());
    if (item.hidden) w->hide();
  }
  return dialog;
}
}  // namespace kn::ui
