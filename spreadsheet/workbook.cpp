/*
 * Keeps a workbook's sheets in tab order in one vector of shared pointers, with the active sheet
 * held as an index into that vector. Every mutating call first checks that any sheet it is handed
 * is in the vector, then changes the vector, bumps revision_ and reports through tell. tell calls
 * the observer at once, or, while a change_batch is open, queues the change until flush_changes
 * runs. A sheet that leaves the vector, or outlives the workbook, has its owner pointer cleared,
 * so its own calls then fail.
 */
#include "spreadsheet/workbook.h"

#include <algorithm>
#include <cassert>

#include "spreadsheet/sheet_error.h"
#include "spreadsheet/text_rules.h"

namespace kn::spreadsheet {
namespace {

// The constructor's precondition and add's count check both use this ceiling, so a single call
// never creates more sheets than this.
constexpr int max_added_at_once = 255;

[[noreturn]] void throw_bad_index() {
  throw sheet_error(error_code::bad_index, "Invalid index.");
}

[[noreturn]] void throw_foreign_sheet() {
  throw sheet_error(error_code::disconnected,
                    "The object invoked has disconnected from its clients.");
}

}  // namespace

std::optional<sheet_kind> sheet_kind_from_type(std::int64_t type) noexcept {
  if (type == -4167) return sheet_kind::worksheet;
  if (type == -4109) return sheet_kind::chart;
  return std::nullopt;
}

workbook::workbook(int worksheet_count) {
  // The assertion is checked only in builds with assertions enabled. Each worksheet takes the next
  // free name, so a count of 3 yields Sheet1, Sheet2 and Sheet3, leaves next_sheet_number_ at 4
  // and leaves active_ 0 on the first.
  assert(worksheet_count >= 1 && worksheet_count <= max_added_at_once);
  for (int i = 0; i < worksheet_count; ++i)
    sheets_.push_back(std::make_shared<worksheet>(this, next_free_name(sheet_kind::worksheet)));
}

std::unique_ptr<workbook> workbook::without_sheets() {
  // Built with new because the tag constructor is private and std::make_unique cannot reach it.
  // active_ is 0 over an empty vector, so active_sheet must not be called before a sheet is
  // appended.
  return std::unique_ptr<workbook>(new workbook(no_sheets{}));
}

std::shared_ptr<sheet> workbook::append(sheet_kind kind, std::string_view name) {
  // The name is validated before anything is built, so a bad or taken name throws with the
  // workbook unchanged. Unlike add, this neither moves active_ nor counts a revision nor tells the
  // observer.
  check_new_name(name, nullptr);
  std::shared_ptr<sheet> added;
  if (kind == sheet_kind::worksheet)
    added = std::make_shared<worksheet>(this, std::string(name));
  else
    added = std::make_shared<chart_sheet>(this, std::string(name));
  sheets_.push_back(added);
  return added;
}

workbook::~workbook() {
  // Clearing owner_ makes later calls on sheets still held elsewhere throw disconnected instead of
  // reaching this destroyed workbook.
  for (auto& s : sheets_) s->owner_ = nullptr;
}

std::shared_ptr<sheet> workbook::sheets_item(std::int64_t index) const {
  // Indexes are 1-based: with three sheets, 1 to 3 are valid and 0 or 4 throw.
  if (index < 1 || index > static_cast<std::int64_t>(sheets_.size())) throw_bad_index();
  return sheets_[static_cast<std::size_t>(index - 1)];
}

std::shared_ptr<sheet> workbook::sheets_item(std::string_view name) const {
  // The first match in tab order wins; add, append, rename and the constructor all check names
  // with name_taken, so there is at most one match.
  for (const auto& s : sheets_)
    if (same_sheet_name(s->name(), name)) return s;
  throw_bad_index();
}

std::size_t workbook::worksheet_count() const noexcept {
  return static_cast<std::size_t>(std::count_if(sheets_.begin(), sheets_.end(), [](const auto& s) {
    return s->kind() == sheet_kind::worksheet;
  }));
}

std::shared_ptr<worksheet> workbook::worksheets_item(std::int64_t index) const {
  // Counts down through worksheets only, skipping chart sheets. With tabs [Sheet1, Chart1,
  // Sheet2], index 2 reaches zero at Sheet2. An index below 1 or past the last worksheet falls
  // through to the throw.
  if (index >= 1) {
    for (const auto& s : sheets_) {
      if (s->kind() != sheet_kind::worksheet) continue;
      if (--index == 0) return std::static_pointer_cast<worksheet>(s);
    }
  }
  throw_bad_index();
}

std::shared_ptr<worksheet> workbook::worksheets_item(std::string_view name) const {
  for (const auto& s : sheets_)
    if (s->kind() == sheet_kind::worksheet && same_sheet_name(s->name(), name))
      return std::static_pointer_cast<worksheet>(s);
  throw_bad_index();
}

std::size_t workbook::position_of(const sheet& target) const {
  for (std::size_t i = 0; i < sheets_.size(); ++i)
    if (sheets_[i].get() == &target) return i;
  // A sheet not found here belongs to another workbook or was removed, so the error is
  // disconnected rather than bad_index.
  throw_foreign_sheet();
}

void workbook::activate(const sheet& target) {
  // Counts a revision and tells the observer even when target is already the active sheet.
  active_ = position_of(target);
  ++revision_;
  tell(workbook_change::kind::activated, target);
}

void workbook::tell(workbook_change::kind what, const sheet& target, range_ref cells) {
  if (!observer_) return;
  // Inside a batch, a cell change that directly follows another cell change on the same sheet
  // widens the held change instead of adding one: writes to A1 then C3 leave one change covering
  // A1:C3. Any other kind of change, or a change to another sheet, in between starts a new entry.
  if (batch_depth_ > 0 && what == workbook_change::kind::cells && !held_changes_.empty()) {
    workbook_change& last = held_changes_.back();
    if (last.what == what && last.target.get() == &target) {
      last.cells = bounding_range(last.cells, cells);
      return;
    }
  }
  // The change holds a shared pointer to the sheet, so a sheet removed later in the batch is still
  // alive when its held change is delivered.
  workbook_change change{what, std::const_pointer_cast<sheet>(target.shared_from_this()), cells};
  if (batch_depth_ > 0) {
    held_changes_.push_back(std::move(change));
    return;
  }
  observer_(change);
}

void workbook::flush_changes() noexcept {
  // Swapping the held changes out first empties the queue even when there is no observer. Because
  // batch_depth_ is already zero, an observer that changes the workbook again has those changes
  // delivered directly, without touching the vector being walked.
  std::vector<workbook_change> held;
  held.swap(held_changes_);
  if (!observer_) return;
  for (const auto& change : held) observer_(change);
}

bool workbook::name_taken(std::string_view name, const sheet* except) const noexcept {
  return std::any_of(sheets_.begin(), sheets_.end(), [&](const auto& s) {
    return s.get() != except && same_sheet_name(s->name(), name);
  });
}

std::string workbook::next_free_name(sheet_kind kind) {
  // The counter is a reference, so every number tried is used up, whether it was taken or not.
  // With Sheet1 and Sheet2 made and another sheet renamed Sheet3, the next call skips 3, returns
  // Sheet4 and leaves the counter at 5.
  int& counter = kind == sheet_kind::worksheet ? next_sheet_number_ : next_chart_number_;
  const char* stem = kind == sheet_kind::worksheet ? "Sheet" : "Chart";
  for (;;) {
    std::string name = stem + std::to_string(counter++);
    if (!name_taken(name, nullptr)) return name;
  }
}

std::shared_ptr<sheet> workbook::add(const add_options& options) {
  if (options.before && options.after)
    throw sheet_error(error_code::application, "Method 'Add' of object 'Sheets' failed");
  if (options.count < 1 || options.count > max_added_at_once)
    throw sheet_error(error_code::application, "Method 'Add' of object 'Sheets' failed");
  // With no place given, inserting at active_ puts the new sheet just before the active one.
  std::size_t at;
  if (options.before)
    at = position_of(*options.before);
  else if (options.after)
    at = position_of(*options.after) + 1;
  else
    at = active_;
  std::shared_ptr<sheet> added;
  // Every sheet of one call goes in at the same position, so each lands before the previous new
  // one: tabs [S1, S2] with S2 active and count 2 become [S1, N2, N1, S2] with N2 active. One
  // revision is counted for the whole call, but the observer hears one added notice per sheet and
  // one activated notice at the end.
  for (int i = 0; i < options.count; ++i) {
    std::string name = next_free_name(options.kind);
    if (options.kind == sheet_kind::worksheet)
      added = std::make_shared<worksheet>(this, std::move(name));
    else
      added = std::make_shared<chart_sheet>(this, std::move(name));
    sheets_.insert(sheets_.begin() + static_cast<std::ptrdiff_t>(at), added);
    active_ = at;
    tell(workbook_change::kind::added, *added);
  }
  ++revision_;
  tell(workbook_change::kind::activated, *added);
  return added;
}

std::shared_ptr<worksheet> workbook::add_worksheet() {
  return std::static_pointer_cast<worksheet>(add({}));
}

void workbook::remove(const sheet& target) {
  std::size_t at = position_of(target);
  if (sheets_.size() == 1)
    throw sheet_error(error_code::application,
                      "A workbook must contain at least one visible worksheet.");
  // The local shared pointer keeps the sheet alive after erase, so tell can still reach it and
  // take a shared pointer to it.
  std::shared_ptr<sheet> gone = sheets_[at];
  gone->owner_ = nullptr;
  sheets_.erase(sheets_.begin() + static_cast<std::ptrdiff_t>(at));
  const bool was_active = active_ == at;
  // When an earlier tab goes, active_ shifts so it keeps pointing at the same sheet; when the
  // removed tab was the last one and was active, active_ steps back. In [A, B, C], removing active
  // B leaves [A, C] with C active, while removing active C leaves B active.
  if (active_ > at || active_ == sheets_.size()) --active_;
  ++revision_;
  tell(workbook_change::kind::removed, *gone);
  if (was_active) tell(workbook_change::kind::activated, *sheets_[active_]);
}

std::uint32_t workbook::number_format_index(std::string_view code) {
  // The search is linear, and a code not found is appended: in a fresh workbook holding only
  // General, the first new code gets index 1 and asking for it again returns 1.
  for (std::size_t i = 0; i < number_formats_.size(); ++i)
    if (number_formats_[i] == code) return static_cast<std::uint32_t>(i);
  number_formats_.emplace_back(code);
  return static_cast<std::uint32_t>(number_formats_.size() - 1);
}

void workbook::rename(sheet& target, std::string_view name) {
  // This call matters only for its throw on a sheet outside this workbook. Passing target as the
  // exception lets a sheet be given a name that only it already holds.
  position_of(target);
  check_new_name(name, &target);
  target.name_.assign(name);
  ++revision_;
  tell(workbook_change::kind::renamed, target);
}

void workbook::check_new_name(std::string_view name, const sheet* except) const {
  // Validity is checked before uniqueness, and the problem text from sheet_name_problem is
  // appended to the error message.
  if (auto problem = sheet_name_problem(name))
    throw sheet_error(error_code::application,
                      "You typed an invalid name for a sheet or chart. " + *problem);
  if (name_taken(name, except))
    throw sheet_error(error_code::application,
                      "Cannot rename a sheet to the same name as another sheet, a referenced "
                      "object library or a workbook referenced by Visual Basic.");
}

}  // namespace kn::spreadsheet
