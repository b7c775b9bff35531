#include "Controls/KNLumenDataCtl/KNLumenData.h"

#include <QApplication>
#include <QDialog>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include "Controls/KNLumenDataCtl/InstrumentSource/instrument_source.h"
#include "Controls/KNLumenDataCtl/ControlStream.h"
#include "Controls/KNLumenDataCtl/HelpWindow.h"
#include "Controls/KNLumenDataCtl/Icons.h"
#include "Controls/KNLumenDataCtl/InstallPaths.h"
#include "Controls/KNLumenDataCtl/dialog_ids.h"
#include "Controls/common/ErrorReporting.h"
#include "platform/com/server.h"
#include "platform/registry/reg_key.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog.h"

namespace kn::lumen {
namespace {
using kn::ui::item_kind;

constexpr std::string_view kCaption = "Error";

// The face: template 103, a child dialog.
const kn::ui::dialog_template face_template{
    .cx = 204,
    .cy = 29,
    .child = true,
    .items = {
        {IDC_MARK, item_kind::static_text, "", 4, 7, 12, 11},
        {IDC_CONNECT, item_kind::push_button, "Connect", 22, 3, 44, 20, WS_TABSTOP},
        {IDC_GET_DATA, item_kind::push_button, "Get Data", 66, 3, 44, 20, WS_TABSTOP},
        {IDC_HOME_PAGE, item_kind::push_button, "Home Page", 110, 3, 44, 20, WS_TABSTOP},
        {IDC_HELP, item_kind::push_button, "Help", 154, 3, 44, 20, WS_TABSTOP},
    }};

const kn::ui::dialog_template about_template{
    .cx = 172,
    .cy = 111,
    .caption = "About",
    .items = {
        {IDC_LOGO, item_kind::static_text, "", 70, 8, 32, 32},
        {-1, item_kind::static_text, "KN Tabrix Lumen Toolbar ", 7, 50, 158, 10},
        {-1, item_kind::static_text, "Version 1.3", 7, 64, 158, 10},
        {IDOK, item_kind::default_push_button, "OK", 61, 88, 50, 14, WS_TABSTOP},
    }};

// The toolbar's requests: its four buttons (by item id) and About, with their underlined letters
// and the keys that run them.
struct toolbar_entry {
  int id;
  const char* label;
  const char* keys;
  HRESULT (CKNLumenData::*member)() noexcept;
};
const toolbar_entry toolbar_entries[] = {
    {IDC_CONNECT, "&Connect", "Alt+C", &CKNLumenData::ShowConnect},
    {IDC_GET_DATA, "&Get Data", "Alt+G", &CKNLumenData::ShowGetData},
    {IDC_HOME_PAGE, "Home &Page", "Alt+P", &CKNLumenData::ShowHomePage},
    {IDC_HELP, "&Help", "Alt+H", &CKNLumenData::ShowHelp},
    {0, "&About", "Alt+A", &CKNLumenData::ShowAbout},
};

void set_image(QWidget* dialog, int id, const char* const* xpm) {
  if (auto* label = qobject_cast<QLabel*>(kn::ui::find_item(dialog, id))) {
    label->setPixmap(
        QPixmap(xpm).scaled(label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    label->setAlignment(Qt::AlignCenter);
  }
}

// Clears the busy flag however a request ends, unless handed on.
class busy_scope {
 public:
  explicit busy_scope(bool& busy) : busy_(&busy) { busy = true; }
  ~busy_scope() {
    if (busy_) *busy_ = false;
  }
  busy_scope(const busy_scope&) = delete;
  busy_scope& operator=(const busy_scope&) = delete;
  void dismiss() noexcept { busy_ = nullptr; }

 private:
  bool* busy_;
};

// How long the desktop's opener may take to say whether it opened an address. It may run the
// browser it starts to that browser's end: still running then, it is taken as having opened it.
constexpr int kOpenerMs = 3000;

// The desktop's "open" of an address (xdg-open, which knows the user's browser): true when it
// opened it or is still at it, false when there is none or it found no program for the address.
bool desktop_opens(const QString& address) {
  const QString opener = QStandardPaths::findExecutable("xdg-open");
  if (opener.isEmpty()) return false;
  auto process = std::make_unique<QProcess>();
  process->setProgram(opener);
  process->setArguments({address});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  QApplication::setOverrideCursor(Qt::WaitCursor);
  process->start();
  const bool started = process->waitForStarted(kOpenerMs);
  const bool finished = started && process->waitForFinished(kOpenerMs);
  QApplication::restoreOverrideCursor();
  if (!started) return false;
  if (!finished) {
    // Left to end on its own; the object goes with it.
    QProcess* running = process.release();
    QObject::connect(running, &QProcess::finished, running, &QObject::deleteLater);
    return true;
  }
  return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
}

// The browser command of the ".htm" type, cut before its "%1" argument.
std::optional<QStringList> registered_browser() {
  auto htm = kn::reg_key::open(HKEY_CLASSES_ROOT, ".htm");
  if (!htm) return std::nullopt;
  auto type = htm->get_string("");
  if (!type || type->empty()) return std::nullopt;
  auto command_key = kn::reg_key::open(HKEY_CLASSES_ROOT, *type + "\\shell\\open\\command");
  if (!command_key) return std::nullopt;
  auto command = command_key->get_string("");
  if (!command) return std::nullopt;
  if (auto cut = command->find("\"%1\""); cut != std::string::npos) command->resize(cut);
  QStringList args = QProcess::splitCommand(QString::fromStdString(*command));
  if (args.isEmpty()) return std::nullopt;
  return args;
}
}  // namespace

CKNLumenData::CKNLumenData() : file_(std::make_unique<kn::rapid_block_file>()) {
  kn::ui::ensure_application();
  HRESULT hr = CoCreateInstance(kn::clsid_from_progid("KNLumen.Instrument"), nullptr, CLSCTX_ALL,
                                IInstrument::iid, instrument_.put_void());
  if (FAILED(hr) && hr != E_NOINTERFACE) throw kn::hresult_error(hr);
  connect_.instrument = instrument_.get();
  connect_.file = file_.get();
  extent_ = kn::ui::template_extent(face_template);
}

CKNLumenData::~CKNLumenData() {
  delete window_.data();
}

template <class F>
void CKNLumenData::handle(F&& body) {
  // A handler may run modal loops in which the host releases the control.
  kn::com_ptr<IKNLumenData> self = kn::com_ptr<IKNLumenData>::copy_from(this);
  kn::controls::handle_event(window(), kCaption, std::forward<F>(body));
}

QWidget* CKNLumenData::window() {
  if (!window_) {
    window_ = kn::ui::create_dialog(face_template, nullptr);
    window_->setWindowFlag(Qt::Window);
    window_->setWindowTitle("KN Tabrix Lumen Toolbar");
    set_image(window_, IDC_MARK, toolbar_mark_image());
    for (const toolbar_entry& e : toolbar_entries) {
      auto* button = qobject_cast<QPushButton*>(kn::ui::find_item(window_, e.id));
      if (!button) continue;
      // The underlined letter: Alt and it press the button from anywhere in the window.
      button->setText(e.label);
      QObject::connect(button, &QPushButton::clicked, window_,
                       [this, member = e.member] { run_entry(member); });
    }
    // The same requests in a menu, for the keyboard: the context menu (a right click, the Menu
    // key, Shift+F10 on the toolbar) or Alt+T from anywhere in the window. About, which has no
    // button, has Alt+A.
    window_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(window_, &QWidget::customContextMenuRequested, window_,
                     [this](const QPoint& at) { show_menu(window_->mapToGlobal(at)); });
    const auto add_shortcut = [this](const QKeySequence& keys, Qt::ShortcutContext context,
                                     auto slot) {
      auto* action = new QAction(window_);
      action->setShortcut(keys);
      action->setShortcutContext(context);
      QObject::connect(action, &QAction::triggered, window_, slot);
      window_->addAction(action);
    };
    const auto below = [this] { show_menu(window_->mapToGlobal(QPoint(0, window_->height()))); };
    add_shortcut(QKeySequence(Qt::ALT | Qt::Key_T), Qt::WindowShortcut, below);
    add_shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), Qt::WidgetWithChildrenShortcut, below);
    add_shortcut(QKeySequence(Qt::ALT | Qt::Key_A), Qt::WindowShortcut,
                 [this] { run_entry(&CKNLumenData::ShowAbout); });
    paint_background();
    enable_buttons(connect_.connected_to_instrument || connect_.connected_to_file,
                   connect_.connected_to_instrument);
  }
  return window_;
}

void CKNLumenData::run_entry(HRESULT (CKNLumenData::*member)() noexcept) {
  kn::com_ptr<IKNLumenData> self = kn::com_ptr<IKNLumenData>::copy_from(this);
  (this->*member)();
}

void CKNLumenData::show_menu(const QPoint& at) {
  if (busy_) return;  // a request runs: its dialog has the keyboard
  QMenu menu(window_);
  std::vector<std::pair<QAction*, HRESULT (CKNLumenData::*)() noexcept>> actions;
  for (const toolbar_entry& e : toolbar_entries) {
    // The keys are the button's; the menu only names them.
    QAction* action = menu.addAction(QString(e.label) + '\t' + e.keys);
    if (e.id) {
      const QWidget* button = kn::ui::find_item(window_, e.id);
      action->setEnabled(button && button->isEnabled());
    }
    actions.emplace_back(action, e.member);
  }
  // The request runs once the menu is closed, not inside its loop.
  QAction* chosen = menu.exec(at);
  for (auto [action, member] : actions)
    if (action == chosen) return run_entry(member);
}

QWidget* CKNLumenData::dialog_owner() {
  QWidget* active = QApplication::activeWindow();
  return active ? active : window();
}

void CKNLumenData::enable_buttons(bool get_data, bool home_page) {
  if (QWidget* w = kn::ui::find_item(window(), IDC_GET_DATA)) w->setEnabled(get_data);
  if (QWidget* w = kn::ui::find_item(window(), IDC_HOME_PAGE)) w->setEnabled(home_page);
}

void CKNLumenData::show_busy() {
  kn::ui::message_box(window(), "Unable to handle request since one is currently processing",
                      kCaption, MB_OK | MB_ICONERROR);
}

bool CKNLumenData::refused_unattended(std::string_view dialog) {
  if (!kn::ui::unattended()) return false;
  // A modal dialog nobody can answer would hold the script for ever: it is refused at once, as
  // one message box (itself one line on stderr here).
  kn::ui::message_box(window(),
                      "The " + std::string(dialog) +
                          " dialog was not shown: no one can answer it here (no display, or "
                          "KN_UI_LOG is set)",
                      kCaption, MB_OK | MB_ICONERROR);
  return true;
}

bool CKNLumenData::module_check() {
  if (kn::instrument_source(instrument_).has_measurement_module()) return true;
  kn::bstr name;
  kn::check(instrument_->get_ConnectionName(name.put()));
  kn::ui::message_box(window(),
                      "'" + name.utf8() + "' " +
                          "has no measurement modules configured to transfer data." +
                          " Either modify its existing configuration to include a measurement "
                          "module" +
                          " or load a configuration file that includes a measurement module.",
                      kCaption, MB_OK | MB_ICONERROR);
  return false;
}

// ---- IKNLumenData -------------------------------------------------------------------------------

HRESULT CKNLumenData::put_ApplicationContainer(IUnknown* newVal) noexcept {
  handle([&] {
    container_ = kn::com_ptr<IUnknown>::copy_from(newVal);
    get_data_.SetContainer(newVal);
    dirty_ = true;
  });
  return S_OK;
}

HRESULT CKNLumenData::ShowConnect() noexcept {
  handle([&] { show_connect(); });
  return S_OK;
}

void CKNLumenData::show_connect() {
  if (busy_) return show_busy();
  if (refused_unattended("Connect")) return;
  busy_scope busy(busy_);
  const int r = connect_.DoModal(dialog_owner());
  // Runs the Get Data dialog with the busy flag lent to it.
  auto get_data = [&] {
    busy_ = false;
    show_get_data(false);
    if (busy_) {
      busy.dismiss();
      show_busy();
      return false;
    }
    busy_ = true;
    return true;
  };
  if (connect_.connected_to_instrument) {
    enable_buttons(true, true);
    if (r == 1 && module_check() && !get_data()) return;
    fire<_IKNLumenDataEvents>(DISPID_ConnectedToInstrument);
  } else if (connect_.connected_to_file) {
    enable_buttons(true, false);
    if (r == 1 && !get_data()) return;
    fire<_IKNLumenDataEvents>(DISPID_ConnectedToFile);
  } else {
    enable_buttons(false, false);
  }
  dirty_ = true;
}

HRESULT CKNLumenData::ShowGetData() noexcept {
  handle([&] { show_get_data(false); });
  return S_OK;
}

HRESULT CKNLumenData::GetData() noexcept {
  handle([&] { show_get_data(true); });
  return S_OK;
}

void CKNLumenData::show_get_data(bool hidden_first) {
  if (busy_) return show_busy();
  busy_scope busy(busy_);
  if (connect_.connected_to_instrument) {
    get_data_.SetInstrument(instrument_.get());
    if (!module_check()) {
      dirty_ = true;
      return;
    }
  } else if (!connect_.connected_to_file) {
    kn::ui::message_box(window(), "Connection to a Logic Analyzer or File not establshied",
                        kCaption, MB_OK | MB_ICONERROR);
    dirty_ = true;
    return;
  } else {
    get_data_.SetFile(file_.get());
  }
  // A request that got this far counts as a change, whether or not it ends in a transfer; an
  // error thrown on the way only clears the busy flag.
  dirty_ = true;
  if (hidden_first && get_data_.run_ok_steps_hidden(dialog_owner())) return;
  if (refused_unattended("Get Data")) return;
  get_data_.DoModal(dialog_owner());
}

std::optional<std::string> CKNLumenData::instrument_url() {
  if (!connect_.connected_to_instrument) return std::nullopt;
  kn::bstr name;
  kn::check(instrument_->get_ConnectionName(name.put()));
  return "http://" + name.utf8();
}

HRESULT CKNLumenData::GetInstrumentURL(BSTR* url) noexcept {
  if (!url) return E_POINTER;
  *url = nullptr;
  handle([&] {
    auto text = instrument_url();
    if (!text) {
      kn::ui::message_box(window(), "You must connect to a Logic Analyzer to get its URL", kCaption,
                          MB_OK | MB_ICONERROR);
      return;
    }
    *url = kn::bstr(*text).detach();
  });
  return S_OK;
}

HRESULT CKNLumenData::ShowHomePage() noexcept {
  handle([&] { show_home_page(); });
  return S_OK;
}

void CKNLumenData::show_home_page() {
  auto url = instrument_url();
  if (!url) {
    kn::ui::message_box(window(), "You must connect to a Logic Analyzer to display its home page",
                        kCaption, MB_OK | MB_ICONERROR);
    return;
  }
  const QString address = QString::fromStdString(*url);
  if (desktop_opens(address)) return;
  // The browser of the registry runs with the URL as one argument of its own: no shell ever
  // sees the host name.
  if (auto command = registered_browser()) {
    const QString program = command->takeFirst();
    command->append(address);
    if (QProcess::startDetached(program, *command)) return;
  }
  kn::ui::message_box(window(),
                      "Failed to automatically open the Instrument Home Page URL '" + *url +
                          "';  Try manually starting your browser and going to the home page "
                          "directly",
                      kCaption, MB_OK | MB_ICONINFORMATION);
}

HRESULT CKNLumenData::ShowHelp() noexcept {
  handle([&] { show_help_topic(window(), kHelpToolbar); });
  return S_OK;
}

QWidget* CKNLumenData::create_about_box(QWidget* owner) {
  auto* about = static_cast<QDialog*>(kn::ui::create_dialog(about_template, owner));
  set_image(about, IDC_LOGO, about_logo_image());
  for (auto* label : about->findChildren<QLabel*>())
    if (!label->text().isEmpty()) label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  if (auto* ok = qobject_cast<QPushButton*>(kn::ui::find_item(about, IDOK)))
    QObject::connect(ok, &QPushButton::clicked, about, &QDialog::accept);
  return about;
}

HRESULT CKNLumenData::ShowAbout() noexcept {
  handle([&] {
    if (refused_unattended("About")) return;
    std::unique_ptr<QWidget> about(create_about_box(dialog_owner()));
    static_cast<QDialog*>(about.get())->exec();
  });
  return S_OK;
}

HRESULT CKNLumenData::get_IsInstrumentConnected(LONG* pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = connect_.connected_to_instrument ? 1 : 0;
  return S_OK;
}

HRESULT CKNLumenData::get_IsFileConnected(LONG* pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = connect_.connected_to_file ? 1 : 0;
  return S_OK;
}

HRESULT CKNLumenData::get_Instrument(IDispatch** pVal) noexcept {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  handle([&] {
    if (instrument_) kn::check(instrument_->QueryInterface(IDispatch::iid, (void**)pVal));
  });
  return S_OK;
}

// ---- IPersistStreamInit -------------------------------------------------------------------------

HRESULT CKNLumenData::Save(IStream* stream, BOOL clear_dirty) noexcept {
  return kn::guard(persist_source(), kn::controls::window_errors, [&]() -> HRESULT {
    if (!stream) return kn::bare_failure(E_POINTER);
    save_control_stream(stream, connect_, get_data_, extent_);
    if (clear_dirty) dirty_ = false;
    return S_OK;
  });
}

HRESULT CKNLumenData::Load(IStream* stream) noexcept {
  return kn::guard(persist_source(), kn::controls::window_errors, [&]() -> HRESULT {
    if (!stream) return kn::bare_failure(E_POINTER);
    load_control_stream(stream, connect_, get_data_, extent_);
    dirty_ = false;
    return S_OK;
  });
}

// ---- IKNInPlaceControl --------------------------------------------------------------------------

HRESULT CKNLumenData::CreateInPlaceWindow(QWidget* parent, QWidget** out) noexcept {
  return kn::guard(source(), kn::controls::window_errors, [&]() -> HRESULT {
    if (!out || !parent) return kn::bare_failure(E_POINTER);
    *out = nullptr;
    QWidget* w = window();
    w->setWindowFlag(Qt::Window, false);
    w->setParent(parent);
    w->move(0, 0);
    w->show();
    *out = w;
    return S_OK;
  });
}
}  // namespace kn::lumen
