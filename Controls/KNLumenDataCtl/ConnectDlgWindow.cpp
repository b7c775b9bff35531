// The Connect dialog's window: the choice between the instrument and a Rapid Block file, the
// remembered lists, Browse, and the OK steps that connect the instrument or open the file.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QPushButton>
#include <QRadioButton>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Controls/KNLumenDataCtl/ConnectDlg.h"
#include "Controls/KNLumenDataCtl/FileErrors.h"
#include "Controls/KNLumenDataCtl/HelpWindow.h"
#include "Controls/KNLumenDataCtl/InstallPaths.h"
#include "Controls/KNLumenDataCtl/RapidBlockFile/rapid_block_file.h"
#include "Controls/KNLumenDataCtl/dialog_ids.h"
#include "Controls/common/ErrorReporting.h"
#include "Controls/common/WindowClass.h"
#include "instrument/KNInstrumentSvr.h"
#include "platform/ui/dialog.h"

namespace kn::lumen {
namespace {
using kn::ui::item_kind;

// The caption under which every handler of this window shows the error it caught.
constexpr std::string_view kCaption = "Connect Error";

// The layout is in dialog units. The file list and Browse sit on the same row as the host label
// and host list, and show_side shows only one of these two sides at a time.
const kn::ui::dialog_template connect_template{
    .cx = 227,
    .cy = 90,
    .caption = "Connect",
    .items = {
        {IDC_INSTRUMENT, item_kind::auto_radio_button, "Connect to the KN Logic Analysis System", 7,
         7, 213, 10, WS_GROUP | WS_TABSTOP},
        {IDC_FILE, item_kind::auto_radio_button,
         "Access a previously saved KN Rapid Block data file", 7, 20, 213, 10},
        {IDC_HOST_LABEL, item_kind::static_text, "Hostname/IP Address", 7, 40, 70, 8},
        {IDC_HOSTS, item_kind::combo_box, "", 80, 38, 140, 60, CBS_DROPDOWN | WS_TABSTOP},
        {IDC_FILES, item_kind::combo_box, "", 7, 38, 160, 60, CBS_DROPDOWN | WS_TABSTOP, true},
        {IDC_BROWSE, item_kind::push_button, "Browse...", 170, 37, 50, 14, WS_TABSTOP, true},
        {IDOK, item_kind::default_push_button, "OK", 60, 69, 50, 14, WS_TABSTOP},
        {IDCANCEL, item_kind::push_button, "Cancel", 115, 69, 50, 14, WS_TABSTOP},
        {IDHELP, item_kind::push_button, "Help", 170, 69, 50, 14, WS_TABSTOP},
    }};

template <class W>
W* item(QWidget* dialog, int id) {
  // A missing or differently typed widget is thrown as WindowClassError, so the caller's handler
  // reports it.
  auto* w = qobject_cast<W*>(kn::ui::find_item(dialog, id));
  if (!w) throw kn::controls::WindowClassError("WindowClass::GetDlgItem Failed");
  return w;
}

std::vector<std::string> entries(QComboBox* combo) {
  kn::controls::CComboBox list(combo);
  // The vector is sized from the combo's count first; each text is then read into its slot, which
  // keeps the list order.
  std::vector<std::string> texts(static_cast<std::size_t>(list.GetCount()));
  for (std::size_t i = 0; i < texts.size(); ++i) list.GetLBText(static_cast<int>(i), texts[i]);
  return texts;
}

std::string entry(QComboBox* combo, int index) {
  std::string text;
  kn::controls::CComboBox(combo).GetLBText(index, text);
  return text;
}

// Builds one bstr from each text, keeping the order.
std::vector<kn::bstr> bstrs(const std::vector<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

// One showing of the dialog: its widgets and handlers over the dialog object's state.
class connect_window {
 public:
  // Creates the dialog from connect_template and finds its widgets; a missing one throws out of
  // the constructor, which DoModal's handler catches.
  connect_window(CConnectDlg& dlg, QWidget* owner)
      : dlg_(dlg), window_(static_cast<QDialog*>(kn::ui::create_dialog(connect_template, owner))) {
    instrument_ = item<QRadioButton>(window_.get(), IDC_INSTRUMENT);
    file_ = item<QRadioButton>(window_.get(), IDC_FILE);
    hosts_ = item<QComboBox>(window_.get(), IDC_HOSTS);
    files_ = item<QComboBox>(window_.get(), IDC_FILES);
    // Enter in a list's edit only presses OK: a name joins its list when its connection or
    // file opened (remember_host, remember_file), never because it was typed.
    hosts_->setInsertPolicy(QComboBox::NoInsert);
    files_->setInsertPolicy(QComboBox::NoInsert);
    // The two radios are exclusive through their handlers, as the platform's are by group.
    instrument_->setAutoExclusive(false);
    file_->setAutoExclusive(false);
  }

  int run() {
    // The widgets are filled inside the error handler; a failure there shows the error and returns
    // 0 without showing the window. The handlers are connected only afterwards, so filling
    // triggers none of them.
    bool opened = kn::controls::handle_event(window_.get(), kCaption, [&] { open(); });
    if (!opened) return 0;
    wire();
    // Only done(1) in ok yields 1; Cancel's done(2), closing the window or any other result counts
    // as 2.
    return window_->exec() == 1 ? 1 : 2;
  }

 private:
  // Files are filled before hosts. With no remembered files, the installation's default Rapid
  // Block folder is added to the list, which also sets Browse's start folder and enables OK.
  void open() {
    const connect_settings& saved = dlg_.settings();
    const std::string installation = installation_path();
    kn::controls::CComboBox files(files_);
    for (const kn::bstr& f : saved.files) files.AddString(f.utf8());
    // Selects the first, most recent entry so that its text shows in the edit.
    if (files_->count() > 0) files.SetCurrentSelection(0);
    if (saved.files.empty() && !installation.empty()) {
      try {
        remember_file(default_rapid_block_directory(installation), false);
      } catch (...) {
        // The default folder is a convenience: without it the list starts empty.
      }
    }
    // The radio states come straight from the saved values, so both may be set or both clear;
    // show_side follows the instrument radio alone.
    instrument_->setChecked(saved.instrument_checked != 0);
    kn::controls::CComboBox hosts(hosts_);
    for (const kn::bstr& h : saved.hosts) hosts.AddString(h.utf8());
    if (hosts_->count() > 0) hosts.SetCurrentSelection(0);
    file_->setChecked(saved.file_checked != 0);
    show_side(instrument_->isChecked());
  }

  void wire() {
    QWidget* w = window_.get();
    // Each radio handler checks its own radio, clears the other and switches the visible side,
    // which keeps the two exclusive.
    QObject::connect(instrument_, &QRadioButton::clicked, w, [this] {
      handle([&] {
        instrument_->setChecked(true);
        file_->setChecked(false);
        show_side(true);
      });
    });
    QObject::connect(file_, &QRadioButton::clicked, w, [this] {
      handle([&] {
        file_->setChecked(true);
        instrument_->setChecked(false);
        show_side(false);
      });
    });
    // Choosing an entry from a list only moves it to the top; nothing is connected or opened.
    QObject::connect(hosts_, &QComboBox::activated, w, [this](int index) {
      handle([&] { remember_host(entry(hosts_, index), false); });
    });
    QObject::connect(files_, &QComboBox::activated, w, [this](int index) {
      handle([&] { remember_file(entry(files_, index), false); });
    });
    QObject::connect(item<QPushButton>(w, IDC_BROWSE), &QPushButton::clicked, w,
                     [this] { handle([&] { browse(); }); });
    // OK, Browse and Help run through handle, so a thrown error is shown and the dialog stays
    // open; Cancel calls done(2) directly.
    QObject::connect(item<QPushButton>(w, IDOK), &QPushButton::clicked, w,
                     [this] { handle([&] { ok(); }); });
    QObject::connect(item<QPushButton>(w, IDCANCEL), &QPushButton::clicked, w,
                     [this] { window_->done(2); });
    QObject::connect(item<QPushButton>(w, IDHELP), &QPushButton::clicked, w,
                     [this] { handle([&] { show_help_topic(window_.get(), kHelpConnect); }); });
  }

  template <class F>
  void handle(F&& body) {
    // Runs body under the shared error handler and ignores whether it succeeded.
    kn::controls::handle_event(window_.get(), kCaption, std::forward<F>(body));
  }

  // The host label and host list show for the instrument, and the file list and Browse show for
  // the file.
  void show_side(bool instrument) {
    kn::ui::find_item(window_.get(), IDC_HOST_LABEL)->setVisible(instrument);
    hosts_->setVisible(instrument);
    files_->setVisible(!instrument);
    kn::ui::find_item(window_.get(), IDC_BROWSE)->setVisible(!instrument);
  }

  // Rebuilds the combo from its texts with name moved to the top and selected; a name that was not
  // yet an entry is added at the top.
  static void move_to_top(QComboBox* combo, const std::string& name) {
    std::vector<std::string> texts = entries(combo);
    CConnectDlg::move_to_top(texts, name);
    kn::controls::CComboBox list(combo);
    combo->clear();
    for (const std::string& text : texts) list.AddString(text);
    list.SetCurrentSelection(0);
  }

  void remember_host(const std::string& name, bool connect) {
    if (connect) {
      // With no instrument object, E_POINTER is thrown before any state changes.
      if (!dlg_.instrument) throw kn::hresult_error(E_POINTER);
      HRESULT hr = dlg_.instrument->Connect(kn::bstr(name).get());
      // A failed Connect clears the instrument flag before the error is thrown. The file flag and
      // last_host stay as they were, and the name is not moved in the list.
      if (FAILED(hr)) {
        dlg_.connected_to_instrument = false;
        kn::check(hr);
      }
      // Only a successful connection becomes the last host, the name that replace_question
      // compares against.
      dlg_.last_host = kn::bstr(name);
    }
    // Reached on success or when the name is only chosen; either way the name is kept at the top
    // and OK is enabled.
    move_to_top(hosts_, name);
    kn::ui::find_item(window_.get(), IDOK)->setEnabled(true);
  }

  void remember_file(const std::string& name, bool open) {
    if (open) {
      if (!dlg_.file) throw kn::hresult_error(E_POINTER);
      // A reader error is turned into a described error; on any throw, last_file, the list and the
      // Browse folder stay unchanged.
      raise_file_errors([&] { dlg_.file->open(name); });
      dlg_.last_file = kn::bstr(name);
    }
    move_to_top(files_, name);
    // Browse starts in the folder of the file last chosen.
    if (auto folder = CConnectDlg::browse_directory(name)) browse_directory_ = *folder;
    kn::ui::find_item(window_.get(), IDOK)->setEnabled(true);
  }

  void browse() {
    // A read-only chooser for one existing file, starting in the folder of the last file
    // remembered.
    QFileDialog chooser(window_.get(), "Open Logic Analyzer Rapid Block File",
                        QString::fromStdString(browse_directory_), "All Files (*)");
    chooser.setObjectName("knlumen_browse");
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setOption(QFileDialog::ReadOnly);
    chooser.setFileMode(QFileDialog::ExistingFile);
    // Cancelling the file dialog is the user's choice, not an error.
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
    const std::string name = chooser.selectedFiles().front().toStdString();
    // The chosen file is checked as a Rapid Block file before it is added; a failing check shows
    // the reader's text and leaves the list as it was.
    raise_file_errors([&] { kn::rapid_block_file::check(name); });
    remember_file(name, false);
  }

  void ok() {
    // The wait cursor is restored by restore_cursor's destructor on every exit, whether ok returns
    // early or throws.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct restore {
      ~restore() { QApplication::restoreOverrideCursor(); }
    } restore_cursor;
    const bool to_file = file_->isChecked();
    // With neither radio checked nothing is connected, but the settings are still stored and the
    // dialog closes with 1.
    if (to_file || instrument_->isChecked()) {
      const std::string name = text_of(to_file ? files_ : hosts_);
      // When the user declines the question, the dialog stays open with nothing changed.
      if (!may_replace(to_file, name)) return;
      if (to_file) {
        remember_file(name, true);
      } else {
        remember_host(name, true);
      }
      // Reached only after the connection or the file open succeeded, since both throw otherwise.
      dlg_.connected_to(to_file);
    }
    // The remembered state is written only here, so Cancel and failed OKs leave the saved radios
    // and lists as they were.
    connect_settings& s = dlg_.settings();
    s.instrument_checked = instrument_->isChecked() ? 1 : 0;
    s.hosts = bstrs(entries(hosts_));
    s.file_checked = file_->isChecked() ? 1 : 0;
    s.files = bstrs(entries(files_));
    window_->done(1);
  }

  // True when the connection may go ahead: nothing to replace, or the user agreed.
  bool may_replace(bool to_file, const std::string& name) {
    const std::optional<std::string> question = dlg_.replace_question(to_file, name);
    return !question || kn::ui::message_box(window_.get(), *question, "Connect",
                                            MB_YESNO | MB_ICONWARNING) == IDYES;
  }

  // The edit's current text, which may match no list entry when it was typed in.
  static std::string text_of(QComboBox* combo) {
    kn::bstr text;
    kn::controls::WindowClass(combo).GetWindowText(text.put());
    return text.utf8();
  }

  CConnectDlg& dlg_;
  // Owns the dialog; the widget pointers below belong to it and are valid only while it lives.
  std::unique_ptr<QDialog> window_;
  QRadioButton* instrument_;
  QRadioButton* file_;
  QComboBox* hosts_;
  QComboBox* files_;
  // Empty until a file name containing '/' is remembered; the chooser then starts in that folder.
  std::string browse_directory_;
};
}  // namespace

int CConnectDlg::DoModal(QWidget* owner) {
  std::unique_ptr<connect_window> window;
  // The window is built inside the error handler, so a dialog that cannot be built shows its error
  // and DoModal returns 0.
  if (!kn::controls::handle_event(owner, kCaption,
                                  [&] { window = std::make_unique<connect_window>(*this, owner); }))
    return 0;
  return window->run();
}
}  // namespace kn::lumen
