// A person at the keyboard for the Python tests of the toolbar, loaded through ctypes into the
// interpreter that drives the toolbar: it answers the Connect dialog by opening a Rapid Block
// file and closes every modal window that opens after it (the Get Data dialog), as a user who
// only wanted to connect would. While it is there the windows count as answered, so that the
// toolbar opens its dialogs even with $KN_UI_LOG set.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/window.h"

namespace {
constexpr int IDOK = 1;
constexpr int IDC_FILE = 214;   // the Connect dialog's "Access a ... Rapid Block data file"
constexpr int IDC_FILES = 228;  // its list of files

struct person {
  std::string file;
  bool connected = false;
  int acted = 0;
  QPointer<QTimer> timer;

  void tick() {
    auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!w) return;
    ++acted;
    if (connected || w->windowTitle() != "Connect") return w->reject();
    auto* radio = qobject_cast<QAbstractButton*>(kn::ui::find_item(w, IDC_FILE));
    auto* files = qobject_cast<QComboBox*>(kn::ui::find_item(w, IDC_FILES));
    auto* ok = qobject_cast<QAbstractButton*>(kn::ui::find_item(w, IDOK));
    if (!radio || !files || !ok) return w->reject();
    connected = true;
    radio->click();
    files->setEditText(QString::fromStdString(file));
    ok->click();
  }
};
person* current = nullptr;
}  // namespace

// Starts answering the windows that open from now on; the file is what the Connect dialog opens.
extern "C" [[gnu::visibility("default")]] void kn_person_open_file(const char* file) {
  kn::ui::ensure_application();
  if (!current) current = new person;
  current->file = file ? file : "";
  current->connected = false;
  current->acted = 0;
  if (!current->timer) {
    current->timer = new QTimer(qApp);
    QObject::connect(current->timer, &QTimer::timeout, [] { current->tick(); });
  }
  current->timer->start(10);
  kn::ui::set_windows_answered(true);
}

// Stops answering; the number of windows the person acted on.
extern "C" [[gnu::visibility("default")]] int kn_person_leave() {
  if (!current) return 0;
  if (current->timer) current->timer->stop();
  kn::ui::set_windows_answered(false);
  return current->acted;
}
