#include "Controls/KNTransferTypeProject/grid_view_state.h"

#include <algorithm>
#include <limits>
#include <iterator>

#include "Controls/KNTransferTypeProject/transfer_error.h"

namespace kn::transfer {
namespace {
char16_t fold(char16_t c) noexcept {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

[[noreturn]] void stream_failed(std::string_view text, int line = __builtin_LINE()) {
  throw hresult_error(E_FAIL, failed_in(text, path_grid_view, line), IPersistStreamInit::iid);
}

constexpr std::string_view save_variant =
    "CKNGridTransferView::Save failed in CComVariant::WriteToStream";
constexpr std::string_view save_string =
    "CKNGridTransferView::Save failed in CComBSTR::WriteToStream";
constexpr std::string_view load_variant =
    "CKNGridTransferView::Load failed in CComVariant::ReadFromStream";
constexpr std::string_view load_string =
    "CKNGridTransferView::Load failed in CComBSTR::ReadFromStream";

void put_i4(IStream* stream, LONG value, int line = __builtin_LINE()) {
  if (FAILED(write_i4(stream, value))) stream_failed(save_variant, line);
}
void put_string(IStream* stream, const std::optional<std::u16string>& value,
                int line = __builtin_LINE()) {
  bstr s;
  if (value) s = bstr(*value);
  if (FAILED(write_string(stream, s.get()))) stream_failed(save_string, line);
}
LONG get_i4(IStream* stream, int line = __builtin_LINE()) {
  LONG value = 0;
  if (FAILED(read_i4(stream, &value))) stream_failed(load_variant, line);
  return value;
}
std::optional<std::u16string> get_string(IStream* stream, int line = __builtin_LINE()) {
  bstr s;
  if (FAILED(read_string(stream, s.put()))) stream_failed(load_string, line);
  if (s.null()) return std::nullopt;
  return std::u16string(s.view());
}

// Merges `more` (in any order) into the sorted `list`, keeping equal names in arrival order.
template <class T, class Name>
void merge_sorted(std::vector<T>& list, std::vector<T> more, Name name) {
  const auto less = [&](const T& a, const T& b) { return list_order_less(name(a), name(b)); };
  std::stable_sort(more.begin(), more.end(), less);
  const auto middle = static_cast<std::ptrdiff_t>(list.size());
  list.insert(list.end(), std::make_move_iterator(more.begin()),
              std::make_move_iterator(more.end()));
  std::inplace_merge(list.begin(), list.begin() + middle, list.end(), less);
}

// Takes the entries at `indices` out of `list`, in list order.
template <class T>
std::vector<T> take(std::vector<T>& list, std::span<const std::size_t> indices) {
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

bool list_order_less(std::u16string_view a, std::u16string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool same_ignoring_case(std::u16string_view a, std::u16string_view b) noexcept {
  return a.size() == b.size() && !list_order_less(a, b) && !list_order_less(b, a);
}

std::vector<std::u16string> grid_view_state::cell_texts() const {
  std::vector<std::u16string> out;
  out.reserve(chosen_.size());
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

std::optional<std::u16string> grid_view_state::default_cell(
    IKNGridApplicationDataTransferType* adapter, LONG max_columns) {
  if (next_column_ < std::numeric_limits<LONG>::max()) ++next_column_;
  // Past the sheet's last column no cell can be named: asking would only fail, once per handle.
  if (!adapter || (max_columns > 0 && next_column_ > max_columns)) return std::nullopt;
  bstr name;
  if (FAILED(adapter->get_CellNameFromRowColumn(default_row_, next_column_, name.put())) ||
      name.null()) {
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
  std::vector<std::u16string> names = take(available_, available_indices);
  if (names.empty()) return;
  LONG max_columns = 0;
  if (adapter && FAILED(adapter->get_MaxColumns(&max_columns))) max_columns = 0;
  std::vector<grid_entry> entries;
  entries.reserve(names.size());
  for (std::u16string& name : names) {
    auto cell = default_cell(adapter, max_columns);
    entries.push_back({std::move(name), std::move(cell)});
  }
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

  next_column_ = 0;
  default_row_ = 1;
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
  if (column >= next_column_) {
    next_column_ = column;
    default_row_ = row;
  }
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
    moved.push_back({available_[*found], std::move(pair.cell)});
  }
  pending_.clear();
  take(available_, indices);
  insert_chosen(std::move(moved));
  return true;
}

void grid_view_state::save(IStream* stream) const {
  put_i4(stream, 1);
  // Choices read from a stored state and not yet applied are still the user's: they are kept.
  put_i4(stream, static_cast<LONG>(chosen_.size() + pending_.size()));
  for (const auto* list : {&chosen_, &pending_})
    for (const grid_entry& e : *list) {
      put_string(stream, e.name);
      put_string(stream, e.cell);
    }
  put_string(stream, new_sheet_mode() ? std::u16string(new_sheet) : std::u16string(current_sheet));
  put_i4(stream, next_column_);
  put_i4(stream, default_row_);
  if (FAILED(write_extent(stream, extent_)))
    stream_failed("CKNGridTransferView::Save failed in IPersistStreamInit_Save");
}

void grid_view_state::load_choices(IStream* stream) {
  variant version;
  if (FAILED(read_variant(stream, &version))) stream_failed(load_variant);
  if (version.vt == VT_I4) format_version_ = version.lVal;
  const LONG count = get_i4(stream);
  if (count < 0) stream_failed(load_variant);
  pending_.clear();
  // Each pair is read before it is kept, so a count larger than the pairs that follow costs
  // nothing but the read that fails.
  for (LONG i = 0; i < count; ++i) {
    auto name = get_string(stream);
    auto cell = get_string(stream);
    pending_.push_back({name.value_or(std::u16string()), std::move(cell)});
  }
  worksheet_mode_ = get_string(stream).value_or(std::u16string());
  next_column_ = get_i4(stream);
  default_row_ = get_i4(stream);
}

void grid_view_state::load_extent(IStream* stream) {
  extent e;
  if (FAILED(read_extent(stream, &e)))
    stream_failed("CKNGridTransferView::Load failed in IPersistStreamInit_Load");
  extent_ = e;
}
}  // namespace kn::transfer
