// The grid view's window: template 106, the move buttons, the To Cell list scrolled with the
// From list, the in-place cell editor and the layout on resize. The lists show the view's state;
// every handler changes the state and shows it again.
#include <QEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>

#include "Controls/KNTransferTypeProject/KNGridTransferView.h"
#include "Controls/KNTransferTypeProject/KNRawDataEventSink.h"
#include "Controls/KNTransferTypeProject/dialog_ids.h"
#include "Controls/common/WindowClass.h"
#include "platform/automation/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"

namespace kn::transfer {
namespace {
// The layout of the view's window in dialog units. Each item pairs a control id with its kind,
// caption, position, size and style. The editor entry ends with an extra true flag.
const kn::ui::dialog_template& view_template() {
  using kn::ui::item_kind;
  constexpr DWORD list = LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_BORDER | WS_TABSTOP;
  // Being a function-local static, the template is built once, on first use, and the same copy is
  // used for every window.
  static const kn::ui::dialog_template t{
      .cx = 270,
      .cy = 151,
      .child = true,
      .items = {
          {IDC_CURRENT_SHEET, item_kind::auto_radio_button,
           "Use Currently Active Worksheet(Sheet1)", 5, 9, 181, 10},
          {IDC_NEW_SHEET, item_kind::auto_radio_button, "Create new Worksheet", 5, 24, 89, 10},
          {IDC_HANDLE_HEADER, item_kind::static_text, "Handle Header", 5, 41, 49, 8},
          {IDC_FROM, item_kind::static_text, "From", 133, 41, 16, 8},
          {IDC_TO_CELL, item_kind::static_text, "To Cell", 219, 41, 23, 8},
          {IDC_AVAILABLE, item_kind::list_box, "", 5, 61, 88, 86,
           list | LBS_SORT | LBS_MULTIPLESEL | WS_VSCROLL},
          {IDC_CHOOSE, item_kind::push_button, ">", 100, 61, 30, 14, WS_DISABLED},
          {IDC_UNCHOOSE, item_kind::push_button, "<", 99, 79, 30, 14, WS_DISABLED},
          {IDC_CHOOSE_ALL, item_kind::push_button, ">>", 99, 106, 30, 14, WS_DISABLED},
          {IDC_UNCHOOSE_ALL, item_kind::push_button, "<<", 100, 130, 30, 14, WS_DISABLED},
          {IDC_CHOSEN, item_kind::list_box, "", 133, 60, 88, 86, list | LBS_SORT | LBS_MULTIPLESEL},
          {IDC_CELLS, item_kind::list_box, "", 219, 60, 47, 86,
           list | LBS_NOSEL | LBS_DISABLENOSCROLL | WS_VSCROLL},
          {IDC_CELL_EDITOR, item_kind::edit, "", 176, 2, 83, 12,
           ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL | ES_WANTRETURN | WS_BORDER | WS_TABSTOP,
           true},
      }};
  return t;
}

// Copies UTF-16 code units as they are, with no conversion. The length comes from the view, so the
// text needs no terminator.
QString qtext(std::u16string_view s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// Refills a list in one step: the list takes its entries as one batch, not one by one.
template <class Range, class Text>
void fill(QListWidget* list, const Range& entries, Text text) {
  QStringList items;
  items.reserve(static_cast<qsizetype>(entries.size()));
  for (const auto& e : entries) items.append(qtext(text(e)));
  // Redraws are turned off while the list is cleared and refilled, then turned back on.
  list->setUpdatesEnabled(false);
  list->clear();
  list->addItems(items);
  list->setUpdatesEnabled(true);
}
}  // namespace

// The window's items, and the filter through which the view sees its editor's keys and focus
// and its own resizes.
struct CKNGridTransferView::face : QObject {
  explicit face(CKNGridTransferView& v) : view(v) {}

  // Enter and Escape in the editor are used here and go no further. Every other event is passed
  // on, because the function returns false.
  bool eventFilter(QObject* watched, QEvent* event) override {
    try {
      if (watched == editor && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
          view.on_enter();
          return true;
        }
        // Escape ends the edit without its change, and goes no further: the dialog around the
        // view stays, and so does every choice in it.
        if (key->key() == Qt::Key_Escape) {
          cancel_edit();
          return true;
        }
      } else if (watched == editor && event->type() == QEvent::FocusOut) {
        // Leaving the editor commits the edit the same way Enter does. If the cell is refused,
        // end_edit shows a box and keeps the editor open.
        view.end_edit();
      } else if (watched == view.window_ && event->type() == QEvent::Resize) {
        // The window is laid out again whenever the host resizes it.
        view.layout();
      }
    } catch (...) {
      // A handler's failure ends its work; the window stays as it is.
    }
    return false;
  }

  void cancel_edit() {
    // This does nothing when no edit is open. The state keeps the cell it had before the edit.
    if (!editor->isVisible() || edited < 0) return;
    const int entry = edited;
    edited = -1;  // the loss of focus that hiding brings ends nothing
    editor->hide();
    cells->setCurrentRow(entry);
    cells->setFocus();
  }

  CKNGridTransferView& view;
  QRadioButton* current_sheet = nullptr;
  QRadioButton* new_sheet = nullptr;
  QWidget* header = nullptr;
  QWidget* from = nullptr;
  QWidget* to_cell = nullptr;
  QListWidget* available = nullptr;
  QListWidget* chosen = nullptr;
  QListWidget* cells = nullptr;
  // The order here matches the cases in on_move: 0 choose, 1 choose all, 2 unchoose, 3 unchoose
  // all.
  QPushButton* buttons[4] = {};  // >, >>, <, <<
  QPlainTextEdit* editor = nullptr;
  // The row in the To Cell list being edited; -1 means no edit is open.
  int edited = -1;
  // Set while the refused-cell box is up: the box takes the focus from the editor, and that loss
  // of focus must not end the edit a second time.
  bool editing_guard = false;
  // Stops the two linked scroll bars from setting each other back and forth without end.
  bool scrolling = false;
};

CKNGridTransferView::CKNGridTransferView() = default;

CKNGridTransferView::~CKNGridTransferView() {
  close_window();
}

HWND CKNGridTransferView::owner() const {
  // Without a window there is no owner, so message boxes open without a parent.
  return face_ && window_ ? HWND(window_.data()) : HWND();
}

HRESULT CKNGridTransferView::CreateInPlaceWindow(QWidget* parent, QWidget** window) noexcept {
  if (!window) return E_POINTER;
  *window = nullptr;
  if (!parent) return E_POINTER;
  return kn::guard(src(), [&] {
    // A window that already exists is moved to the new parent and shown again, not rebuilt. All
    // choices and any open edit are kept.
    if (face_ && window_) {
      window_->setParent(parent);
      window_->move(0, 0);
      window_->show();
      *window = window_;
      return S_OK;
    }
    // A face left without a window is cleared before a new one is made.
    close_window();
    auto f = std::make_unique<face>(*this);
    QWidget* root = kn::ui::create_dialog(view_template(), parent);
    const auto item = [&](int id) { return kn::ui::find_item(root, id); };
    f->current_sheet = qobject_cast<QRadioButton*>(item(IDC_CURRENT_SHEET));
    f->new_sheet = qobject_cast<QRadioButton*>(item(IDC_NEW_SHEET));
    f->header = item(IDC_HANDLE_HEADER);
    f->from = item(IDC_FROM);
    f->to_cell = item(IDC_TO_CELL);
    f->available = qobject_cast<QListWidget*>(item(IDC_AVAILABLE));
    f->chosen = qobject_cast<QListWidget*>(item(IDC_CHOSEN));
    f->cells = qobject_cast<QListWidget*>(item(IDC_CELLS));
    f->editor = qobject_cast<QPlainTextEdit*>(item(IDC_CELL_EDITOR));
    const int ids[4] = {IDC_CHOOSE, IDC_CHOOSE_ALL, IDC_UNCHOOSE, IDC_UNCHOOSE_ALL};
    for (int i = 0; i < 4; ++i) f->buttons[i] = qobject_cast<QPushButton*>(item(ids[i]));
    // A raw pointer is kept because f is moved into face_ on the next line.
    face* raw = f.get();
    face_ = std::move(f);
    window_ = root;
    paint_background();  // a colour the host gave before there was a window

    // The buttons and the lambdas are all connected through root, so these connections end when
    // the window is deleted.
    for (int i = 0; i < 4; ++i)
      QObject::connect(raw->buttons[i], &QPushButton::clicked, root, [this, i] { on_move(i); });
    // Checked by a click or by the arrow keys alike.
    QObject::connect(raw->new_sheet, &QRadioButton::toggled, root, [this] { on_sheet_choice(); });
    QObject::connect(raw->cells, &QListWidget::clicked, root, [this](const QModelIndex& index) {
      try {
        // While an edit is open, clicking another row first commits it. A refused cell cancels the
        // click and keeps the editor where it is.
        if (face_->editor->isVisible() && !end_edit()) return;
        begin_edit(index.row());
      } catch (...) {
      }
    });
    // The From list has no scroll bar of its own: it follows the To Cell list, and the To Cell
    // list follows it when the wheel turns over it, so the two read as one table.
    const auto follow = [this](QListWidget* leader, QListWidget* follower) {
      QObject::connect(leader->verticalScrollBar(), &QScrollBar::valueChanged, window_,
                       [this, follower](int value) {
                         // When the follower's bar is set, its own valueChanged signal comes back
                         // here and is ignored because of this flag.
                         if (face_->scrolling) return;
                         face_->scrolling = true;
                         follower->verticalScrollBar()->setValue(value);
                         face_->scrolling = false;
                       });
    };
    follow(raw->cells, raw->chosen);
    follow(raw->chosen, raw->cells);
    raw->editor->installEventFilter(raw);
    // The filter on root is what passes resize events to layout.
    root->installEventFilter(raw);

    show_captions();
    show_state();
    root->move(0, 0);
    root->show();
    // Layout runs after show, when the window has its real size.
    layout();
    *window = root;
    return S_OK;
  });
}

void CKNGridTransferView::close_window() noexcept {
  if (!face_) return;
  // Deleting the root also deletes every item in it, so the face's pointers to those items are
  // dropped at the same time.
  delete window_.data();
  face_.reset();
}

void CKNGridTransferView::show_captions() {
  if (!face_ || !window_) return;
  face_->current_sheet->setText(qtext(sheet_caption_));
  kn::ui::set_window_text(face_->header, kn::to_utf8(header_));
}

void CKNGridTransferView::show_state() {
  if (!face_ || !window_) return;
  face& f = *face_;
  fill(f.available, state_.available(),
       [](const std::u16string& s) -> std::u16string_view { return s; });
  fill(f.chosen, state_.chosen(),
       [](const grid_entry& e) -> std::u16string_view { return e.name; });
  // A handle that has no cell gets an empty row, so row n of To Cell still lines up with row n of
  // the chosen list.
  fill(f.cells, state_.chosen(), [](const grid_entry& e) -> std::u16string_view {
    return e.cell ? std::u16string_view(*e.cell) : std::u16string_view();
  });
  const bool any_available = !state_.available().empty();
  const bool any_chosen = !state_.chosen().empty();
  // Choose and choose all need something available; unchoose and unchoose all need something
  // chosen.
  f.buttons[0]->setEnabled(any_available);
  f.buttons[1]->setEnabled(any_available);
  f.buttons[2]->setEnabled(any_chosen);
  f.buttons[3]->setEnabled(any_chosen);
  (state_.new_sheet_mode() ? f.new_sheet : f.current_sheet)->setChecked(true);
  // Refilling the lists resets their scroll position. This puts the chosen list back in line with
  // the To Cell list.
  f.chosen->verticalScrollBar()->setValue(f.cells->verticalScrollBar()->value());
  // After a refill the row being edited may be a different entry, so the edit is dropped without
  // saving.
  if (f.editor->isVisible()) {
    f.editor->hide();
    f.edited = -1;
  }
}

void CKNGridTransferView::on_move(int button) {
  try {
    face& f = *face_;
    std::vector<int> selected;
    std::vector<std::size_t> indices;
    switch (button) {
      case 0:
        // The selected rows are passed to the state as indices into its available list.
        kn::controls::CListBox(HWND(f.available)).GetSelectedItems(selected);
        indices.assign(selected.begin(), selected.end());
        // The adapter is passed so the state can give new entries their cells.
        state_.choose(indices, adapter_.get());
        break;
      case 1:
        state_.choose_all(adapter_.get());
        break;
      case 2:
        kn::controls::CListBox(HWND(f.chosen)).GetSelectedItems(selected);
        indices.assign(selected.begin(), selected.end());
        state_.unchoose(indices, adapter_.get());
        break;
      default:
        state_.unchoose_all();
        break;
    }
    // If an exception is thrown, the change is not marked, the lists are not redrawn and no count
    // is fired.
    changed();
    show_state();
    fire_count();
  } catch (...) {
  }
}

void CKNGridTransferView::on_sheet_choice() {
  if (!face_ || !window_) return;
  const bool on = face_->new_sheet->isChecked();
  if (on == state_.new_sheet_mode()) return;  // shown from the state, not chosen
  state_.set_new_sheet_mode(on);
  changed();
}

void CKNGridTransferView::begin_edit(int entry) {
  face& f = *face_;
  // A row outside the list, such as -1 from a click below the last entry, opens no editor.
  if (entry < 0 || entry >= f.cells->count()) return;
  f.edited = entry;
  f.editor->setPlainText(f.cells->item(entry)->text());
  // Over the entry, across the list but its scroll bar, in the editor's own height; never below
  // the list's bottom edge.
  const QRect list = f.cells->geometry();
  const QRect entry_rect = f.cells->visualItemRect(f.cells->item(entry));
  const QPoint top = f.cells->viewport()->mapTo(window_.data(), entry_rect.topLeft());
  const int bar = f.cells->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int height = f.editor->height();
  int y = top.y();
  // Example: the list's bottom edge is at 201, the editor is 20 high and the entry's top is at
  // 190. Since 190 + 20 > 201, y becomes 181.
  if (y + height > list.bottom() + 1) y = list.bottom() + 1 - height;
  f.editor->setGeometry(list.left(), y, list.width() - bar, height);
  f.cells->clearSelection();
  f.editor->show();
  f.editor->raise();
  f.editor->setFocus();
  f.editor->selectAll();
}

bool CKNGridTransferView::end_edit() {
  if (!face_ || !window_) return true;
  face& f = *face_;
  // This returns true when there is nothing to commit: no window, no edit open, or the
  // refused-cell box already showing.
  if (f.editing_guard || !f.editor->isVisible() || f.edited < 0) return true;
  kn::controls::CEdit edit{HWND(f.editor)};
  std::string line0, line1;
  edit.GetLine(0, line0);
  // Only the first two lines are read, and they are joined with no separator. Lines "A" and "1"
  // give "A1".
  if (edit.GetLineCount() >= 2) edit.GetLine(1, line1);
  const std::string text = line0 + line1;
  if (!state_.set_cell(static_cast<std::size_t>(f.edited), kn::to_utf16(text), adapter_.get())) {
    // The editor is given the joined text, so the user fixes exactly what was checked.
    f.editor->setPlainText(QString::fromStdString(text));
    f.editing_guard = true;
    try {
      kn::ui::message_box(owner(), "\"" + text + "\" is not a valid cell specification", "", MB_OK);
    } catch (...) {
    }
    f.editing_guard = false;
    f.editor->setFocus();
    return false;
  }
  const int entry = f.edited;
  // edited is cleared before the editor is hidden. The focus loss from hiding then reaches
  // end_edit with no open edit and does nothing.
  f.edited = -1;
  // The row shows the cell the state stored, not the raw text that was typed.
  f.cells->item(entry)->setText(qtext(*state_.chosen()[static_cast<std::size_t>(entry)].cell));
  f.editor->hide();
  f.cells->setCurrentRow(entry);
  changed();
  return true;
}

void CKNGridTransferView::on_enter() {
  face& f = *face_;
  const int entry = f.edited;
  if (!end_edit()) return;
  // Enter moves to the next row, and from the last row back to the first. With 3 rows, ending row
  // 2 opens row (2+1)%3 = 0.
  if (f.cells->count() > 0) begin_edit((entry + 1) % f.cells->count());
}

void CKNGridTransferView::layout() {
  if (!face_ || !window_) return;
  face& f = *face_;
  const int W = window_->width(), H = window_->height();
  const auto place = [](QWidget* w, int x, int y) { w->move(x, y); };
  place(f.current_sheet, 5, 5);
  place(f.new_sheet, 5, f.current_sheet->geometry().bottom() + 1 + 5);
  place(f.header, 5, f.new_sheet->geometry().bottom() + 1 + 10);
  const int w = f.buttons[0]->width();
  // d is each list's width: two fifths of what is left after the buttons' width and 15 of margin.
  // With W=400 and w=40, d = 345*2/5 = 138, so From starts at 193, To Cell at 331, and the cell
  // list is 64 wide.
  const int d = ((W - w - 15) * 2) / 5;
  place(f.from, 15 + d + w, f.header->y());
  place(f.to_cell, 15 + 2 * d + w, f.header->y());
  const int top = f.from->geometry().bottom() + 1 + 5;
  const int e = std::max(1, f.editor->height());
  // The bottom is raised so the lists' height is a whole number of editor heights. With top 80,
  // editor 20 and H 305, 225 % 20 = 5, so bottom becomes 300.
  const int bottom = H - ((H - top) % e);
  const int height = std::max(0, bottom - top);
  f.available->setGeometry(5, top, d, height);
  f.chosen->setGeometry(15 + d + w, top, d, height);
  f.cells->setGeometry(15 + 2 * d + w, top, std::max(0, W - 5 - (15 + 2 * d + w)), height);
  // The buttons sit between the available list, which ends at 5+d, and the chosen list, which
  // starts at 15+d+w. That leaves a gap of 5 on each side.
  const int x = 10 + d;
  place(f.buttons[0], x, top);                                             // >
  place(f.buttons[2], x, top + f.buttons[0]->height() + 5);                // <
  // The bottom button is pinned to the lists' bottom edge, and >> is placed 5 above it.
  place(f.buttons[3], x, bottom - f.buttons[3]->height());                 // <<
  place(f.buttons[1], x, f.buttons[3]->y() - 5 - f.buttons[1]->height());  // >>
}
}  // namespace kn::transfer
