// The Get Data dialog's window: the source list, the hosted broker with its destination view,
// the range of samples with its scroll bar and warnings, and the OK that runs the transfer.
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>

#include "Controls/KNLumenDataCtl/FileErrors.h"
#include "Controls/KNLumenDataCtl/GetDataDlg.h"
#include "Controls/KNLumenDataCtl/HelpWindow.h"
#include "Controls/KNLumenDataCtl/Icons.h"
#include "Controls/KNLumenDataCtl/InstallPaths.h"
#include "Controls/KNLumenDataCtl/InstrumentSource/instrument_source.h"
#include "Controls/KNLumenDataCtl/SampleRange.h"
#include "Controls/KNLumenDataCtl/TransferProgressDlg.h"
#include "Controls/KNLumenDataCtl/dialog_ids.h"
#include "Controls/common/ErrorReporting.h"
#include "Controls/common/WindowClass.h"
#include "platform/automation/array_data.h"
#include "platform/com/connection.h"
#include "platform/com/implements.h"
#include "platform/ui/application.h"
#include "platform/ui/control_host.h"
#include "platform/ui/dialog.h"

namespace kn::lumen {
namespace {
using kn::ui::dialog_item;
using kn::ui::item_kind;

// Title of every message box this window shows, and the caption handle_event uses when it reports
// an error thrown inside an event handler.
constexpr std::string_view kCaption = "Get Data Error";

// Built once as a function-local static, so each dialog made from it shares one template. The
// warning edit covers the same area as the trigger marker, scroll bar and bound labels (from y 164
// down), and show_range_controls keeps only one of the two visible.
const kn::ui::dialog_template& get_data_template() {
  static const kn::ui::dialog_template t{
      .cx = 251,
      .cy = 253,
      .caption = "Get Data",
      .items = {
          {IDC_SOURCE, item_kind::combo_box, "", 7, 7, 237, 100, CBS_DROPDOWNLIST | WS_TABSTOP},
          {IDC_WHERE, item_kind::group_box, "Where to transfer the samples", 7, 24, 237, 128},
          {IDC_BROKER, item_kind::control, "{FD06A53E-FA89-48AB-B90A-C7E470EA8CC8}", 12, 35, 227,
           112, WS_TABSTOP},
          {-1, item_kind::group_box, "Samples to transfer", 7, 155, 237, 72},
          {IDC_TRIGGER_TEXT, item_kind::static_text, "0", 12, 164, 16, 8, SS_CENTER, true},
          {IDC_TRIGGER_ICON, item_kind::static_text, "", 16, 172, 8, 8},
          {IDC_RANGE, item_kind::scroll_bar, "", 12, 181, 227, 10, WS_TABSTOP},
          {IDC_LOWER, item_kind::static_text, "0", 12, 193, 70, 8},
          {IDC_UPPER, item_kind::static_text, "0", 169, 193, 70, 8, SS_RIGHT},
          {IDC_WARNING, item_kind::edit, "", 12, 164, 227, 38,
           ES_MULTILINE | ES_READONLY | WS_BORDER, true},
          {-1, item_kind::static_text, "Starting at sample:", 12, 209, 66, 8},
          {IDC_START, item_kind::edit, "", 79, 207, 44, 12, WS_BORDER | WS_TABSTOP},
          {-1, item_kind::static_text, "Number of samples:", 129, 209, 64, 8},
          {IDC_COUNT, item_kind::edit, "", 194, 207, 45, 12, ES_NUMBER | WS_BORDER | WS_TABSTOP},
          {IDOK, item_kind::default_push_button, "OK", 7, 233, 50, 14, WS_TABSTOP},
          {IDCANCEL, item_kind::push_button, "Cancel", 62, 233, 50, 14, WS_TABSTOP},
          {IDHELP, item_kind::push_button, "Help", 117, 233, 50, 14, WS_TABSTOP},
          {IDC_REFRESH, item_kind::push_button, "Refresh", 194, 233, 50, 14, WS_TABSTOP},
      }};
  return t;
}

// Reads the text through WindowClass into a bstr and returns it as UTF-8, which is the form
// sample_range parses.
std::string text_of(QWidget* w) {
  kn::bstr text;
  kn::controls::WindowClass(w).GetWindowText(text.put());
  return text.utf8();
}
// Passes the length explicitly, so the text does not need a terminating zero to be converted.
QString qtext(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Receives the destination's NumSelectedItemsModified.
class selection_sink final : public kn::implements<selection_sink, _IKNRawDataEventSinkEvents> {
 public:
  // Invoke answers S_OK and does nothing for any other dispid or an argument count other than one.
  // The count is coerced to VT_I4 so another numeric type still arrives; a value that cannot be
  // coerced returns DISP_E_TYPEMISMATCH. After detach, events are dropped because the handler is
  // called only while it is set.
  explicit selection_sink(std::function<void(LONG)> handler) : handler_(std::move(handler)) {}
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) noexcept override {
    if (id != DISPID_NumSelectedItemsModified || !params || params->cArgs != 1) return S_OK;
    kn::variant count;
    if (FAILED(VariantChangeType(&count, &params->rgvarg[0], 0, VT_I4))) return DISP_E_TYPEMISMATCH;
    if (handler_) handler_(count.lVal);
    return S_OK;
  }
  void detach() { handler_ = nullptr; }

 private:
  std::function<void(LONG)> handler_;
};
}  // namespace

// One showing of the dialog: its window, the hosted broker and the range state.
class get_data_window {
 public:
  // Builds the dialog and connects its handlers; the broker is not created until Open.
  get_data_window(CGetDataDlg& owner, QWidget* parent);
  ~get_data_window();

  // The opening steps; false when the dialog must end with 0 (the error shown).
  bool Open();
  // The OK steps; true when the transfer ran.
  bool Ok();
  // Runs the dialog modally and returns the code passed to done: 1 after a transfer ran, 2 for
  // Cancel, or QDialog's 0 when it is rejected some other way.
  int Exec();

  QDialog* dialog() const noexcept { return dialog_; }

 private:
  template <class T>
  T* item(int id) const {
    return qobject_cast<T*>(kn::ui::find_item(dialog_, id));
  }
  void Connect();
  void Disconnect() noexcept;
  void make_room_for(const QSize& broker);
  void fill_from_file(const kn::bstr& key);
  void fill_from_instrument(const kn::bstr& key);
  void Fill(const kn::bstr& key);
  void set_up_range(std::int64_t first_sample, std::int64_t last_sample, LONG count, LONG centred,
                    LONG start);
  // The source a source list entry names: a data set by its whole name, a module by the name
  // before its description.
  std::string source_of(const std::string& entry) const;
  void place_trigger_marker();
  void on_count_changed();
  void on_start_changed();
  void on_scroll(int action);
  void Show(const range_outcome& outcome);
  void show_range_controls(bool show);
  void update_scroll_bar();
  void set_start_text(LONG value);
  void save_and_refill(const std::string& selected);
  void offer_handles(std::vector<std::string> names);

  // Must outlive this window; it supplies the file or instrument source, the settings and
  // RunTransfer.
  CGetDataDlg& owner_;
  QDialog* dialog_ = nullptr;
  kn::ui::control_site site_;
  kn::com_ptr<IKNTransferBroker> broker_;
  kn::com_ptr<IKNTransferRawDataType> destination_;
  kn::com_ptr<IConnectionPoint> point_;
  kn::com_ptr<selection_sink> sink_;
  // Zero means not advised; Disconnect calls Unadvise only with a non-zero cookie.
  DWORD cookie_ = 0;
  // The template positions of the trigger text and icon, taken in Open after make_room_for.
  // place_trigger_marker shifts from these positions, so repeated placements do not accumulate.
  QPoint markerTextAt_, markerIconAt_;
  // The destination's selection count, last reported by the sink. Ok passes it to range_.refusal,
  // and OK is enabled only while it is above zero.
  LONG selected_ = 0;
  sample_range range_;
  // Set while the dialog itself writes the edits, whose change handlers then stay quiet.
  bool updating_ = false;
  // The source list's entry shown, to tell a real change of selection.
  int shownIndex_ = -1;
};

// OK starts disabled and is enabled only by the sink's selection count. guarded wraps a handler
// with no arguments so that anything it throws is reported through handle_event against this
// dialog. The scroll bar handler takes an int, so it is wrapped by hand. OK is not wrapped because
// Ok runs its own handle_event and closes with 1 only when the transfer ran.
get_data_window::get_data_window(CGetDataDlg& owner, QWidget* parent) : owner_(owner) {
  dialog_ = static_cast<QDialog*>(kn::ui::create_dialog(get_data_template(), parent));
  item<QLabel>(IDC_TRIGGER_ICON)
      ->setPixmap(QPixmap(trigger_marker_image())
                      .scaled(item<QLabel>(IDC_TRIGGER_ICON)->size(), Qt::KeepAspectRatio));
  item<QPushButton>(IDOK)->setEnabled(false);
  auto* combo = item<QComboBox>(IDC_SOURCE);
  auto* start = item<QLineEdit>(IDC_START);
  auto* count = item<QLineEdit>(IDC_COUNT);
  auto* bar = item<QScrollBar>(IDC_RANGE);
  HWND h(dialog_);
  auto guarded = [h](auto body) {
    return [h, body]() mutable { kn::controls::handle_event(h, kCaption, body); };
  };
  // Activating the entry already shown does nothing. Any other entry saves the current edits and
  // view state through save_and_refill, then fills the range for the new source.
  QObject::connect(combo, &QComboBox::activated, dialog_, guarded([this]() {
                     auto* c = item<QComboBox>(IDC_SOURCE);
                     if (c->currentIndex() == shownIndex_) return;
                     save_and_refill(c->currentText().toStdString());
                   }));
  QObject::connect(start, &QLineEdit::textChanged, dialog_,
                   guarded([this] { on_start_changed(); }));
  QObject::connect(count, &QLineEdit::textChanged, dialog_,
                   guarded([this] { on_count_changed(); }));
  QObject::connect(bar, &QScrollBar::actionTriggered, dialog_, [this, h](int action) {
    kn::controls::handle_event(h, kCaption, [&] { on_scroll(action); });
  });
  QObject::connect(item<QPushButton>(IDOK), &QPushButton::clicked, dialog_, [this] {
    if (Ok()) dialog_->done(1);
  });
  QObject::connect(item<QPushButton>(IDCANCEL), &QPushButton::clicked, dialog_,
                   [this] { dialog_->done(2); });
  QObject::connect(item<QPushButton>(IDHELP), &QPushButton::clicked, dialog_,
                   guarded([this] { show_help_topic(dialog_, kHelpGetData); }));
  // Refresh runs the same save and refill for the entry already shown, so the catalogue or module
  // list is read again.
  QObject::connect(item<QPushButton>(IDC_REFRESH), &QPushButton::clicked, dialog_, guarded([this] {
                     save_and_refill(item<QComboBox>(IDC_SOURCE)->currentText().toStdString());
                   }));
}

// Disconnect runs first so no selection event reaches a window being destroyed. The broker
// interfaces are released before the site destroys the hosted control, and the dialog goes last
// along with its child items.
get_data_window::~get_data_window() {
  Disconnect();
  destination_ = nullptr;
  broker_ = nullptr;
  site_.reset();
  delete dialog_;
}

// The broker keeps its own size, which may exceed the place the template gives it: the dialog
// then grows, the items below the broker move down and those on the right move right, so that
// nothing of the broker's view is cut off.
void get_data_window::make_room_for(const QSize& broker) {
  // For example, a broker 300 wide in a place 227 wide gives dx 73. Items whose left edge lies in
  // the right half move right by 73; left-half items wider than half the dialog stretch by 73;
  // items below the broker's bottom move down by dy. Both the broker's place and the IDC_WHERE
  // group box grow by dx and dy. The dialog is then fixed at its enlarged size.
  QWidget* place = kn::ui::find_item(dialog_, IDC_BROKER);
  const int dx = std::max(0, broker.width() - place->width());
  const int dy = std::max(0, broker.height() - place->height());
  if (dx == 0 && dy == 0) return;
  const int half = dialog_->width() / 2;
  const int below = place->geometry().bottom();
  for (QObject* child : dialog_->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (!w || w->isWindow()) continue;
    QRect g = w->geometry();
    if (w == place) {
      g.setSize(g.size() + QSize(dx, dy));
    } else if (kn::ui::dialog_item_id(w) == IDC_WHERE) {
      g.setSize(g.size() + QSize(dx, dy));
    } else {
      if (g.top() > below) g.translate(0, dy);
      if (g.left() >= half) {
        g.translate(dx, 0);
      } else if (g.width() > half) {
        g.setWidth(g.width() + dx);
      }
    }
    w->setGeometry(g);
  }
  dialog_->setFixedSize(dialog_->size() + QSize(dx, dy));
}

// A call that succeeds but returns no relay becomes E_POINTER. The sink's handler stores the count
// and enables OK only when n > 0; the cookie from Advise is kept for Disconnect.
void get_data_window::Connect() {
  kn::com_ptr<IKNRawDataEventSink> relay;
  kn::check(destination_->get_KNRawDataEventSink(relay.put()));
  if (!relay) throw kn::hresult_error(E_POINTER);
  auto container = relay.as<IConnectionPointContainer>();
  kn::check(container->FindConnectionPoint(_IKNRawDataEventSinkEvents::iid, point_.put()));
  sink_ = kn::make_self<selection_sink>([this](LONG n) {
    selected_ = n;
    item<QPushButton>(IDOK)->setEnabled(n > 0);
  });
  kn::check(point_->Advise(sink_.get(), &cookie_));
}

// Clears point_, sink_ and the cookie, so a second call does nothing more; the result of Unadvise
// is ignored.
void get_data_window::Disconnect() noexcept {
  if (sink_) sink_->detach();
  if (point_ && cookie_) point_->Unadvise(cookie_);
  cookie_ = 0;
  point_ = nullptr;
  sink_ = nullptr;
}

// Without a container the error is shown and no broker is created. Otherwise the steps run inside
// handle_event, whose result is Open's. The order matters: the container is set before the viewer
// types are asked for, and the first type is taken. Connect runs before the fill, so selection
// changes caused by restoring a view state reach the sink. A file opens on its last data set; an
// instrument opens with an empty key.
bool get_data_window::Open() {
  if (!owner_.container()) {
    kn::ui::message_box(dialog_, kNoDestination, kCaption, MB_OK | MB_ICONERROR);
    return false;
  }
  return kn::controls::handle_event(dialog_, kCaption, [&] {
    QWidget* place = kn::ui::find_item(dialog_, IDC_BROKER);
    site_.create(CLSID_KNTransferBroker, place);
    if (QWidget* w = site_.window().get()) {
      make_room_for(w->size());
      // place is the broker window's parent, so its rect starts at 0,0 and the broker fills the
      // place that make_room_for enlarged.
      w->setGeometry(place->rect());
    }
    markerTextAt_ = item<QLabel>(IDC_TRIGGER_TEXT)->pos();
    markerIconAt_ = item<QLabel>(IDC_TRIGGER_ICON)->pos();
    site_.set_background(kn::ui::button_face());
    broker_ = kn::com_ptr<IUnknown>::copy_from(site_.control()).as<IKNTransferBroker>();
    selected_ = 0;
    kn::check(broker_->put_ApplicationContainer(owner_.container()));
    kn::safearray types;
    kn::check(broker_->get_ApplicationViewerTypes(types.put()));
    const std::vector<std::string> viewers = kn::strings_of(types.get());
    if (viewers.empty()) throw kn::hresult_error(E_FAIL, std::string(kNoDestination));
    kn::check(broker_->put_ApplicationViewerType(kn::bstr(viewers.front()).get()));
    kn::com_ptr<IKNTransferType> view;
    kn::check(broker_->get_KNTransferType(view.put()));
    if (!view) throw kn::hresult_error(E_POINTER);
    destination_ = view.as<IKNTransferRawDataType>();
    kn::check(destination_->put_DataHandleHeader(kn::bstr("Labels").get()));
    Connect();
    if (owner_.file()) {
      fill_from_file(owner_.settings().current_data_set);
    } else if (owner_.instrument()) {
      fill_from_instrument(kn::bstr());
    }
  });
}

// Does nothing when the owner has neither a file nor an instrument.
void get_data_window::Fill(const kn::bstr& key) {
  if (owner_.file()) {
    fill_from_file(key);
  } else if (owner_.instrument()) {
    fill_from_instrument(key);
  }
}

// Takes the names by value, so the appended kDataInfoHandle does not reach the caller's list. The
// destination receives them as a BSTR safearray passed by address.
void get_data_window::offer_handles(std::vector<std::string> names) {
  names.emplace_back(kDataInfoHandle);
  const kn::safearray handles = kn::bstr_array(names);
  SAFEARRAY* array = handles.get();
  kn::check(destination_->AvailableDataHandles(&array));
}

// shownIndex_ is reset to -1 so the list reads as showing nothing until a data set is chosen.
// Catalogue errors are turned into exceptions by raise_file_errors before the list is filled. An
// empty catalogue leaves the list empty and the range controls untouched. The destination is reset
// before the record's view state is restored, and the handles are offered last.
void get_data_window::fill_from_file(const kn::bstr& key) {
  auto& settings = owner_.settings();
  auto* combo = item<QComboBox>(IDC_SOURCE);
  combo->clear();
  shownIndex_ = -1;
  const std::vector<kn::data_set_entry>* catalogue = nullptr;
  raise_file_errors([&] { catalogue = &owner_.file()->catalogue(); });
  kn::controls::CComboBox list(combo);
  for (const kn::data_set_entry& set : *catalogue) list.AddString(set.name);
  if (catalogue->empty()) return;
  const std::size_t chosen = CGetDataDlg::choose_data_set(*catalogue, key);
  const kn::data_set_entry& set = (*catalogue)[chosen];
  settings.current_data_set = kn::bstr(set.name);
  // The settings of the data set shown: the one record of its name.
  CDlgInfo& record = settings.file_settings.FindOrCreate(settings.current_data_set);
  list.SetCurrentSelection(static_cast<int>(chosen));
  shownIndex_ = static_cast<int>(chosen);
  set_up_range(set.first_sample(), set.last_sample(), record.count, record.centred, record.start);
  kn::check(destination_->ResetContent());
  CGetDataDlg::restore_view_state(record, broker_.get());
  offer_handles(set.label_names);
}

// Entries read "name  (description)". The entry shown is the first one whose text starts with the
// chosen module's name. When choose_module finds no module the fill stops with a described error;
// any notice it gives is shown as information before the range is set up.
void get_data_window::fill_from_instrument(const kn::bstr& key) {
  auto& settings = owner_.settings();
  auto* combo = item<QComboBox>(IDC_SOURCE);
  combo->clear();
  shownIndex_ = -1;
  const kn::instrument_source source(kn::com_ptr<IInstrument>::copy_from(owner_.instrument()));
  const std::vector<kn::measurement_module> modules = source.measurement_modules();
  for (const kn::measurement_module& m : modules)
    combo->addItem(qtext(m.name + "  (" + m.description + ")"));
  if (modules.empty()) return;
  // An empty key (the opening) shows the module shown last, when it still has data; no record is
  // made for the key itself, only for the module shown.
  const kn::module_choice choice =
      kn::instrument_source::choose_module(modules, key.utf8(), settings.current_module.utf8());
  if (choice.reason == kn::module_choice::how::none)
    kn::controls::RaiseDescribed("No module data has been acquired");
  if (const std::string notice = choice.notice(); !notice.empty())
    kn::ui::message_box(dialog_, notice, kCaption, MB_OK | MB_ICONINFORMATION);
  const kn::measurement_module& chosen = modules[choice.index];
  settings.current_module = kn::bstr(chosen.name);
  const QString prefix = qtext(chosen.name);
  for (int i = 0; i < combo->count(); ++i) {
    if (combo->itemText(i).startsWith(prefix)) {
      combo->setCurrentIndex(i);
      shownIndex_ = i;
      break;
    }
  }
  CDlgInfo& m = settings.instrument_settings.FindOrCreate(settings.current_module);
  const kn::module_acquisition acquisition =
      kn::instrument_source::acquisition_of(chosen.module.get(), chosen.name);
  // The states are the sample numbers: the range runs from StartState to EndState, wherever
  // state 0 lies.
  const auto range = acquisition.state_range();
  kn::module_acquisition::row_count(range);
  set_up_range(range.first, range.second, m.count, m.centred, m.start);
  kn::check(destination_->ResetContent());
  CGetDataDlg::restore_view_state(m, broker_.get());
  offer_handles(acquisition.label_names());
}

// updating_ stays set while the bar's range and both edits are written, so their change handlers
// stay quiet. on_count_changed and on_start_changed are then called once each, showing the outcome
// of the new texts. A negative last row gives the bar the range 0 to 0.
void get_data_window::set_up_range(std::int64_t first_sample, std::int64_t last_sample, LONG count,
                                   LONG centred, LONG start) {
  range_.set_up(first_sample, last_sample, count, centred, start);
  kn::controls::WindowClass(item<QLabel>(IDC_LOWER)).SetWindowText(range_.lower_text());
  kn::controls::WindowClass(item<QLabel>(IDC_UPPER)).SetWindowText(range_.upper_text());
  auto* bar = item<QScrollBar>(IDC_RANGE);
  updating_ = true;
  bar->setRange(0, std::max<LONG>(0, range_.last_row()));
  kn::controls::WindowClass(item<QLineEdit>(IDC_COUNT))
      .SetWindowText(std::to_string(range_.count()));
  set_start_text(range_.start_value());
  updating_ = false;
  on_count_changed();
  on_start_changed();
  place_trigger_marker();
}

// The shift centres the trigger text on the marker's x within the bar. For example, marker_x of
// 100 and a text 16 wide give a shift of 92 from the stored positions, and the icon moves by the
// same amount. The text is hidden while the warning shows or when it would overlap the lower or
// upper number.
void get_data_window::place_trigger_marker() {
  auto* text = item<QLabel>(IDC_TRIGGER_TEXT);
  auto* icon = item<QLabel>(IDC_TRIGGER_ICON);
  RECT bar{};
  kn::controls::WindowClass(item<QScrollBar>(IDC_RANGE)).GetClientRect(bar);
  const int shift = range_.marker_x(bar.right) - text->width() / 2;
  text->move(markerTextAt_.x() + shift, markerTextAt_.y());
  icon->move(markerIconAt_.x() + shift, markerIconAt_.y());
  const QRect lower = item<QLabel>(IDC_LOWER)->geometry();
  const QRect upper = item<QLabel>(IDC_UPPER)->geometry();
  // Measured by the texts' drawn extent, as the bound labels are wider than their texts.
  const QFontMetrics m(text->font());
  const int lower_right = lower.left() + m.horizontalAdvance(item<QLabel>(IDC_LOWER)->text());
  const int upper_left = upper.right() - m.horizontalAdvance(item<QLabel>(IDC_UPPER)->text());
  const bool fits = marker_text_fits(text->x(), text->geometry().right(), lower_right, upper_left);
  const bool warning = !item<QPlainTextEdit>(IDC_WARNING)->isHidden();
  text->setVisible(fits && !warning);
}

// The warning and the range controls share one area, so showing one hides the other. The trigger
// text is left to place_trigger_marker, which also checks whether it fits.
void get_data_window::show_range_controls(bool show) {
  item<QPlainTextEdit>(IDC_WARNING)->setVisible(!show);
  for (int id : {IDC_RANGE, IDC_LOWER, IDC_UPPER, IDC_TRIGGER_ICON})
    kn::ui::find_item(dialog_, id)->setVisible(show);
  if (show) {
    place_trigger_marker();
  } else {
    item<QLabel>(IDC_TRIGGER_TEXT)->setVisible(false);
  }
}

// A bad number only shows the error and leaves the controls as they were; unchanged does nothing.
void get_data_window::Show(const range_outcome& outcome) {
  switch (outcome.kind) {
    case range_outcome::controls:
      show_range_controls(true);
      update_scroll_bar();
      break;
    case range_outcome::warning:
      item<QPlainTextEdit>(IDC_WARNING)->setPlainText(qtext(outcome.text));
      show_range_controls(false);
      break;
    case range_outcome::bad_number:
      kn::ui::message_box(dialog_, outcome.text, kCaption, MB_OK | MB_ICONERROR);
      break;
    case range_outcome::unchanged:
      break;
  }
}

// The previous updating_ is restored rather than cleared, so a call made while set_up_range
// already holds the flag does not end it early.
void get_data_window::update_scroll_bar() {
  auto* bar = item<QScrollBar>(IDC_RANGE);
  const bool was = updating_;
  updating_ = true;
  bar->setPageStep(range_.bar_page());
  bar->setMaximum(range_.bar_maximum());
  bar->setSingleStep(range_.step());
  bar->setValue(range_.first_row());
  bar->setEnabled(range_.bar_enabled());
  updating_ = was;
}

// Writing the start edit would otherwise fire on_start_changed and reparse the text the range
// itself produced.
void get_data_window::set_start_text(LONG value) {
  const bool was = updating_;
  updating_ = true;
  kn::controls::WindowClass(item<QLineEdit>(IDC_START)).SetWindowText(std::to_string(value));
  updating_ = was;
}

// Both handlers pass the two texts as they stand; range_ parses them and decides what Show
// displays.
void get_data_window::on_count_changed() {
  if (updating_) return;
  Show(range_.count_changed(text_of(item<QLineEdit>(IDC_COUNT)),
                            text_of(item<QLineEdit>(IDC_START))));
}

void get_data_window::on_start_changed() {
  if (updating_) return;
  Show(range_.start_changed(text_of(item<QLineEdit>(IDC_START)),
                            text_of(item<QLineEdit>(IDC_COUNT))));
}

// Qt actions with no matching request, such as SliderNoAction, go through as other. The tracking
// position is read from the scroll bar's info; range_.scroll returns the slider position to set,
// and the start edit is rewritten quietly.
void get_data_window::on_scroll(int action) {
  auto* bar = item<QScrollBar>(IDC_RANGE);
  scroll_request request = scroll_request::other;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      request = scroll_request::line_left;
      break;
    case QAbstractSlider::SliderSingleStepAdd:
      request = scroll_request::line_right;
      break;
    case QAbstractSlider::SliderPageStepSub:
      request = scroll_request::page_left;
      break;
    case QAbstractSlider::SliderPageStepAdd:
      request = scroll_request::page_right;
      break;
    case QAbstractSlider::SliderMove:
      request = scroll_request::track;
      break;
    case QAbstractSlider::SliderToMinimum:
      request = scroll_request::left_end;
      break;
    case QAbstractSlider::SliderToMaximum:
      request = scroll_request::right_end;
      break;
    default:
      break;
  }
  SCROLLINFO info{};
  info.fMask = SIF_TRACKPOS;
  kn::controls::CScrollBar(bar).GetScrollInfo(info);
  bar->setSliderPosition(range_.scroll(request, info.nTrackPos));
  set_start_text(range_.start_value());
}

// The full entry text for a file's data set; for an instrument, module_name takes the name part of
// the entry.
std::string get_data_window::source_of(const std::string& entry) const {
  return owner_.file() ? entry : module_name(entry);
}

// The start and count are taken as the leading values of the edit texts and saved together with
// the broker's state, then the range is filled for that source.
void get_data_window::save_and_refill(const std::string& selected) {
  const std::string name = source_of(selected);
  owner_.save_source_settings(kn::bstr(name), leading_value(text_of(item<QLineEdit>(IDC_START))),
                              leading_value(text_of(item<QLineEdit>(IDC_COUNT))), broker_.get());
  Fill(kn::bstr(name));
}

// ran stays false when the range refuses the request, when the transfer reports it did not run, or
// when anything inside throws, since handle_event reports the error. The progress dialog is
// created only when RunTransfer asks for it, with this dialog as its parent.
bool get_data_window::Ok() {
  bool ran = false;
  kn::controls::handle_event(dialog_, kCaption, [&] {
    const std::string source = source_of(text_of(item<QComboBox>(IDC_SOURCE)));
    const std::string start = text_of(item<QLineEdit>(IDC_START));
    const std::string count = text_of(item<QLineEdit>(IDC_COUNT));
    if (auto refusal = range_.refusal(selected_, start, count)) {
      kn::ui::message_box(dialog_, *refusal, kCaption, MB_OK | MB_ICONERROR);
      return;
    }
    transfer_context context;
    context.destination = destination_.get();
    context.broker = broker_.get();
    context.make_progress = [this] { return std::make_unique<CTransferProgressDlg>(dialog_); };
    ran = owner_.RunTransfer(source, leading_value(start), leading_value(count), context);
  });
  return ran;
}

int get_data_window::Exec() {
  return dialog_->exec();
}

// Returns 0 when Open fails. The unique_ptr destroys the window on return, which disconnects the
// sink.
int CGetDataDlg::DoModal(QWidget* owner) {
  kn::ui::ensure_application();
  auto window = std::make_unique<get_data_window>(*this, owner);
  if (!window->Open()) return 0;
  return window->Exec();
}

// Runs Open and Ok without exec, so the dialog never appears; the result is whether the transfer
// ran.
bool CGetDataDlg::run_ok_steps_hidden(QWidget* owner) {
  kn::ui::ensure_application();
  auto window = std::make_unique<get_data_window>(*this, owner);
  if (!window->Open()) return false;
  return window->Ok();
}
}  // namespace kn::lumen
