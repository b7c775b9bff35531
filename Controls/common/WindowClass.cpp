/*
 * Backs the window wrappers with Qt widgets. Each method looks up the handle's widget through
 * window_or_throw or a qobject_cast to the wrapper's widget kind, checks its index arguments and
 * makes the Qt call; any failure throws WindowClassError with the method's text. Entry item data
 * is kept as a qlonglong under Qt::UserRole and set to 0 on every insert. Sorted lists and combo
 * boxes, chosen by the CBS_SORT or LBS_SORT style, place new entries by binary search. The
 * platform's scroll and selection conventions are converted to Qt's on each call.
 */
#include "Controls/common/WindowClass.h"

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <algorithm>

#include "platform/automation/bstr.h"

namespace kn::controls {
namespace {
// Takes the length from the view, so the text need not be null-terminated.
QString qtext(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Marked noreturn so that methods such as GetLineCount may end in a call to it without a return.
[[noreturn]] void fail(const char* text) {
  throw WindowClassError(text);
}

// The part of a window that its client coordinates count from: a scroll area's viewport (inside
// its frame and bars), else the window itself.
QWidget* client_of(QWidget* w) {
  if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) return area->viewport();
  return w;
}

// Right and bottom are exclusive (left + width and top + height), where QRect::right() would give
// one less.
RECT to_rect(const QRect& r) {
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Where a sorted list puts a new entry: after every entry that does not sort after it,
// comparing case-insensitively.
template <class Text>
int sorted_place(int count, Text text_at, const QString& text) {
  // A binary search that moves past equal entries, so the entries must already be sorted. Example:
  // with apple, Banana, cherry and new text banana, mid 1 compares equal and lo becomes 2, then
  // mid 2 sorts after and hi becomes 2. The entry goes at 2, after Banana.
  int lo = 0, hi = count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (QString::compare(text_at(mid), text, Qt::CaseInsensitive) <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

constexpr int data_role = Qt::UserRole;
}  // namespace

// ---- WindowClass --------------------------------------------------------------------------------

QWidget* WindowClass::window_or_throw(const char* text) const {
  QWidget* w = m_hWnd.get();
  if (!w) fail(text);
  return w;
}

void WindowClass::SetWindowText(const OLECHAR* text) {
  QWidget* w = window_or_throw("WindowClass::SetWindowText Failed");
  // A null text becomes the empty text, and the UTF-16 text is converted to UTF-8 for the widget.
  kn::ui::set_window_text(w, kn::bstr(text ? text : u"").utf8());
}

void WindowClass::SetWindowText(std::string_view text) {
  kn::ui::set_window_text(window_or_throw("WindowClass::SetWindowText Failed"), text);
}

void WindowClass::GetWindowText(BSTR* text) const {
  QWidget* w = window_or_throw("WindowClass::GetWindowText Failed");
  // Starts with an empty BSTR so that an empty window text still yields a non-null string; a
  // failed allocation on either path leaves s null and throws.
  BSTR s = SysAllocStringLen(nullptr, 0);
  std::string utf8 = kn::ui::window_text(w);
  if (!utf8.empty()) {
    SysFreeString(s);
    s = kn::bstr(std::string_view(utf8)).detach();
  }
  if (!s) fail("WindowClass::GetWindowText Failed");
  *text = s;
}

void WindowClass::GetClientRect(RECT& rect) const {
  QWidget* w = client_of(window_or_throw("WindowClass::GetClientRect Failed"));
  rect = {0, 0, w->width(), w->height()};
}

void WindowClass::MapWindowPoints(HWND target, RECT& rect) const {
  QWidget* from = client_of(window_or_throw("WindowClass::MapWindowPoints Failed"));
  // Both corners go through screen coordinates; with a null target they stay there.
  QPoint a = from->mapToGlobal(QPoint(rect.left, rect.top));
  QPoint b = from->mapToGlobal(QPoint(rect.right, rect.bottom));
  if (target.get()) {
    QWidget* to = client_of(target.get());
    a = to->mapFromGlobal(a);
    b = to->mapFromGlobal(b);
  }
  rect = {a.x(), a.y(), b.x(), b.y()};
}

void WindowClass::MoveWindow(const RECT& rect, bool repaint) {
  QWidget* w = window_or_throw("WindowClass::MoveWindow Failed");
  w->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  if (repaint) w->update();
}

void WindowClass::GetWindowRect(RECT& rect) const {
  QWidget* w = window_or_throw("WindowClass::GetWindowRect Failed");
  rect = to_rect(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
}

void WindowClass::BringWindowToTop() {
  window_or_throw("WindowClass::BringWindowToTop Failed")->raise();
}

LONG WindowClass::GetWindowLong(int index) const {
  QWidget* w = m_hWnd.get();
  // Any index but GWL_STYLE, a missing window, or a style of 0 all give 0 and so throw.
  LONG value = index == GWL_STYLE && w ? static_cast<LONG>(kn::ui::window_style(w)) : 0;
  if (value == 0) fail("WindowClass::GetWindowLong Failed");
  return value;
}

// ---- CComboBox ----------------------------------------------------------------------------------

QComboBox* CComboBox::combo(const char* text) const {
  auto* c = qobject_cast<QComboBox*>(m_hWnd.get());
  if (!c) fail(text);
  return c;
}

int CComboBox::GetCount() const {
  return combo("CComboBox::GetCount Failed")->count();
}

int CComboBox::GetLBTextLen(int index) const {
  QComboBox* c = combo("CComboBox::GetLBTextLen Failed");
  if (index < 0 || index >= c->count()) fail("CComboBox::GetLBTextLen Failed");
  // The length in UTF-8 bytes, not characters: an entry "é" gives 2.
  return static_cast<int>(c->itemText(index).toStdString().size());
}

void CComboBox::GetLBText(int index, std::string& text) const {
  QComboBox* c = combo("CComboBox::GetLBText Failed");
  if (index < 0 || index >= c->count()) fail("CComboBox::GetLBText Failed");
  text = c->itemText(index).toStdString();
}

int CComboBox::AddString(std::string_view text) {
  QComboBox* c = combo("CComboBox::AddString Failed");
  QString s = qtext(text);
  int index = c->count();
  // Without the sort style the entry is appended at count.
  if (kn::ui::window_style(c) & CBS_SORT)
    index = sorted_place(
        c->count(), [&](int i) { return c->itemText(i); }, s);
  // Data passed here is stored under Qt::UserRole, the same role SetItemData writes.
  c->insertItem(index, s, QVariant::fromValue<qlonglong>(0));
  return index;
}

int CComboBox::InsertString(int index, std::string_view text) {
  QComboBox* c = combo("CComboBox::InsertString Failed");
  if (index == -1) index = c->count();
  // An index equal to count is allowed and appends; anything beyond it throws.
  if (index < 0 || index > c->count()) fail("CComboBox::InsertString Failed");
  c->insertItem(index, qtext(text), QVariant::fromValue<qlonglong>(0));
  return index;
}

int CComboBox::DeleteString(int index) {
  QComboBox* c = combo("CComboBox::DeleteString Failed");
  if (index < 0 || index >= c->count()) fail("CComboBox::DeleteString Failed");
  c->removeItem(index);
  return c->count();
}

void CComboBox::SetItemData(int index, ITEMDATA value) {
  QComboBox* c = combo("CComboBox::SetItemData Failed");
  if (index < 0 || index >= c->count()) fail("CComboBox::SetItemData Failed");
  c->setItemData(index, QVariant::fromValue<qlonglong>(value));
}

void CComboBox::SetCurrentSelection(int index) {
  QComboBox* c = combo("CComboBox::SetCurrentSelection Failed");
  // -1 is passed on to setCurrentIndex, which leaves no entry current.
  if (index != -1 && (index < 0 || index >= c->count()))
    fail("CComboBox::SetCurrentSelection Failed");
  c->setCurrentIndex(index);
}

// ---- CScrollBar ---------------------------------------------------------------------------------

void CScrollBar::GetScrollInfo(SCROLLINFO& info) const {
  auto* bar = qobject_cast<QScrollBar*>(m_hWnd.get());
  // Throws when the window is not a scroll bar or when the mask names none of the fields.
  if (!bar || !(info.fMask & SIF_ALL)) fail("CScrollBar::GetScrollInfo Failed");
  // The platform's range runs over the whole document (the last position plus a page); Qt's
  // over the positions.
  int page = bar->pageStep();
  if (info.fMask & SIF_RANGE) {
    info.nMin = bar->minimum();
    // Example: minimum 0, maximum 90 and page 10 give nMax 99; a page of 0 counts as 1, so nMax
    // then equals the maximum.
    info.nMax = bar->maximum() + std::max(page, 1) - 1;
  }
  if (info.fMask & SIF_PAGE) info.nPage = static_cast<UINT>(page);
  if (info.fMask & SIF_POS) info.nPos = bar->value();
  if (info.fMask & SIF_TRACKPOS) info.nTrackPos = bar->sliderPosition();
}

// ---- CListBox -----------------------------------------------------------------------------------

QListWidget* CListBox::list(const char* text) const {
  auto* l = qobject_cast<QListWidget*>(m_hWnd.get());
  if (!l) fail(text);
  return l;
}

namespace {
QListWidgetItem* entry(QListWidget* l, int index, const char* text) {
  // l->item returns null past the end, and a negative index never reaches it, so both cases throw.
  QListWidgetItem* item = index >= 0 ? l->item(index) : nullptr;
  if (!item) fail(text);
  return item;
}

QListWidgetItem* new_entry(std::string_view text) {
  auto* item = new QListWidgetItem(qtext(text));
  item->setData(data_role, QVariant::fromValue<qlonglong>(0));
  return item;
}

bool multiple_selection(QListWidget* l) {
  auto mode = l->selectionMode();
  return mode == QAbstractItemView::MultiSelection || mode == QAbstractItemView::ExtendedSelection;
}
}  // namespace

int CListBox::AddString(std::string_view text) {
  QListWidget* l = list("CListBox::AddString Failed");
  QListWidgetItem* item = new_entry(text);
  int index = l->count();
  if (kn::ui::window_style(l) & LBS_SORT)
    index = sorted_place(
        l->count(), [&](int i) { return l->item(i)->text(); }, item->text());
  // The list takes ownership of the item.
  l->insertItem(index, item);
  return index;
}

int CListBox::InsertString(int index, std::string_view text) {
  QListWidget* l = list("CListBox::InsertString Failed");
  if (index == -1) index = l->count();
  if (index < 0 || index > l->count()) fail("CListBox::InsertString Failed");
  l->insertItem(index, new_entry(text));
  return index;
}

int CListBox::DeleteString(int index) {
  QListWidget* l = list("CListBox::DeleteString Failed");
  // Deleting a QListWidgetItem also removes it from its list.
  delete entry(l, index, "CListBox::DeleteString Failed");
  return l->count();
}

int CListBox::GetCount() const {
  return list("CListBox::GetCount Failed")->count();
}

int CListBox::GetTextLength(int index) const {
  QListWidget* l = list("CListBox::GetTextLength Failed");
  return static_cast<int>(
      entry(l, index, "CListBox::GetTextLength Failed")->text().toStdString().size());
}

void CListBox::GetText(int index, std::string& text) const {
  QListWidget* l = list("CListBox::GetText Failed");
  text = entry(l, index, "CListBox::GetText Failed")->text().toStdString();
}

ITEMDATA CListBox::GetItemData(int index) const {
  QListWidget* l = list("CListBox::GetItemData Failed");
  return static_cast<ITEMDATA>(
      entry(l, index, "CListBox::GetItemData Failed")->data(data_role).toLongLong());
}

void CListBox::SetItemData(int index, ITEMDATA value) {
  QListWidget* l = list("CListBox::SetItemData Failed");
  entry(l, index, "CListBox::SetItemData Failed")
      ->setData(data_role, QVariant::fromValue<qlonglong>(value));
}

int CListBox::GetCurrentSelection() const {
  int row = list("CListBox::GetCurrentSelection Failed")->currentRow();
  // Having no current row (-1) is a failure, not a value returned.
  if (row < 0) fail("CListBox::GetCurrentSelection Failed");
  return row;
}

void CListBox::SetCurrentSelection(int index) {
  QListWidget* l = list("CListBox::SetCurrentSelection Failed");
  if (index == -1) {
    l->clearSelection();
    // NoUpdate moves the current row away without selecting anything.
    l->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
    return;
  }
  // Called only for its check: an index with no entry throws before anything changes.
  entry(l, index, "CListBox::SetCurrentSelection Failed");
  // In a multiple-selection list only the focus moves and the selection is kept; otherwise the
  // entry becomes the single selection.
  if (multiple_selection(l))
    l->setCurrentRow(index, QItemSelectionModel::NoUpdate);
  else
    l->setCurrentRow(index);
}

int CListBox::GetSelectedCount() const {
  QListWidget* l = list("CListBox::GetSelectedCount Failed");
  if (!multiple_selection(l)) fail("CListBox::GetSelectedCount Failed");
  return static_cast<int>(l->selectionModel()->selectedRows().size());
}

void CListBox::GetSelectedItems(std::vector<int>& indices) const {
  QListWidget* l = list("CListBox::GetSelectedItems Failed");
  if (!multiple_selection(l)) fail("CListBox::GetSelectedItems Failed");
  indices.clear();
  for (const QModelIndex& i : l->selectionModel()->selectedRows()) indices.push_back(i.row());
  // Sorted so that the result is ascending whatever order the selection model lists the rows in.
  std::sort(indices.begin(), indices.end());
}

void CListBox::GetItemRect(int index, RECT& rect) const {
  QListWidget* l = list("CListBox::GetItemRect Failed");
  rect = to_rect(l->visualItemRect(entry(l, index, "CListBox::GetItemRect Failed")));
}

void CListBox::SetTopIndex(int index) {
  QListWidget* l = list("CListBox::SetTopIndex Failed");
  QListWidgetItem* item = entry(l, index, "CListBox::SetTopIndex Failed");
  // Lay out pending entries first, so that the scroll range already counts them.
  l->doItemsLayout();
  l->scrollToItem(item, QAbstractItemView::PositionAtTop);
}

int CListBox::GetTopIndex() const {
  QListWidget* l = list("CListBox::GetTopIndex Failed");
  if (l->count() == 0) return 0;
  // The entry under the viewport's point (1, 1) is the top visible one; no entry there gives 0.
  QModelIndex top = l->indexAt(QPoint(1, 1));
  return top.isValid() ? top.row() : 0;
}

int CListBox::FindStringExact(int start, std::string_view text) const {
  QListWidget* l = list("CListBox::FindStringExact Failed");
  QString s = qtext(text);
  int n = l->count();
  // Any start outside -1 to n - 1 searches from the first entry.
  if (start < -1 || start >= n) start = -1;
  for (int k = 1; k <= n; ++k) {
    // Example: n = 4 and start = 2 check 3, 0, 1, 2. With n = 0 the loop never runs, so % is never
    // taken with zero.
    int i = (start + k) % n;
    if (QString::compare(l->item(i)->text(), s, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

void CListBox::ResetContent() {
  list("CListBox::ResetContent Failed")->clear();
}

// ---- CEdit --------------------------------------------------------------------------------------

void CEdit::GetLine(int line, std::string& text) const {
  QWidget* w = m_hWnd.get();
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
    // Each text block of the document is one line; a number past the last gives an invalid block
    // and so an empty text.
    QTextBlock block = e->document()->findBlockByNumber(line);
    text = block.isValid() ? block.text().toStdString() : std::string();
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    text = line == 0 ? e->text().toStdString() : std::string();
  } else {
    fail("CEdit::GetLine Failed");
  }
}

int CEdit::GetLineCount() const {
  QWidget* w = m_hWnd.get();
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return e->document()->blockCount();
  if (qobject_cast<QLineEdit*>(w)) return 1;
  // A widget of neither kind throws.
  fail("CEdit::GetLineCount Failed");
}

void CEdit::SetSel(int start, int end) {
  QWidget* w = m_hWnd.get();
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
    QTextCursor cursor(e->document());
    // characterCount counts the closing paragraph separator, so the text "abc" gives 4 and last 3,
    // the position after the c.
    int last = e->document()->characterCount() - 1;
    cursor.setPosition(std::clamp(start, 0, last));
    // The anchor stays at start; a negative end selects to the end of the text.
    cursor.setPosition(end < 0 ? last : std::clamp(end, 0, last), QTextCursor::KeepAnchor);
    e->setTextCursor(cursor);
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    int last = static_cast<int>(e->text().size());
    int from = std::clamp(start, 0, last);
    // setSelection takes a start and a length: the text "hello" with SetSel(1, -1) gives from 1
    // and length 4.
    e->setSelection(from, (end < 0 ? last : std::clamp(end, 0, last)) - from);
  } else {
    fail("CEdit::SetSel Failed");
  }
}
}  // namespace kn::controls
