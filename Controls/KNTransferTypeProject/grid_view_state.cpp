/*
 * Implements the view state's list operations and its stored state. Handles move between
 * available_ and chosen_ by taking them out by index and merging them back in, so both lists
 * always stay in list_order_less order. choose asks the adapter for default cells, advancing
 * next_column_, while unchoose and set_cell work that position out again from cells the adapter
 * accepts. Choices read by load_choices wait in pending_ until apply_pending matches them against
 * offered names, and save writes chosen and pending entries alike.
 */
#include "Controls/KNTransferTypeProject/grid_view_state.h"

#include <algorithm>
#include <limits>
#include <iterator>

#include "Controls/KNTransferTypeProject/transfer_error.h"

namespace kn::transfer {
namespace {
// Only ASCII a–z are upper-cased; every other code unit, including non-ASCII letters, passes
// unchanged, so case-insensitive order and matching cover ASCII letters only.
char16_t fold(char16_t c) noexcept {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Each site carries the text reported when that save or load step fails.
constexpr persist_site saving_variant{
    "CKNGridTransferView::Save failed in CComVariant::WriteToStream", path_grid_view};
constexpr persist_site saving_string{"CKNGridTransferView::Save failed in CComBSTR::WriteToStream",
                                     path_grid_view};
constexpr persist_site loading_variant{
    "CKNGridTransferView::Load failed in CComVariant::ReadFromStream", path_grid_view};
constexpr persist_site loading_string{
    "CKNGridTransferView::Load failed in CComBSTR::ReadFromStream", path_grid_view};
constexpr persist_site saving_extent{"CKNGridTransferView::Save failed in IPersistStreamInit_Save",
                                     path_grid_view};
constexpr persist_site loading_extent{"CKNGridTransferView::Load failed in IPersistStreamInit_Load",
                                      path_grid_view};

// A name or cell kept as optional text is a string value that may be null.
bstr text_value(const std::optional<std::u16string>& value) {
  // nullopt is written as a default-constructed bstr; on load a null string becomes nullopt again
  // through optional_text.
  return value ? bstr(*value) : bstr();
}
std::optional<std::u16string> optional_text(const bstr& s) {
  if (s.null()) return std::nullopt;
  return std::u16string(s.view());
}

// Merges `more` (in any order) into the sorted `list`, keeping equal names in arrival order.
template <class T, class Name>
void merge_sorted(std::vector<T>& list, std::vector<T> more, Name name) {
  // Both the incoming sort and the merge use the same case-folded order, which inplace_merge needs
  // since it expects both halves sorted by its comparator.
  const auto less = [&](const T& a, const T& b) { return list_order_less(name(a), name(b)); };
  std::stable_sort(more.begin(), more.end(), less);
  // Marks where the already sorted part ends before `more` is appended behind it.
  const auto middle = static_cast<std::ptrdiff_t>(list.size());
  list.insert(list.end(), std::make_move_iterator(more.begin()),
              std::make_move_iterator(more.end()));
  // inplace_merge is stable, so on ties existing entries come first: merging ["A","b"] into
  // ["a","C"] gives "a","A","b","C".
  std::inplace_merge(list.begin(), list.begin() + middle, list.end(), less);
}

// Takes the entries at `indices` out of `list`, in list order.
template <class T>
std::vector<T> take(std::vector<T>& list, std::span<const std::size_t> indices) {
  // Marking by position means a duplicate index takes its entry only once and out-of-range indices
  // are skipped; taken and kept both keep list order whatever the order of `indices` (indices
  // {3,0,0} on four entries take entries 0 and 3).
  std::vector<bool> marked(list.size());
  for (std::size_t i : indices)
    if (i < list.size()) marked[i] = true;
  std::vector<T> taken, kept;
  for (std::size_t i = 0; i < list.size(); ++i)
    (marked[i] ? taken : kept).push_back(std::move(list[i]));
  list = std::move(kept);
  return taken;
}

std::u16string_view name_of(const std::u16string& s) {
  return s;
}
std::u16string_view entry_name(const grid_entry& e) {
  return e.name;
}
}  // namespace

// Compares folded code units; when one name is a prefix of the other, the shorter sorts first
// ("ab" before "AbC"), and "a" against "A" is neither less, so stable order decides.
bool list_order_less(std::u16string_view a, std::u16string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Equal sizes plus neither folded name ordering first means every folded code unit matches.
bool same_ignoring_case(std::u16string_view a, std::u16string_view b) noexcept {
  return a.size() == b.size() && !list_order_less(a, b) && !list_order_less(b, a);
}

std::vector<std::u16string> grid_view_state::cell_texts() const {
  std::vector<std::u16string> out;
  out.reserve(chosen_.size());
  // Missing cells become empty text so index i here always lines up with chosen_[i].
  for (const grid_entry& e : chosen_) out.push_back(e.cell.value_or(std::u16string()));
  return out;
}

std::vector<chosen_handle> grid_view_state::placements() const {
  std::vector<chosen_handle> out;
  out.reserve(chosen_.size());
  for (const grid_entry& e : chosen_) out.push_back({e.name, e.cell.value_or(std::u16string())});
  return out;
}

void grid_view_state::offer(std::vector<std::u16string> names) {
  merge_sorted(available_, std::move(names), name_of);
}

// next_column_ is advanced before use, so after reset the first handle gets column 1; it saturates
// at LONG's maximum. With max_columns 3 and next_column_ 2, one call names column 3 and the next
// reaches 4 and returns nullopt, as does every later one; max_columns 0 means no limit.
std::optional<std::u16string> grid_view_state::default_cell(
    IKNGridApplicationDataTransferType* adapter, LONG max_columns) {
  if (next_column_ < std::numeric_limits<LONG>::max()) ++next_column_;
  // Past the sheet's last column no cell can be named: asking would only fail, once per handle.
  if (!adapter || (max_columns > 0 && next_column_ > max_columns)) return std::nullopt;
  bstr name;
  if (FAILED(adapter->get_CellNameFromRowColumn(default_row_, next_column_, name.put())) ||
      name.null()) {
    // A default cell that can't be named isn't an error for the caller, so the failed call's error
    // info is cleared.
    clear_error_info();
    return std::nullopt;
  }
  return std::u16string(name.view());
}

void grid_view_state::insert_chosen(std::vector<grid_entry> entries) {
  merge_sorted(chosen_, std::move(entries), entry_name);
}

void grid_view_state::choose(std::span<const std::size_t> available_indices,
                             IKNGridApplicationDataTransferType* adapter) {
  // Names come out in available-list order, so default cells are handed out left to right in that
  // order.
  std::vector<std::u16string> names = take(available_, available_indices);
  if (names.empty()) return;
  LONG max_columns = 0;
  // A failed query counts as no column limit.
  if (adapter && FAILED(adapter->get_MaxColumns(&max_columns))) max_columns = 0;
  std::vector<grid_entry> entries;
  entries.reserve(names.size());
  for (std::u16string& name : names) {
    auto cell = default_cell(adapter, max_columns);
    entries.push_back({std::move(name), std::move(cell)});
  }
  // Cells were assigned before the merge, so a handle keeps the cell of its available position
  // even if it sorts elsewhere among chosen ones.
  insert_chosen(std::move(entries));
}

void grid_view_state::choose_all(IKNGridApplicationDataTransferType* adapter) {
  std::vector<std::size_t> all(available_.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  choose(all, adapter);
}

void grid_view_state::unchoose(std::span<const std::size_t> chosen_indices,
                               IKNGridApplicationDataTransferType* adapter) {
  std::vector<grid_entry> gone = take(chosen_, chosen_indices);
  if (gone.empty()) return;
  std::vector<std::u16string> names;
  names.reserve(gone.size());
  for (grid_entry& e : gone) names.push_back(std::move(e.name));
  offer(std::move(names));

  // Recomputed from scratch: the first remaining cell with the largest column sets the row, since
  // ties use >. Cells B3, D2, D5 give column 4, row 2, so the next handle gets column 5 of row 2.
  next_column_ = 0;
  default_row_ = 1;
  // Without an adapter the position stays at column 0, row 1, and the next handle starts at column
  // 1 of row 1.
  if (!adapter) return;
  for (const grid_entry& e : chosen_) {
    if (!e.cell) continue;
    bstr cell(*e.cell);
    LONG column = 0, row = 0;
    VARIANT_BOOL valid = VARIANT_FALSE;
    if (FAILED(adapter->ValidCellSpecification(cell.get(), &column, &row, &valid))) {
      clear_error_info();
      continue;
    }
    if (column > next_column_) {
      next_column_ = column;
      default_row_ = row;
    }
  }
}

void grid_view_state::unchoose_all() {
  std::vector<std::size_t> all(chosen_.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  unchoose(all, nullptr);
}

bool grid_view_state::set_cell(std::size_t index, std::u16string_view text,
                               IKNGridApplicationDataTransferType* adapter) {
  if (index >= chosen_.size() || !adapter) return false;
  bstr cell(text);
  LONG column = 0, row = 0;
  VARIANT_BOOL valid = VARIANT_FALSE;
  if (FAILED(adapter->ValidCellSpecification(cell.get(), &column, &row, &valid))) {
    clear_error_info();
    return false;
  }
  // Unlike unchoose, >= lets a cell in the current right-most column move the default row to its
  // own row.
  if (column >= next_column_) {
    next_column_ = column;
    default_row_ = row;
  }
  // Stored folded, so only ASCII letters are upper-cased.
  std::u16string upper(text);
  for (char16_t& c : upper) c = fold(c);
  chosen_[index].cell = std::move(upper);
  return true;
}

void grid_view_state::reset() {
  available_.clear();
  chosen_.clear();
  pending_.clear();
  worksheet_mode_ = current_sheet;
  next_column_ = 0;
  default_row_ = 1;
}

// Returns false without clearing while nothing is offered, so pending choices survive until
// handles arrive. Each pending name tries an exact match, then a case-insensitive one; `taken`
// stops two pending entries from claiming the same handle, and names with no match are dropped
// when pending_ is cleared. Available ["a","A"] with pending ["A","a"] moves index 1, then index
// 0.
bool grid_view_state::apply_pending() {
  if (pending_.empty() || available_.empty()) return false;
  std::vector<bool> taken(available_.size());
  std::vector<std::size_t> indices;
  std::vector<grid_entry> moved;
  const auto find = [&](std::u16string_view name, bool exact) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < available_.size(); ++i)
      if (!taken[i] && (exact ? available_[i] == name : same_ignoring_case(available_[i], name)))
        return i;
    return std::nullopt;
  };
  for (grid_entry& pair : pending_) {
    auto found = find(pair.name, true);
    if (!found) found = find(pair.name, false);
    if (!found) continue;
    taken[*found] = true;
    indices.push_back(*found);
    // The offered spelling is kept rather than the stored one.
    moved.push_back({available_[*found], std::move(pair.cell)});
  }
  pending_.clear();
  // Returned entries are discarded since `moved` already holds copies of their names.
  take(available_, indices);
  insert_chosen(std::move(moved));
  return true;
}

void grid_view_state::save(IStream* stream) const {
  // The leading 1 is the version load_choices reads into format_version_.
  save_i4(stream, 1, saving_variant);
  // Choices read from a stored state and not yet applied are still the user's: they are kept.
  save_i4(stream, static_cast<LONG>(chosen_.size() + pending_.size()), saving_variant);
  // Chosen entries are written first, then pending ones; on load they all come back as pending.
  for (const auto* list : {&chosen_, &pending_})
    for (const grid_entry& e : *list) {
      save_string(stream, text_value(e.name).get(), saving_string);
      save_string(stream, text_value(e.cell).get(), saving_string);
    }
  // The mode is always written as exactly "New" or "Current".
  save_string(stream, bstr(new_sheet_mode() ? new_sheet : current_sheet).get(), saving_string);
  save_i4(stream, next_column_, saving_variant);
  save_i4(stream, default_row_, saving_variant);
  persist_check(write_extent(stream, extent_), saving_extent);
}

void grid_view_state::load_choices(IStream* stream) {
  variant version;
  persist_check(read_variant(stream, &version), loading_variant);
  // A version not stored as VT_I4 leaves format_version_ unchanged.
  if (version.vt == VT_I4) format_version_ = version.lVal;
  const LONG count = load_i4(stream, loading_variant);
  // A negative count is a failure; zero reads no pairs.
  if (count < 0) persist_failure(loading_variant);
  pending_.clear();
  // Each pair is read before it is kept, so a count larger than the pairs that follow costs
  // nothing but the read that fails.
  for (LONG i = 0; i < count; ++i) {
    auto name = optional_text(load_string(stream, loading_string));
    auto cell = optional_text(load_string(stream, loading_string));
    // A null stored name becomes an empty name.
    pending_.push_back({name.value_or(std::u16string()), std::move(cell)});
  }
  // The stored mode is kept verbatim; new_sheet_mode treats anything but "Current" as new.
  worksheet_mode_ = load_string(stream, loading_string).view();
  next_column_ = load_i4(stream, loading_variant);
  default_row_ = load_i4(stream, loading_variant);
}

// Read into a local so extent_ stays as it was if the read throws.
void grid_view_state::load_extent(IStream* stream) {
  extent e;
  persist_check(read_extent(stream, &e), loading_extent);
  extent_ = e;
}
}  // namespace kn::transfer
