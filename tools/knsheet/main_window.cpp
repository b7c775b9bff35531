#include "tools/knsheet/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <exception>
#include <thread>

#include "platform/automation/hresult_error.h"
#include "platform/automation/text.h"
#include "platform/com/error.h"
#include "platform/com/implements.h"
#include "platform/com/invoke.h"
#include "platform/com/persist.h"
#include "platform/com/stream.h"
#include "platform/ui/message_box.h"
#include "spreadsheet/knspreadsheet.h"

namespace kn::knsheet {
namespace ss = kn::spreadsheet;
namespace fs = std::filesystem;

namespace {
constexpr const char* kCaption = "knsheet";

int grid_font_width(const QWidget* widget, const char* text) {
  return widget->fontMetrics().horizontalAdvance(QString::fromLatin1(text)) + 8;
}

// Throws hresult_error for a failure, with the description the failing object gave.
void check_described(HRESULT hr) {
  if (FAILED(hr)) {
    std::string why = take_error_info(hr).description;
    if (why.empty()) throw hresult_error(hr);
    throw hresult_error(hr, std::move(why));
  }
}

// The text of a BSTR received (freed here); empty for a null one.
std::string take_text(BSTR received) {
  return bstr::attach(received).utf8();
}

// A new workbook of one worksheet.
com_ptr<ss::_Workbook> new_book() {
  com_ptr<IDispatch> book;
  check_described(ss::create_workbook(1, book.put()));
  return book.as<ss::_Workbook>();
}
// Hands the workbook's events to the window: the event's id and its first two object arguments
// (Sh and Target), null where the event has none.
class workbook_listener final : public implements<workbook_listener, ss::WorkbookEvents> {
 public:
  using handler = std::function<void(DISPID, IDispatch*, IDispatch*)>;
  explicit workbook_listener(handler heard) : heard_(std::move(heard)) {}

  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) noexcept override {
    return guard(source(), [&] {
      IDispatch* objects[2] = {};
      const UINT count = params ? params->cArgs : 0;
      // The arguments come last first.
      for (UINT i = 0; i < count && i < 2; ++i) {
        const VARIANT& v = params->rgvarg[count - 1 - i];
        if (v.vt == VT_DISPATCH) objects[i] = v.pdispVal;
      }
      heard_(id, objects[0], objects[1]);
      return S_OK;
    });
  }

 private:
  handler heard_;
};

// A sheet's 1-based place in tab order, as its Index tells.
LONG index_of(IDispatch* sheet) {
  return get(sheet, ss::dispid::Index).lVal;
}

std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

constexpr const char* kXlsxFilter = "Excel workbook (*.xlsx)";
constexpr const char* kCsvFilter = "Comma-separated values (*.csv)";

// A save's signs of life: a busy cursor, its progress under the grid, and the window repainted
// between blocks of rows. The workbook's objects belong to this thread, so the rows are written
// here; the compression at the end reads nothing of the workbook and runs on a thread of its own
// while this one goes on repainting. Input waits for the end of the save (nothing may change the
// workbook while it is written); it is delivered then.
class save_feedback final : public ss::save_progress {
 public:
  save_feedback(QProgressBar* bar, const QString& file) : bar_(bar) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bar_->setRange(0, 1000);
    bar_->setValue(0);
    bar_->setFormat("Saving " + file + ": %p%");
    bar_->show();
    keep_alive(true);
  }
  ~save_feedback() override {
    bar_->hide();
    QApplication::restoreOverrideCursor();
  }
  save_feedback(const save_feedback&) = delete;
  save_feedback& operator=(const save_feedback&) = delete;

  void rows_saved(std::uint64_t done, std::uint64_t total) override {
    bar_->setValue(total == 0 ? 1000 : static_cast<int>(std::min(done, total) * 1000 / total));
    keep_alive(false);
  }

  void finish(const std::function<void()>& step) override {
    bar_->setRange(0, 0);  // compressing: busy, without a count
    keep_alive(true);
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
      try {
        step();
      } catch (...) {
        failure = std::current_exception();
      }
      QMetaObject::invokeMethod(
          &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  // Paints what waits to be painted, at most every 50 ms unless now.
  void keep_alive(bool now) {
    if (!now && since_.isValid() && since_.elapsed() < 50) return;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    since_.start();
  }

  QProgressBar* bar_;
  QElapsedTimer since_;
};
}  // namespace

fs::path with_extension_of(const fs::path& name, file_type type) {
  if (type == file_type::by_extension) return name;
  const char* ext = type == file_type::csv ? ".csv" : ".xlsx";
  if (lower_extension(name) == ext) return name;
  fs::path named = name;
  named += ext;
  return named;
}

main_window::main_window() {
  auto* centre = new QWidget(this);
  auto* layout = new QVBoxLayout(centre);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  holder_ = new QWidget(centre);
  layout->addWidget(holder_);
  // The formula bar: the current cell's name and its whole content.
  auto* formula_row = new QHBoxLayout;
  formula_row->setContentsMargins(2, 2, 2, 2);
  cell_name_ = new QLabel(centre);
  cell_name_->setObjectName("cellName");
  cell_name_->setMinimumWidth(grid_font_width(centre, "XFD1048576"));
  formula_ = new QLineEdit(centre);
  formula_->setObjectName("formulaBar");
  formula_row->addWidget(cell_name_);
  formula_row->addWidget(formula_, 1);
  layout->addLayout(formula_row);
  grid_ = new QTableView(centre);
  grid_->setModel(&model_);
  // Fixed row heights keep a sheet of 65,536 rows and more scrolling without measuring rows.
  grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
  // A standard column holds the widest General number, eleven characters, with the cell's margins.
  grid_->horizontalHeader()->setDefaultSectionSize(
      std::max(80, grid_->fontMetrics().horizontalAdvance("-0.00012346") + 16));
  layout->addWidget(grid_, 1);
  auto* bottom_row = new QHBoxLayout;
  tabs_ = new QTabBar(centre);
  tabs_->setShape(QTabBar::RoundedSouth);
  tabs_->setExpanding(false);
  tabs_->setDrawBase(false);
  bottom_row->addWidget(tabs_, 1);
  save_bar_ = new QProgressBar(centre);
  save_bar_->setObjectName("saveProgress");
  save_bar_->setMinimumWidth(240);
  save_bar_->hide();
  bottom_row->addWidget(save_bar_);
  layout->addLayout(bottom_row);
  setCentralWidget(centre);
  make_menus();

  connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { show_current_cell(); });
  connect(&model_, &QAbstractItemModel::modelReset, this, [this] { show_current_cell(); });
  connect(&model_, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& first, const QModelIndex& last) {
            const QModelIndex at = grid_->currentIndex();
            if (at.row() >= first.row() && at.row() <= last.row() &&
                at.column() >= first.column() && at.column() <= last.column())
              show_current_cell();
          });
  connect(formula_, &QLineEdit::returnPressed, this, [this] { enter_formula_bar(); });

  connect(tabs_, &QTabBar::currentChanged, this, [this](int position) {
    if (rebuilding_tabs_ || position < 0 || !book_) return;
    try {
      com_ptr<IDispatch> sheets;
      check(book_->get_Sheets(sheets.put()));
      // The workbook's SheetActivate event shows the sheet.
      call(object_of(get(sheets.get(), ss::dispid::Item, LONG{position + 1})).get(),
           ss::dispid::Activate);
    } catch (const hresult_error& e) {
      kn::ui::message_box(this, e.what(), kCaption, MB_OK | MB_ICONERROR);
    }
  });

  adopt(new_book());
  resize(960, 640);
}

main_window::~main_window() {
  unadvise();
  // The grid is a child, deleted after the model member it shows.
  grid_->setModel(nullptr);
  // The toolbar goes before the workbook it holds.
  site_.reset();
}

void main_window::make_menus() {
  QMenu* file = menuBar()->addMenu("&File");
  file->addAction("&New", QKeySequence::New, this, [this] { new_workbook(); });
  file->addAction("&Open...", QKeySequence::Open, this, [this] { open_dialog(); });
  file->addAction("&Save", QKeySequence::Save, this, [this] { save(); });
  QAction* save_as = file->addAction("Save &As...", this, [this] { save_as_dialog(); });
  // Ctrl+Shift+S on every desktop: some have no key of their own for Save As.
  QList<QKeySequence> save_as_keys = QKeySequence::keyBindings(QKeySequence::SaveAs);
  if (!save_as_keys.contains(QKeySequence("Ctrl+Shift+S")))
    save_as_keys.append(QKeySequence("Ctrl+Shift+S"));
  save_as->setShortcuts(save_as_keys);
  file->addSeparator();
  file->addAction("&Quit", QKeySequence::Quit, this, [this] { close(); });
}

bool main_window::create_toolbar() {
  try {
    site_.create(u"KNLumenDataCtl.KNLumenData", holder_);
    site_.set_background(palette().color(QPalette::Window));
    QWidget* face = site_.window().get();
    holder_->setFixedHeight(face->height());
    holder_->setMinimumWidth(face->width());
    return true;
  } catch (const hresult_error& e) {
    holder_->setFixedHeight(0);
    kn::ui::message_box(this, "The toolbar could not be created: " + std::string(e.what()),
                        kCaption, MB_OK | MB_ICONWARNING);
    return false;
  }
}

void main_window::adopt(com_ptr<ss::_Workbook> book) {
  unadvise();
  book_ = std::move(book);
  document_ = book_.as<ss::IKNHostDocument>();
  advise();
  // A document has its own toolbar, as a spreadsheet document has its own control: nothing of
  // the previous document's connection or settings carries over.
  if (create_toolbar()) load_toolbar_settings();
  book_changed_ = false;
  try {
    saved_stream_ = toolbar_stream();
  } catch (const hresult_error&) {
    saved_stream_.clear();
  }
  toolbar_changed_ = false;
  show_active_sheet();
  update_title();
}

void main_window::advise() {
  auto container = book_.as<IConnectionPointContainer>();
  check(container->FindConnectionPoint(ss::WorkbookEvents::iid, events_.put()));
  auto listener =
      make<workbook_listener>([this](DISPID event, IDispatch* sheet, IDispatch* target) {
        follow_change(event, sheet, target);
      });
  check(events_->Advise(listener.get(), &events_cookie_));
}

void main_window::unadvise() {
  if (events_) events_->Unadvise(events_cookie_);
  events_.reset();
  events_cookie_ = 0;
}

void main_window::load_toolbar_settings() {
  BSTR why = nullptr;
  check_described(document_->host_data_problem(&why));
  std::string problem = take_text(why);
  const BYTE* bytes = nullptr;
  ULONG length = 0;
  check_described(document_->host_data(&bytes, &length));
  if (problem.empty() && length > 0) {
    auto persist = com_ptr<IUnknown>::copy_from(toolbar()).as<IPersistStreamInit>();
    auto stream = make_memory_stream(std::span(bytes, length));
    const HRESULT hr = persist->Load(stream.get());
    if (FAILED(hr)) {
      problem = take_error_info(hr).description;
      if (problem.empty()) problem = hresult_error(hr).what();
      // What a refused stream left half loaded goes with that control.
      create_toolbar();
    }
  }
  if (!problem.empty())
    kn::ui::message_box(this,
                        "The toolbar's settings stored in '" + file_path().filename().string() +
                            "' cannot be used: " + problem + ". The toolbar starts fresh.",
                        kCaption, MB_OK | MB_ICONWARNING);
  auto toolbar = com_ptr<IUnknown>::copy_from(site_.control()).as<IKNLumenData>();
  toolbar->put_ApplicationContainer(book_.get());
}

std::string main_window::toolbar_stream(bool clear_dirty) const {
  if (!toolbar()) return {};
  auto persist = com_ptr<IUnknown>::copy_from(toolbar()).as<IPersistStreamInit>();
  auto stream = make_memory_stream();
  const HRESULT hr = persist->Save(stream.get(), clear_dirty ? TRUE : FALSE);
  check_described(hr);
  const std::vector<BYTE> bytes = stream_bytes(stream.get());
  return std::string(bytes.begin(), bytes.end());
}

void main_window::follow_change(DISPID event, IDispatch* sheet, IDispatch* target) {
  book_changed_ = true;
  switch (event) {
    case ss::dispid::SheetChange: {
      // Only the changed cells of the sheet on show are repainted.
      com_ptr<ss::IKNRangeArea> area;
      LONG r0 = 0, c0 = 0, r1 = 0, c1 = 0;
      if (sheet && target && model_.sheet() && index_of(sheet) == index_of(model_.sheet()) &&
          SUCCEEDED(target->QueryInterface(ss::IKNRangeArea::iid, area.put_void())) &&
          SUCCEEDED(area->area(&r0, &c0, &r1, &c1)))
        model_.refresh(r0, c0, r1, c1);
      break;
    }
    case ss::dispid::SheetActivate:
      show_active_sheet();
      break;
    default:  // a sheet added, renamed or deleted
      rebuild_tabs();
      break;
  }
  setWindowModified(modified());
}

void main_window::show_active_sheet() {
  com_ptr<IDispatch> active;
  check(book_->get_ActiveSheet(active.put()));
  model_.set_sheet(std::move(active));
  if (model_.rowCount() > 0) grid_->setCurrentIndex(model_.index(0, 0));
  rebuild_tabs();
}

void main_window::show_current_cell() {
  const QModelIndex at = grid_->currentIndex();
  if (!at.isValid()) {
    cell_name_->clear();
    formula_->clear();
    return;
  }
  cell_name_->setText(model_.headerData(at.column(), Qt::Horizontal, Qt::DisplayRole).toString() +
                      QString::number(at.row() + 1));
  formula_->setText(model_.data(at, Qt::EditRole).toString());
  formula_->setCursorPosition(0);
  formula_->setModified(false);
}

void main_window::enter_formula_bar() {
  const QModelIndex at = grid_->currentIndex();
  // A text the cell refuses leaves it as it was, and the bar shows it again.
  if (at.isValid() && formula_->isModified()) model_.setData(at, formula_->text(), Qt::EditRole);
  show_current_cell();
  grid_->setFocus();
}

void main_window::rebuild_tabs() {
  com_ptr<IDispatch> sheets;
  check(book_->get_Sheets(sheets.put()));
  const LONG count = get(sheets.get(), ss::dispid::Count).lVal;
  rebuilding_tabs_ = true;
  while (tabs_->count() > count) tabs_->removeTab(tabs_->count() - 1);
  for (LONG i = 0; i < count; ++i) {
    const variant name =
        get(object_of(get(sheets.get(), ss::dispid::Item, LONG{i + 1})).get(), ss::dispid::Name);
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(name.bstrVal),
                                            SysStringLen(name.bstrVal));
    if (i < tabs_->count())
      tabs_->setTabText(static_cast<int>(i), text);
    else
      tabs_->addTab(text);
  }
  if (model_.sheet()) tabs_->setCurrentIndex(static_cast<int>(index_of(model_.sheet()) - 1));
  rebuilding_tabs_ = false;
}

bool main_window::modified() const {
  if (!book_) return false;
  // The toolbar's settings are saved with the workbook, so their changes count too; by content,
  // as a new control calls itself dirty before anything changed.
  if (book_changed_) return true;
  if (!toolbar()) return false;
  auto persist = com_ptr<IUnknown>::copy_from(toolbar()).as<IPersistStreamInit>();
  if (persist->IsDirty() != S_OK) return toolbar_changed_;
  try {
    toolbar_changed_ = toolbar_stream(true) != saved_stream_;
  } catch (const hresult_error&) {
    toolbar_changed_ = false;  // a toolbar that cannot tell its settings has none to lose
  }
  return toolbar_changed_;
}

fs::path main_window::file_path() const {
  BSTR path = nullptr;
  check_described(document_->file_path(&path));
  return fs::path(take_text(path));
}

std::string main_window::book_name() const {
  BSTR name = nullptr;
  check_described(book_->get_Name(&name));
  return take_text(name);
}

void main_window::update_title() {
  const fs::path file = file_path();
  const std::string name = file.empty() ? book_name() : file.filename().string();
  setWindowTitle(QString::fromStdString(name) + "[*] - knsheet");
  setWindowModified(modified());
}

bool main_window::may_discard() {
  if (!modified()) return true;
  const int answer = kn::ui::message_box(this, "Save the changes to '" + book_name() + "'?",
                                         kCaption, MB_YESNOCANCEL | MB_ICONQUESTION);
  if (answer == IDCANCEL) return false;
  return answer == IDNO || save();
}

void main_window::new_workbook() {
  if (!may_discard()) return;
  adopt(new_book());
}

bool main_window::open(const fs::path& path) {
  if (!may_discard()) return false;
  com_ptr<ss::_Workbook> book;
  try {
    com_ptr<IDispatch> opened;
    check_described(ss::open_document(path.string().c_str(), opened.put()));
    book = opened.as<ss::_Workbook>();
  } catch (const hresult_error& e) {
    kn::ui::message_box(this, e.what(), kCaption, MB_OK | MB_ICONERROR);
    return false;
  }
  adopt(std::move(book));
  return true;
}

bool main_window::save() {
  const fs::path target = file_path();
  if (target.empty()) {
    save_as_dialog();
    return !modified();
  }
  return save_as(target);
}

bool main_window::save_as(const fs::path& path, file_type type) {
  if (saving_) return false;
  if (type == file_type::by_extension)
    type = lower_extension(path) == ".csv" ? file_type::csv : file_type::xlsx;
  bool becomes_its_file = true;
  try {
    const bstr file(path.string());
    if (type == file_type::csv) {
      com_ptr<IDispatch> sheets, active;
      check(book_->get_Sheets(sheets.put()));
      const LONG count = get(sheets.get(), ss::dispid::Count).lVal;
      if (count > 1) {
        check(book_->get_ActiveSheet(active.put()));
        const variant name = get(active.get(), ss::dispid::Name);
        const std::string others =
            count == 2 ? "the other sheet" : "the other " + std::to_string(count - 1) + " sheets";
        const int answer = kn::ui::message_box(
            this,
            "A .csv file holds one sheet: '" + path.filename().string() +
                "' gets the cells of the active sheet '" + to_utf8(name.bstrVal) +
                "' alone. This workbook keeps " + others +
                " and its unsaved changes; save it as an .xlsx workbook to keep them. Save the "
                "active sheet as '" +
                path.filename().string() + "'?",
            kCaption, MB_OKCANCEL | MB_ICONWARNING);
        if (answer != IDOK) return false;
        becomes_its_file = false;
      }
    }
    BSTR kinds = nullptr;
    check_described(document_->losses_saving_to(file.get(), &kinds));
    if (const std::string losses = take_text(kinds); !losses.empty()) {
      const int answer = kn::ui::message_box(
          this,
          "'" + path.filename().string() + "' holds what this program cannot keep: " + losses +
              ". Saving over it drops that from the file. Save anyway?",
          kCaption, MB_YESNO | MB_ICONWARNING);
      if (answer != IDYES) return false;
      check_described(document_->accept_losses());
    }
    std::string settings = toolbar_stream();
    check_described(document_->put_host_data(reinterpret_cast<const BYTE*>(settings.data()),
                                             static_cast<ULONG>(settings.size())));
    HRESULT saved = S_OK;
    saving_ = true;
    {
      save_feedback feedback(save_bar_, QString::fromStdString(path.filename().string()));
      saved = document_->save_file(file.get(),
                                   type == file_type::csv ? ss::xlCSV : ss::xlOpenXMLWorkbook,
                                   becomes_its_file ? VARIANT_TRUE : VARIANT_FALSE, &feedback);
    }
    saving_ = false;
    check_described(saved);
    if (becomes_its_file) {
      saved_stream_ = std::move(settings);
      toolbar_changed_ = false;
    }
  } catch (const hresult_error& e) {
    saving_ = false;
    kn::ui::message_box(this, e.what(), kCaption, MB_OK | MB_ICONERROR);
    close_later_if_asked();
    return false;
  }
  // A copy of one sheet leaves the workbook as it was: its file, its name and what is unsaved.
  if (becomes_its_file) book_changed_ = false;
  update_title();
  close_later_if_asked();
  return true;
}

void main_window::close_later_if_asked() {
  if (!close_after_save_) return;
  close_after_save_ = false;
  QTimer::singleShot(0, this, [this] { close(); });
}

void main_window::open_dialog() {
  const QString path =
      QFileDialog::getOpenFileName(this, "Open", {}, "Workbooks (*.xlsx *.csv);;All files (*)");
  if (!path.isEmpty()) open(fs::path(path.toStdString()));
}

void main_window::save_as_dialog() {
  // Qt's own dialog on every desktop: the type chosen in it is always told, and the name typed
  // there is the name checked here.
  QFileDialog dialog(this, "Save As");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilters({kXlsxFilter, kCsvFilter});
  const fs::path current = file_path();
  dialog.selectNameFilter(lower_extension(current) == ".csv" ? kCsvFilter : kXlsxFilter);
  if (!current.empty()) dialog.setDirectory(QString::fromStdString(current.parent_path().string()));
  // The name without its extension: the type chosen adds its own.
  const fs::path name = current.empty() ? fs::path(book_name()) : current.filename();
  const std::string stem = lower_extension(name) == ".csv" || lower_extension(name) == ".xlsx"
                               ? name.stem().string()
                               : name.string();
  dialog.selectFile(QString::fromStdString(stem));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const file_type type =
      dialog.selectedNameFilter() == kCsvFilter ? file_type::csv : file_type::xlsx;
  const fs::path chosen(dialog.selectedFiles().front().toStdString());
  const fs::path target = with_extension_of(chosen, type);
  // The dialog asked about replacing the name typed; the name with its extension is asked here.
  std::error_code ec;
  if (target != chosen && fs::exists(target, ec) &&
      kn::ui::message_box(this, "'" + target.filename().string() + "' already exists. Replace it?",
                          kCaption, MB_YESNO | MB_ICONWARNING) != IDYES)
    return;
  save_as(target, type);
}

void main_window::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && book_)
    setWindowModified(modified());
}

void main_window::closeEvent(QCloseEvent* event) {
  // A close asked for during a save waits for its end.
  if (saving_) {
    close_after_save_ = true;
    event->ignore();
    return;
  }
  if (may_discard())
    event->accept();
  else
    event->ignore();
}

}  // namespace kn::knsheet
