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

class QTabBar;
class QTableView;

namespace kn::knsheet {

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
  // Save As to path (.csv by extension, else .xlsx). Saving over the file the workbook was read
  // from while it holds what a save drops lists that and asks first. False when not saved (the
  // message shown).
  bool save_as(const std::filesystem::path& path);
  // True while the workbook has changes not saved.
  bool modified() const;

  // For tests and the screenshot.
  sheet_model& model() noexcept { return model_; }
  QTableView* grid() const noexcept { return grid_; }
  QTabBar* tabs() const noexcept { return tabs_; }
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
  void save_as_dialog();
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
  QWidget* holder_ = nullptr;
  kn::ui::control_site site_;
  bool rebuilding_tabs_ = false;
};

}  // namespace kn::knsheet
