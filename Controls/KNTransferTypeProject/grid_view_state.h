// What the grid transfer view shows and remembers, without its window: the list of available
// handles, the chosen handles with their start cells, the default cell of the next handle moved,
// the choices read from a stored state that wait for their handles, and the stored state itself.
// The window draws these lists and turns clicks into the operations below.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "Controls/KNTransferTypeProject/raw_data_transfer.h"
#include "platform/com/persist.h"

namespace kn::transfer {
// The order of both handle lists: letters compare without case, then by code unit; equal names
// keep the order they arrived in.
bool list_order_less(std::u16string_view a, std::u16string_view b) noexcept;
bool same_ignoring_case(std::u16string_view a, std::u16string_view b) noexcept;

// A chosen handle. A handle without a cell is one whose default cell could not be named (no
// adapter, or a column past the sheet's last); Validate refuses it until the user gives one.
struct grid_entry {
  std::u16string name;
  std::optional<std::u16string> cell;
};

class grid_view_state {
 public:
  static constexpr std::u16string_view current_sheet = u"Current";
  static constexpr std::u16string_view new_sheet = u"New";
  // The control's size at the dialog font (6 x 13 base units at 96 dpi), in HIMETRIC.
  static constexpr extent default_extent{10716, 6482};

  const std::vector<std::u16string>& available() const noexcept { return available_; }
  const std::vector<grid_entry>& chosen() const noexcept { return chosen_; }
  // The To Cell list: the chosen handles' cells, entry for entry (no cell shows as empty text).
  std::vector<std::u16string> cell_texts() const;
  // The chosen handles as Validate takes them.
  std::vector<chosen_handle> placements() const;

  // Adds names to the available list at their sorted places (the list is not cleared).
  void offer(std::vector<std::u16string> names);
  // ">" with the indices of the selected available entries, and ">>": each moved handle gets the
  // next default cell, in the order of the available list. Indices out of range are ignored.
  void choose(std::span<const std::size_t> available_indices,
              IKNGridApplicationDataTransferType* adapter);
  void choose_all(IKNGridApplicationDataTransferType* adapter);
  // "<" with the indices of the selected chosen entries, and "<<": the handles go back without
  // their cells; the next default cell follows the right-most cell that remains.
  void unchoose(std::span<const std::size_t> chosen_indices,
                IKNGridApplicationDataTransferType* adapter);
  void unchoose_all();

  // The cell the user typed for chosen entry `index`, checked by the adapter. An accepted cell is
  // stored in upper case and moves the next default cell to its right when it is the right-most;
  // false (nothing changed) when the adapter refuses it or there is no such entry.
  bool set_cell(std::size_t index, std::u16string_view text,
                IKNGridApplicationDataTransferType* adapter);

  // ResetContent: empty lists, no pending choices, the current worksheet, default cells from A1.
  void reset();

  // Choices read from a stored state wait until handles are offered. Applying them moves each
  // offered one (found by its exact name, else ignoring case) with its stored cell; true when
  // they were applied (they are gone then), false while they wait.
  bool has_pending() const noexcept { return !pending_.empty(); }
  bool apply_pending();

  // Any stored mode other than exactly "Current" checks the new-worksheet button.
  bool new_sheet_mode() const noexcept { return worksheet_mode_ != current_sheet; }
  void set_new_sheet_mode(bool on) { worksheet_mode_ = on ? new_sheet : current_sheet; }
  LONG next_column() const noexcept { return next_column_; }
  LONG default_row() const noexcept { return default_row_; }
  LONG format_version() const noexcept { return format_version_; }
  const extent& control_extent() const noexcept { return extent_; }

  // The stored state (format in the view's header). Each throws hresult_error with the texts of
  // the view's IPersistStreamInit; what was read before a failure stays in effect. Loading is two
  // steps because the choices read are applied before the extent that follows them is read.
  void save(IStream* stream) const;
  void load_choices(IStream* stream);
  void load_extent(IStream* stream);

 private:
  std::optional<std::u16string> default_cell(IKNGridApplicationDataTransferType* adapter,
                                             LONG max_columns);
  void insert_chosen(std::vector<grid_entry> entries);

  std::vector<std::u16string> available_;
  std::vector<grid_entry> chosen_;
  std::vector<grid_entry> pending_;
  std::u16string worksheet_mode_{current_sheet};
  LONG next_column_ = 0;
  LONG default_row_ = 1;
  LONG format_version_ = 1;
  extent extent_ = default_extent;
};
}  // namespace kn::transfer
