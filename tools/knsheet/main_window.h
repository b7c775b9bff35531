// knsheet's main window: a workbook (File New, Open, Save, Save As), its sheets as tabs under a
// grid of the active sheet, and the toolbar control docked above the grid with the workbook as
// its container.
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Controls/KNLumenDataCtl/KNLumenDataCtl.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection.h"
#include "platform/ui/control_host.h"
#include "spreadsheet/spreadsheet_typelib.h"
#include "tools/knsheet/sheet_model.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QTabBar;
class QTableView;

namespace kn::knsheet {

// The types File Save As offers.
enum class file_type { by_extension, xlsx, csv };

// The name a file of that type is saved under: the name given when it already ends in the
// type's extension (any letter case), else the name with the extension added ("data" ->
// "data.csv", "data.xlsx" -> "data.xlsx.csv"), so that a file's extension always tells what it
// holds. by_extension keeps the name.
std::filesystem::path with_extension_of(const std::filesystem::path& name, file_type type);

class main_window final : public QMainWindow {
 public:
  // A window with a new workbook. A toolbar that cannot be created (not registered) is reported
  // in a message box; the window works without it.
  main_window();
  ~main_window() override;

  // File New: a new workbook of one sheet (after asking about unsaved changes).
  void new_workbook();
  // File Open of an .xlsx or .csv file. A file the reader refuses shows the reader's message and
  // leaves the current workbook as it was; false then, as when the user keeps unsaved changes.
  bool open(const std::filesystem::path& path);
  // File Save: to the file the workbook came from or was last saved as, else as Save As asks.
  bool save();
  // Save As to path in the type given (by_extension: .csv by extension, else .xlsx). Saving over
  // the file the workbook was read from while it holds what a save drops lists that and asks
  // first. A .csv of a workbook of several sheets holds the active sheet alone: that is said and
  // asked first, and the file is written as a copy, the workbook keeping its own file, name and
  // unsaved changes, so that File Save still keeps every sheet and closing still asks. A long
  // save shows a busy cursor and its progress under the grid, and the window repaints meanwhile.
  // False when not saved (the message shown).
  bool save_as(const std::filesystem::path& path, file_type type = file_type::by_extension);
  // True while the workbook has changes not saved.
  bool modified() const;

  // For tests and the screenshot.
  sheet_model& model() noexcept { return model_; }
  QTableView* grid() const noexcept { return grid_; }
  QTabBar* tabs() const noexcept { return tabs_; }
  // The formula bar: the current cell's name and its whole content, edited there as in the grid.
  QLineEdit* formula_bar() const noexcept { return formula_; }
  QLabel* cell_name() const noexcept { return cell_name_; }
  // The progress of a save, shown under the grid while one runs.
  QProgressBar* save_progress_bar() const noexcept { return save_bar_; }
  // The toolbar's face, or null when it could not be created.
  QWidget* toolbar_face() const noexcept { return site_.window().get(); }
  IUnknown* toolbar() const noexcept { return site_.control(); }
  IDispatch* workbook() const noexcept { return book_.get(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  // The toolbar's settings change in its own dialogs: the unsaved mark is brought up to date
  // when the window is active again.
  void changeEvent(QEvent* event) override;

 private:
  void make_menus();
  // A fresh toolbar (a new control) in the holder; false (with a message) when it cannot be made.
  bool create_toolbar();
  // Takes a workbook as the window's: the grid, the tabs, and a toolbar of its own with the
  // settings the workbook's file stored (a fresh one, with a message, when they cannot be used).
  void adopt(com_ptr<spreadsheet::_Workbook> book);
  void load_toolbar_settings();
  // The toolbar's persisted stream (empty without a toolbar), clearing its dirty flag when asked.
  // Throws hresult_error.
  std::string toolbar_stream(bool clear_dirty = false) const;
  // Listens to the workbook's events (WorkbookEvents), or stops listening.
  void advise();
  void unadvise();
  // Follows one event of the workbook as it is fired, so that data the toolbar transfers shows
  // at once, in its modal dialogs too.
  void follow_change(DISPID event, IDispatch* sheet, IDispatch* target);
  // The grid shows the active sheet.
  void show_active_sheet();
  void rebuild_tabs();
  void update_title();
  // Asks about unsaved changes; false when the user cancels (or a save fails).
  bool may_discard();
  // File Save As: the dialog's type decides the file's type and extension.
  void save_as_dialog();
  // The formula bar shows the grid's current cell, or sets it from what was typed there.
  void show_current_cell();
  void enter_formula_bar();
  // Closes the window once the save that a close waited for has ended.
  void close_later_if_asked();
  void open_dialog();
  // The file the workbook came from or was last saved as (empty for a new one), and its name
  // ("BookN" or the file's name). Throw hresult_error.
  std::filesystem::path file_path() const;
  std::string book_name() const;

  com_ptr<spreadsheet::_Workbook> book_;
  com_ptr<spreadsheet::IKNHostDocument> document_;  // the same workbook as a document
  com_ptr<IConnectionPoint> events_;
  DWORD events_cookie_ = 0;
  // Whether the workbook changed (any event) since it was opened or saved.
  bool book_changed_ = false;
  std::string saved_stream_;
  // Whether the toolbar's settings differ from saved_stream_, as last compared. They are compared
  // again only when the toolbar says they may have changed (its dirty flag), not on every tick.
  mutable bool toolbar_changed_ = false;
  sheet_model model_;
  QTableView* grid_ = nullptr;
  QTabBar* tabs_ = nullptr;
  QLabel* cell_name_ = nullptr;
  QLineEdit* formula_ = nullptr;
  QProgressBar* save_bar_ = nullptr;
  // While a save runs (events are processed meanwhile): a close asked for then waits for its end.
  bool saving_ = false;
  bool close_after_save_ = false;
  QWidget* holder_ = nullptr;
  kn::ui::control_site site_;
  bool rebuilding_tabs_ = false;
};

}  // namespace kn::knsheet
