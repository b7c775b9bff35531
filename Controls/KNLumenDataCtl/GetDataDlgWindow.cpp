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
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "Controls/KNLumenDataCtl/FileErrors.h"
#include "Controls/KNLumenDataCtl/GetDataDlg.h"
#include "Controls/KNLumenDataCtl/GetDataDlgWindow.h"
#include "Controls/KNLumenDataCtl/HelpWindow.h"
#include "Controls/KNLumenDataCtl/Icons.h"
#include "Controls/KNLumenDataCtl/InstallPaths.h"
#include "Controls/KNLumenDataCtl/InstrumentSource/instrument_source.h"
#include "Controls/KNLumenDataCtl/TransferProgressDlg.h"
#include "Controls/common/ErrorReporting.h"
#include "platform/com/connection.h"
#include "platform/com/implements.h"
#include "platform/ui/application.h"
#include "platform/ui/control_host.h"
#include "platform/ui/dialog.h"

namespace {
using kn::ui::dialog_item;
using kn::ui::item_kind;

constexpr std::string_view kCaption = "Get Data Error";
constexpr std::string_view kNoData =
    "Unable to display the selected module since no data is available, ";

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
          {IDC_HELP, item_kind::push_button, "Help", 117, 233, 50, 14, WS_TABSTOP},
          {IDC_REFRESH, item_kind::push_button, "Refresh", 194, 233, 50, 14, WS_TABSTOP},
      }};
  return t;
}

std::string text_of(QWidget* w) {
  return kn::ui::window_text(w);
}
QString qtext(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The decimal value of the text's leading part, as the count edit reads it (0 when none).
LONG leading_value(const std::string& text) {
  errno = 0;
  long v = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE || v > LONG_MAX || v < LONG_MIN) v = v < 0 ? INT32_MIN : INT32_MAX;
  return static_cast<LONG>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

// The whole text as a decimal number (an empty text is 0); nothing when it is not one.
std::optional<LONG> whole_value(const std::string& text) {
  if (text.empty()) return 0;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || v > INT32_MAX || v < INT32_MIN)
    return std::nullopt;
  return static_cast<LONG>(v);
}

// The module name of a source list entry: the text before "  (".
std::string entry_name(const std::string& entry) {
  const auto cut = entry.find("  (");
  return cut == std::string::npos ? entry : entry.substr(0, cut);
}

// The one-dimensional BSTR array of the handles offered to the destination.
SAFEARRAY* handle_array(const std::vector<std::string>& names) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(names.size()));
  if (!array) throw kn::hresult_error(E_OUTOFMEMORY);
  for (LONG i = 0; i < static_cast<LONG>(names.size()); ++i) {
    kn::bstr name(names[static_cast<std::size_t>(i)]);
    const HRESULT hr = SafeArrayPutElement(array, &i, name.get());
    if (FAILED(hr)) {
      SafeArrayDestroy(array);
      throw kn::hresult_error(hr);
    }
  }
  return array;
}

// Receives the destination's NumSelectedItemsModified.
class selection_sink final : public kn::implements<selection_sink, _IKNRawDataEventSinkEvents> {
 public:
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
class GetDataWindow {
 public:
  GetDataWindow(CGetDataDlg& owner, QWidget* parent);
  ~GetDataWindow();

  // The opening steps; false when the dialog must end with 0 (the error shown).
  bool Open();
  // The OK steps; true when the transfer ran.
  bool Ok();
  int Exec();

  QDialog* dialog() const noexcept { return dialog_; }

 private:
  template <class T>
  T* item(int id) const {
    return qobject_cast<T*>(kn::ui::find_item(dialog_, id));
  }
  void Connect();
  void Disconnect() noexcept;
  void MakeRoomFor(const QSize& broker);
  void FillFromFile(const kn::bstr& key);
  void FillFromInstrument(const kn::bstr& key);
  void Fill(const kn::bstr& key);
  void SetUpRange(LONG s, LONG t, LONG count, LONG centred, LONG start);
  void PlaceTriggerMarker();
  void OnCountChanged();
  void OnStartChanged();
  void OnScroll(int action);
  void ShowRangeControls(bool show);
  void ShowWarning(const std::string& text);
  void UpdateScrollBar();
  void SetStartText(LONG value);
  void SaveAndRefill(const std::string& selected);
  void OfferHandles(std::vector<std::string> names);
  std::string BoundsText() const;

  CGetDataDlg& owner_;
  QDialog* dialog_ = nullptr;
  kn::ui::control_site site_;
  kn::com_ptr<IKNTransferBroker> broker_;
  kn::com_ptr<IKNTransferRawDataType> destination_;
  kn::com_ptr<IConnectionPoint> point_;
  kn::com_ptr<selection_sink> sink_;
  DWORD cookie_ = 0;
  QPoint markerTextAt_, markerIconAt_;
  LONG selected_ = 0;
  LONG s_ = 0, t_ = 0, firstRow_ = 0, count_ = 0, step_ = 1, lastRow_ = 0;
  // Set while the dialog itself writes the edits, whose change handlers then stay quiet.
  bool updating_ = false;
  // The source list's entry shown, to tell a real change of selection.
  int shownIndex_ = -1;
};

GetDataWindow::GetDataWindow(CGetDataDlg& owner, QWidget* parent) : owner_(owner) {
  dialog_ = static_cast<QDialog*>(kn::ui::create_dialog(get_data_template(), parent));
  item<QLabel>(IDC_TRIGGER_ICON)
      ->setPixmap(QPixmap(kn::lumen::trigger_marker_image())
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
  QObject::connect(combo, &QComboBox::activated, dialog_, guarded([this]() {
                     auto* c = item<QComboBox>(IDC_SOURCE);
                     if (c->currentIndex() == shownIndex_) return;
                     SaveAndRefill(c->currentText().toStdString());
                   }));
  QObject::connect(start, &QLineEdit::textChanged, dialog_, guarded([this] { OnStartChanged(); }));
  QObject::connect(count, &QLineEdit::textChanged, dialog_, guarded([this] { OnCountChanged(); }));
  QObject::connect(bar, &QScrollBar::actionTriggered, dialog_, [this, h](int action) {
    kn::controls::handle_event(h, kCaption, [&] { OnScroll(action); });
  });
  QObject::connect(item<QPushButton>(IDOK), &QPushButton::clicked, dialog_, [this] {
    if (Ok()) dialog_->done(1);
  });
  QObject::connect(item<QPushButton>(IDCANCEL), &QPushButton::clicked, dialog_,
                   [this] { dialog_->done(2); });
  QObject::connect(item<QPushButton>(IDC_HELP), &QPushButton::clicked, dialog_,
                   guarded([this] { ShowHelpTopic(dialog_, kHelpGetData); }));
  QObject::connect(item<QPushButton>(IDC_REFRESH), &QPushButton::clicked, dialog_, guarded([this] {
                     SaveAndRefill(item<QComboBox>(IDC_SOURCE)->currentText().toStdString());
                   }));
}

GetDataWindow::~GetDataWindow() {
  Disconnect();
  destination_ = nullptr;
  broker_ = nullptr;
  site_.reset();
  delete dialog_;
}

// The broker keeps its own size, which may exceed the place the template gives it: the dialog
// then grows, the items below the broker move down and those on the right move right, so that
// nothing of the broker's view is cut off.
void GetDataWindow::MakeRoomFor(const QSize& broker) {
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
  dialog_->resize(dialog_->size() + QSize(dx, dy));
}

void GetDataWindow::Connect() {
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

void GetDataWindow::Disconnect() noexcept {
  if (sink_) sink_->detach();
  if (point_ && cookie_) point_->Unadvise(cookie_);
  cookie_ = 0;
  point_ = nullptr;
  sink_ = nullptr;
}

bool GetDataWindow::Open() {
  if (!owner_.container()) {
    kn::ui::message_box(dialog_, "There is no valid destination to transfer the data", kCaption,
                        MB_OK | MB_ICONERROR);
    return false;
  }
  return kn::controls::handle_event(dialog_, kCaption, [&] {
    QWidget* place = kn::ui::find_item(dialog_, IDC_BROKER);
    site_.create(CLSID_KNTransferBroker, place);
    if (QWidget* w = site_.window().get()) {
      MakeRoomFor(w->size());
      w->setGeometry(place->rect());
    }
    markerTextAt_ = item<QLabel>(IDC_TRIGGER_TEXT)->pos();
    markerIconAt_ = item<QLabel>(IDC_TRIGGER_ICON)->pos();
    site_.set_background(kn::ui::button_face());
    broker_ = kn::com_ptr<IUnknown>::copy_from(site_.control()).as<IKNTransferBroker>();
    selected_ = 0;
    kn::check(broker_->put_ApplicationContainer(owner_.container()));
    SAFEARRAY* types = nullptr;
    kn::check(broker_->get_ApplicationViewerTypes(&types));
    kn::bstr first;
    LONG lower = 0, upper = -1;
    if (types) {
      SafeArrayGetLBound(types, 1, &lower);
      SafeArrayGetUBound(types, 1, &upper);
      if (upper >= lower) {
        const HRESULT hr = SafeArrayGetElement(types, &lower, first.put());
        SafeArrayDestroy(types);
        kn::check(hr);
      } else {
        SafeArrayDestroy(types);
      }
    }
    if (upper < lower)
      throw kn::hresult_error(E_FAIL, "There is no valid destination to transfer the data");
    kn::check(broker_->put_ApplicationViewerType(first.get()));
    kn::com_ptr<IKNTransferType> view;
    kn::check(broker_->get_KNTransferType(view.put()));
    if (!view) throw kn::hresult_error(E_POINTER);
    destination_ = view.as<IKNTransferRawDataType>();
    kn::check(destination_->put_DataHandleHeader(kn::bstr("Labels").get()));
    Connect();
    if (owner_.file()) {
      FillFromFile(owner_.settings().currentDataSet);
    } else if (owner_.instrument()) {
      FillFromInstrument(kn::bstr());
    }
  });
}

void GetDataWindow::Fill(const kn::bstr& key) {
  if (owner_.file()) {
    FillFromFile(key);
  } else if (owner_.instrument()) {
    FillFromInstrument(key);
  }
}

void GetDataWindow::OfferHandles(std::vector<std::string> names) {
  names.emplace_back(kDataInfoHandle);
  SAFEARRAY* array = handle_array(names);
  const HRESULT hr = destination_->AvailableDataHandles(&array);
  SafeArrayDestroy(array);
  kn::check(hr);
}

void GetDataWindow::FillFromFile(const kn::bstr& key) {
  auto& settings = owner_.settings();
  CDlgInfo& record = settings.fileSettings.FindOrCreate(key);
  auto* combo = item<QComboBox>(IDC_SOURCE);
  combo->clear();
  shownIndex_ = -1;
  const std::vector<kn::data_set_entry>* catalogue = nullptr;
  RaiseFileErrors([&] { catalogue = &owner_.file()->catalogue(); });
  int chosen = -1;
  for (std::size_t i = 0; i < catalogue->size(); ++i) {
    const std::string& name = (*catalogue)[i].name;
    combo->addItem(qtext(name));
    if (!record.name.empty() && kn::bstr(name) == record.name) chosen = static_cast<int>(i);
  }
  if (catalogue->empty()) return;
  if (record.name.empty()) {
    chosen = 0;
    record.name = kn::bstr(catalogue->front().name);
  } else if (chosen < 0) {
    chosen = 0;
  }
  const kn::data_set_entry& set = (*catalogue)[static_cast<std::size_t>(chosen)];
  settings.currentDataSet = kn::bstr(set.name);
  combo->setCurrentIndex(chosen);
  shownIndex_ = chosen;
  SetUpRange(set.sample_count, set.trigger_row, record.count, record.centred, record.start);
  kn::check(destination_->ResetContent());
  CGetDataDlg::RestoreViewState(record, broker_.get());
  OfferHandles(set.label_names);
}

void GetDataWindow::FillFromInstrument(const kn::bstr& key) {
  auto& settings = owner_.settings();
  CDlgInfo& record = settings.instrumentSettings.FindOrCreate(key);
  auto* combo = item<QComboBox>(IDC_SOURCE);
  combo->clear();
  shownIndex_ = -1;
  const kn::instrument_source source(kn::com_ptr<IInstrument>::copy_from(owner_.instrument()));
  const std::vector<kn::measurement_module> modules = source.measurement_modules();
  for (const kn::measurement_module& m : modules)
    combo->addItem(qtext(m.name + "  (" + m.description + ")"));
  if (modules.empty()) return;
  const kn::module_choice choice = kn::instrument_source::choose_module(
      modules, record.name.utf8(), settings.currentModule.utf8());
  switch (choice.reason) {
    case kn::module_choice::how::remembered:
      break;
    case kn::module_choice::how::previous:
      kn::ui::message_box(dialog_,
                          std::string(kNoData) + "returning to the previously selected module",
                          kCaption, MB_OK | MB_ICONINFORMATION);
      break;
    case kn::module_choice::how::first_valid:
      kn::ui::message_box(dialog_, std::string(kNoData) + "defaulting to the first valid module",
                          kCaption, MB_OK | MB_ICONINFORMATION);
      break;
    case kn::module_choice::how::none:
      RaiseDescribed("No module data has been acquired");
  }
  const kn::measurement_module& chosen = modules[choice.index];
  if (record.name.empty()) record.name = kn::bstr(chosen.name);
  settings.currentModule = kn::bstr(chosen.name);
  const QString prefix = qtext(chosen.name);
  for (int i = 0; i < combo->count(); ++i) {
    if (combo->itemText(i).startsWith(prefix)) {
      combo->setCurrentIndex(i);
      shownIndex_ = i;
      break;
    }
  }
  CDlgInfo& m = settings.instrumentSettings.FindOrCreate(settings.currentModule);
  const kn::module_acquisition acquisition =
      kn::instrument_source::acquisition_of(chosen.module.get(), chosen.name);
  const auto range = acquisition.state_range();
  SetUpRange(kn::module_acquisition::row_count(range), kn::module_acquisition::trigger_row(range),
             m.count, m.centred, m.start);
  kn::check(destination_->ResetContent());
  CGetDataDlg::RestoreViewState(m, broker_.get());
  OfferHandles(acquisition.label_names());
}

void GetDataWindow::SetUpRange(LONG s, LONG t, LONG count, LONG centred, LONG start) {
  s_ = std::max<LONG>(s, 0);
  t_ = t;
  std::string lower, upper;
  if (t >= 1) {
    lower = "-" + std::to_string(t);
  } else if (t == 0) {
    lower = "0";
  } else {
    lower = "-" + std::to_string(static_cast<long long>(s_) - 1);
  }
  upper = t >= 0 ? std::to_string(static_cast<long long>(s_) - t - 1) : "-1";
  item<QLabel>(IDC_LOWER)->setText(qtext(lower));
  item<QLabel>(IDC_UPPER)->setText(qtext(upper));
  if (!centred) {
    firstRow_ = static_cast<LONG>(
        std::clamp<long long>(static_cast<long long>(t) + start, INT32_MIN, INT32_MAX));
    count_ = count;
  } else if (s_ < count) {
    count_ = s_;
    firstRow_ = 0;
  } else {
    count_ = count;
    const long long row = static_cast<long long>(t) - count_ / 2 - 1;
    firstRow_ = row > -1 ? static_cast<LONG>(row) : 0;
  }
  lastRow_ = s_ - 1;
  auto* bar = item<QScrollBar>(IDC_RANGE);
  updating_ = true;
  bar->setRange(0, std::max<LONG>(0, lastRow_));
  item<QLineEdit>(IDC_COUNT)->setText(QString::number(count_));
  step_ = std::max<LONG>(1, count_ / 10);
  SetStartText(firstRow_ - t_);
  updating_ = false;
  OnCountChanged();
  OnStartChanged();
  PlaceTriggerMarker();
}

void GetDataWindow::PlaceTriggerMarker() {
  auto* bar = item<QScrollBar>(IDC_RANGE);
  auto* text = item<QLabel>(IDC_TRIGGER_TEXT);
  auto* icon = item<QLabel>(IDC_TRIGGER_ICON);
  const int width = bar->width();
  double x = s_ > 0 ? static_cast<double>(t_) / s_ * width : 0;
  x = std::min<double>(std::max(x, 15.0), width - 20.0);
  const int shift = static_cast<int>(x) - text->width() / 2;
  text->move(markerTextAt_.x() + shift, markerTextAt_.y());
  icon->move(markerIconAt_.x() + shift, markerIconAt_.y());
  const QRect lower = item<QLabel>(IDC_LOWER)->geometry();
  const QRect upper = item<QLabel>(IDC_UPPER)->geometry();
  // Measured by the texts' drawn extent, as the bound labels are wider than their texts.
  const QFontMetrics m(text->font());
  const int lowerRight = lower.left() + m.horizontalAdvance(item<QLabel>(IDC_LOWER)->text());
  const int upperLeft = upper.right() - m.horizontalAdvance(item<QLabel>(IDC_UPPER)->text());
  const bool fits = text->x() > lowerRight + 5 && text->geometry().right() < upperLeft - 5;
  const bool warning = !item<QPlainTextEdit>(IDC_WARNING)->isHidden();
  text->setVisible(fits && !warning);
}

std::string GetDataWindow::BoundsText() const {
  return text_of(item<QLabel>(IDC_LOWER)) + ".." + text_of(item<QLabel>(IDC_UPPER));
}

void GetDataWindow::ShowRangeControls(bool show) {
  item<QPlainTextEdit>(IDC_WARNING)->setVisible(!show);
  for (int id : {IDC_RANGE, IDC_LOWER, IDC_UPPER, IDC_TRIGGER_ICON})
    kn::ui::find_item(dialog_, id)->setVisible(show);
  if (show) {
    PlaceTriggerMarker();
  } else {
    item<QLabel>(IDC_TRIGGER_TEXT)->setVisible(false);
  }
}

void GetDataWindow::ShowWarning(const std::string& text) {
  item<QPlainTextEdit>(IDC_WARNING)->setPlainText(qtext("Warning! " + text));
  ShowRangeControls(false);
}

void GetDataWindow::UpdateScrollBar() {
  auto* bar = item<QScrollBar>(IDC_RANGE);
  const bool was = updating_;
  updating_ = true;
  // A page of count rows: the range the thumb moves over ends count rows before the last.
  bar->setPageStep(std::max<LONG>(1, count_));
  bar->setMaximum(std::max<LONG>(0, s_ - count_));
  bar->setSingleStep(step_);
  bar->setValue(firstRow_);
  bar->setEnabled(count_ != 0);
  updating_ = was;
}

void GetDataWindow::SetStartText(LONG value) {
  const bool was = updating_;
  updating_ = true;
  item<QLineEdit>(IDC_START)->setText(QString::number(value));
  updating_ = was;
}

void GetDataWindow::OnCountChanged() {
  if (updating_) return;
  count_ = leading_value(text_of(item<QLineEdit>(IDC_COUNT)));
  if (count_ > s_ || static_cast<long long>(count_) > static_cast<long long>(s_) - firstRow_) {
    const LONG start = leading_value(text_of(item<QLineEdit>(IDC_START)));
    const LONG upper = leading_value(text_of(item<QLabel>(IDC_UPPER)));
    ShowWarning("Requested sample range " + std::to_string(start) + ".." +
                std::to_string(static_cast<long long>(start) + count_ - 1) + " " +
                "exceeds the acquired sample range " + BoundsText() + ". " +
                "Samples available after the requested starting sample is " +
                std::to_string(static_cast<long long>(upper) - start + 1));
    return;
  }
  step_ = std::max<LONG>(1, count_ / 10);
  ShowRangeControls(true);
  UpdateScrollBar();
}

void GetDataWindow::OnStartChanged() {
  if (updating_) return;
  const std::string text = text_of(item<QLineEdit>(IDC_START));
  const std::optional<LONG> value = whole_value(text);
  if (!value) {
    if (text != "-") {
      kn::ui::message_box(dialog_, "Please enter a valid sample number", kCaption,
                          MB_OK | MB_ICONERROR);
    }
    return;
  }
  const long long row = static_cast<long long>(*value) + t_;
  if (row > static_cast<long long>(s_) - 1 || row < 0) {
    ShowWarning("Requested starting sample is out of the acquired sample range " + BoundsText());
    return;
  }
  firstRow_ = static_cast<LONG>(row);
  if (row > static_cast<long long>(s_) - count_) {
    OnCountChanged();
    return;
  }
  ShowRangeControls(true);
  UpdateScrollBar();
}

void GetDataWindow::OnScroll(int action) {
  auto* bar = item<QScrollBar>(IDC_RANGE);
  long long row = firstRow_;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      row -= step_;
      break;
    case QAbstractSlider::SliderSingleStepAdd:
      row += step_;
      break;
    case QAbstractSlider::SliderPageStepSub:
      row -= count_;
      break;
    case QAbstractSlider::SliderPageStepAdd:
      row += count_;
      break;
    case QAbstractSlider::SliderMove:
      row = bar->sliderPosition();
      break;
    case QAbstractSlider::SliderToMinimum:
      row = 0;
      break;
    case QAbstractSlider::SliderToMaximum:
      row = lastRow_;
      break;
    default:
      break;
  }
  row = std::max<long long>(0, std::min<long long>(row, static_cast<long long>(s_) - count_));
  firstRow_ = static_cast<LONG>(row);
  bar->setSliderPosition(firstRow_);
  SetStartText(firstRow_ - t_);
}

void GetDataWindow::SaveAndRefill(const std::string& selected) {
  const std::string name = entry_name(selected);
  owner_.SaveSourceSettings(kn::bstr(name), leading_value(text_of(item<QLineEdit>(IDC_START))),
                            leading_value(text_of(item<QLineEdit>(IDC_COUNT))), broker_.get());
  Fill(kn::bstr(name));
}

bool GetDataWindow::Ok() {
  bool ran = false;
  kn::controls::handle_event(dialog_, kCaption, [&] {
    const std::string source = entry_name(text_of(item<QComboBox>(IDC_SOURCE)));
    const LONG start = leading_value(text_of(item<QLineEdit>(IDC_START)));
    const LONG count = leading_value(text_of(item<QLineEdit>(IDC_COUNT)));
    auto fail = [&](std::string_view text) {
      kn::ui::message_box(dialog_, text, kCaption, MB_OK | MB_ICONERROR);
    };
    if (selected_ == 0) return fail("No labels have been selected");
    const long long lower = leading_value(text_of(item<QLabel>(IDC_LOWER)));
    const long long upper = leading_value(text_of(item<QLabel>(IDC_UPPER)));
    const long long last = static_cast<long long>(start) + count - 1;
    if (count <= 0) return fail("Requested number of samples to transfer is invalid");
    if (!(lower <= start && start <= upper && lower <= last && last <= upper))
      return fail("Requested samples to transfer is out of the acquired sample range");
    TransferContext context;
    context.destination = destination_.get();
    context.broker = broker_.get();
    context.makeProgress = [this] { return std::make_unique<CTransferProgressDlg>(dialog_); };
    ran = owner_.RunTransfer(source, start, count, context);
  });
  return ran;
}

int GetDataWindow::Exec() {
  return dialog_->exec();
}

int CGetDataDlg::DoModal(QWidget* owner) {
  kn::ui::ensure_application();
  auto window = std::make_unique<GetDataWindow>(*this, owner);
  if (!window->Open()) return 0;
  return window->Exec();
}

bool CGetDataDlg::RunOkStepsHidden(QWidget* owner) {
  kn::ui::ensure_application();
  auto window = std::make_unique<GetDataWindow>(*this, owner);
  if (!window->Open()) return false;
  return window->Ok();
}
