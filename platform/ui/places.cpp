/*
 * Builds a text snapshot of the visible windows' controls and rewrites the file named by
 * $KN_UI_PLACES with it on a timer. places walks every visible top-level window and its visible
 * children, adding a line through add_line for each name a control has (caption, id, object name,
 * list rows). keep_places_from_env starts the timer once and writes only when the snapshot differs
 * from the last one written.
 */
#include "platform/ui/places.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

#include "platform/ui/window.h"

namespace kn::ui {
namespace {
// Often enough that a test waiting for a control sees it a moment after it shows.
constexpr int kEveryMs = 50;

// A combo box's current text is returned as it is; only button and label captions lose their
// mnemonic marks.
QString caption(QWidget* w) {
  QString text;
  if (auto* b = qobject_cast<QAbstractButton*>(w))
    text = b->text();
  else if (auto* l = qobject_cast<QLabel*>(w))
    text = l->text();
  else if (auto* c = qobject_cast<QComboBox*>(w))
    return c->currentText();
  // "&&" is a plain '&'; a lone '&' marks the mnemonic.
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  // For example, "Save && &Exit" becomes "Save & Exit": the doubled ampersand survives through the
  // placeholder while the lone one is removed.
  text.remove(QLatin1Char('&'));
  text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  // Tabs and newlines would break the file's fields and lines, so they become spaces.
  text.replace(QLatin1Char('\t'), QLatin1Char(' '));
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text;
}

void add_line(QString& out, const QString& title, const QString& name, const QRect& r) {
  out += title + QLatin1Char('\t') + name + QLatin1Char('\t') + QString::number(r.x()) +
         QLatin1Char('\t') + QString::number(r.y()) + QLatin1Char('\t') +
         QString::number(r.width()) + QLatin1Char('\t') + QString::number(r.height()) +
         QLatin1Char('\n');
}

QString places() {
  QString out;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    // The title as the window manager shows it: "[*]" is the mark of unsaved changes.
    QString title = top->windowTitle();
    title.replace(QStringLiteral("[*]"), top->isWindowModified() ? QStringLiteral("*") : QString());
    title.replace(QLatin1Char('\t'), QLatin1Char(' '));
    add_line(out, title, QStringLiteral("window"),
             QRect(top->mapToGlobal(QPoint(0, 0)), top->size()));
    for (QWidget* w : top->findChildren<QWidget*>()) {
      // A child whose window() is another top-level (a dialog parented here) is skipped; it is
      // listed under its own title.
      if (!w->isVisible() || w->window() != top) continue;
      const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
      if (const QString c = caption(w); !c.isEmpty()) add_line(out, title, c, r);
      // A result of -1 means no dialog item id, so there is no "#" line.
      if (const int id = dialog_item_id(w); id >= 0)
        add_line(out, title, QLatin1Char('#') + QString::number(id), r);
      // Names starting with "qt_" belong to Qt's internal widgets and are left out.
      if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
        add_line(out, title, w->objectName(), r);
      // The rows of a list that show, by their text.
      if (auto* list = qobject_cast<QListWidget*>(w))
        for (int i = 0; i < list->count(); ++i) {
          // Intersecting with the viewport clips a partly shown row and leaves a row scrolled out
          // of sight empty, so only rows on screen get a line.
          const QRect row = list->visualItemRect(list->item(i)) & list->viewport()->rect();
          if (!row.isEmpty())
            add_line(out, title, list->item(i)->text(),
                     QRect(list->viewport()->mapToGlobal(row.topLeft()), row.size()));
        }
    }
  }
  return out;
}
}  // namespace

void keep_places_from_env() {
  const char* file = std::getenv("KN_UI_PLACES");
  // With no file named or no application yet, nothing happens, and a later call can still start
  // the timer.
  if (!file || !*file || !QCoreApplication::instance()) return;
  static QTimer* timer = nullptr;
  // The static pointer makes a second call a no-op; the timer is parented to the application and
  // is destroyed with it.
  if (timer) return;
  timer = new QTimer(QCoreApplication::instance());
  const QString path = QString::fromLocal8Bit(file);
  QObject::connect(timer, &QTimer::timeout, [path] {
    static QString last;
    QString now = places();
    // The last text written is kept, so an unchanged screen costs no write.
    if (now == last) return;
    // QSaveFile writes a temporary file and renames it on commit, so a reader never sees half a
    // snapshot.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return;
    out.write(now.toUtf8());
    // last changes only after a successful commit, so a failed write is tried again on the next
    // tick.
    if (out.commit()) last = std::move(now);
  });
  timer->start(kEveryMs);
}
}  // namespace kn::ui
