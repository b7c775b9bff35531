/*
 * Keeps one transfer's state between the source's Validate and Data calls. Validate records
 * numPoints + 1 as the block size, the adapter's MaxRows and one placement per chosen handle. Data
 * then writes chunks at each placement's next row and counts them. Both public members run their
 * work inside guard with the view's error source, and adapter failures are rethrown with the
 * adapter's own description under IKNGridApplicationDataTransferType. placements_ serves Data's
 * lookups by name, while placing_order_ keeps Validate's placing order for its overlap checks.
 */
#include "Controls/KNTransferTypeProject/raw_data_transfer.h"

#include <algorithm>

#include "Controls/KNTransferTypeProject/transfer_error.h"
#include "Controls/KNTransferTypeProject/transfer_values.h"
#include "platform/automation/text.h"

namespace kn::transfer {
namespace {
[[noreturn]] void adapter_failed(HRESULT hr, unsigned long long generation) {
  rethrow_peer_failure(hr, IKNGridApplicationDataTransferType::iid, generation);
}
}  // namespace

// The pointer stays valid only until the next Validate clears placements_.
const HandlePlacement* raw_data_transfer::placement(std::u16string_view handle) const {
  auto it = placements_.find(handle);
  return it == placements_.end() ? nullptr : &it->second;
}

HRESULT raw_data_transfer::validate(IKNGridApplicationDataTransferType* adapter,
                                    std::span<const chosen_handle> chosen, LONG numPoints,
                                    const VARIANT& hardError, VARIANT_BOOL* returnVal,
                                    const ask_fn& ask) {
  return guard(src_,
               [&] { return run_validate(adapter, chosen, numPoints, hardError, returnVal, ask); });
}

HRESULT raw_data_transfer::run_validate(IKNGridApplicationDataTransferType* adapter,
                                        std::span<const chosen_handle> chosen, LONG numPoints,
                                        const VARIANT& hardError, VARIANT_BOOL* returnVal,
                                        const ask_fn& ask) {
  // Reset before any early return, so every Validate, even a failing one, lets the next first
  // header ask for a new sheet again.
  new_sheet_asked_ = false;
  if (!returnVal) return E_POINTER;
  // Widened before adding one, so numPoints at LONG's maximum gives 2147483648 instead of
  // wrapping.
  const std::int64_t block = std::int64_t{numPoints} + 1;
  block_size_ = block;
  *returnVal = VARIANT_TRUE;
  bool hard = true;
  // An omitted hardError means a hard check.
  switch (read_flag(hardError)) {
    case flag_arg::omitted:
    case flag_arg::on:
      break;
    case flag_arg::off:
      hard = false;
      break;
    case flag_arg::invalid:
      return bare_failure(E_INVALIDARG);
  }
  if (!adapter) return report_error(src_, "", E_POINTER);
  LONG max_rows = 0;
  unsigned long long generation = error_info_generation();
  if (HRESULT hr = adapter->get_MaxRows(&max_rows); FAILED(hr)) adapter_failed(hr, generation);
  max_rows_ = max_rows;

  // Cleared only after MaxRows answered, so a failure before this point keeps the previous
  // transfer's placements.
  placements_.clear();
  placing_order_.clear();
  for (const chosen_handle& entry : chosen) {
    // A view may hold a handle whose default cell could not be named: the user has to give one.
    if (entry.cell.empty())
      throw hresult_error(E_FAIL, "Label: " + to_utf8(entry.name) + " has no starting cell",
                          IKNTransferRawDataType::iid);
    LONG column = 0, row = 0;
    VARIANT_BOOL valid = VARIANT_FALSE;
    bstr cell(entry.cell);
    generation = error_info_generation();
    if (HRESULT hr = adapter->ValidCellSpecification(cell.get(), &column, &row, &valid); FAILED(hr))
      adapter_failed(hr, generation);

    std::vector<std::string> problems;
    // The block takes rows row .. row + block - 1: it may end on the last row itself.
    if (row + block - 1 > max_rows)
      problems.push_back("Label: " + to_utf8(entry.name) + " starting at cell " +
                         to_utf8(entry.cell) +
                         " will exceed the maximum allowable rows: " + std::to_string(max_rows));
    // Two blocks of one column overlap when they share a row (each header is part of its
    // block); blocks that only touch overwrite nothing.
    for (const placed& other : placing_order_) {
      if (other.column != column) continue;
      const std::int64_t r = other.row;
      // The half-open rows [r, r + block) and [row, row + block) are compared: with block 11,
      // blocks at rows 1 and 11 share row 11, while blocks at rows 1 and 12 only touch.
      if (r < row + block && row < r + block)
        problems.push_back("'" + to_utf8(entry.name) + "' and '" + to_utf8(other.name) +
                           "' data overlap, portions of the data transferred will be overwritten.");
    }
    for (const std::string& message : problems) {
      // The first problem ends Validate when the check is hard or the user declines, and the
      // current entry is then left unplaced; under a soft check each accepted problem leads to the
      // next.
      if (!ask(message, hard) || hard) {
        *returnVal = VARIANT_FALSE;
        return S_OK;
      }
    }
    HandlePlacement placement{column, row, 0, false, entry.name};
    // Example: max_rows 100, row 95, block 11: the block ends on row 105, so 5 values find no row.
    placement.valuesPastLastRow = std::max<std::int64_t>(0, row + block - 1 - max_rows);
    // A repeated name replaces its placement, but placing_order_ keeps both entries for later
    // overlap checks.
    placements_.insert_or_assign(entry.name, std::move(placement));
    placing_order_.push_back({column, row, entry.name});
  }
  return S_OK;
}

HRESULT raw_data_transfer::data(IKNGridApplicationDataTransferType* adapter, BSTR handleName,
                                const VARIANT& moreData, VARIANT* value, bool new_sheet_wanted,
                                const tell_fn& tell) {
  return guard(
      src_, [&] { return run_data(adapter, handleName, moreData, value, new_sheet_wanted, tell); });
}

HRESULT raw_data_transfer::run_data(IKNGridApplicationDataTransferType* adapter, BSTR handleName,
                                    const VARIANT& moreData, VARIANT* value, bool new_sheet_wanted,
                                    const tell_fn& tell) {
  const flag_arg more = read_flag(moreData);
  if (more == flag_arg::invalid) return bare_failure(E_INVALIDARG);
  // The transparent comparator lets the map be searched with a view, without building a key
  // string.
  auto it = placements_.find(bstr(handleName).view());
  if (it == placements_.end()) return bare_failure(E_FAIL);
  if (!adapter) return bare_failure(E_POINTER);
  if (!value) return bare_failure(E_POINTER);
  HandlePlacement& p = it->second;

  bool new_sheet = false;
  // Only the first header write after Validate may ask for a new sheet; later handles' headers
  // pass false.
  if (!new_sheet_asked_ && new_sheet_wanted) {
    new_sheet_asked_ = true;
    new_sheet = true;
  }
  if (!p.headerWritten) {
    variant header{std::u16string_view(p.handleName)};
    const unsigned long long generation = error_info_generation();
    if (HRESULT hr =
            adapter->PutData(static_cast<LONG>(p.nextRow), p.column, &header, variant(new_sheet));
        FAILED(hr))
      adapter_failed(hr, generation);
    // The header counts toward valuesWritten, which is why the closing check compares with
    // numPoints + 1.
    p.headerWritten = true;
    p.nextRow += 1;
    p.valuesWritten += 1;
  }

  // The row is clamped to LONG's maximum rather than wrapped to a negative row.
  const unsigned long long generation = error_info_generation();
  if (HRESULT hr =
          adapter->PutData(static_cast<LONG>(std::min<std::int64_t>(p.nextRow, 0x7FFFFFFF)),
                           p.column, value, variant::missing());
      FAILED(hr))
    adapter_failed(hr, generation);

  // The count is read after the write, so a value whose bounds cannot be read has already been
  // sent.
  const auto n = value_count(*value);
  if (!n)
    throw hresult_error(
        E_FAIL,
        failed_in("CKNGridTransferView::put_Data failed in SafeArrayGetUBound", path_grid_view),
        IKNTransferRawDataType::iid);
  p.nextRow += *n;
  p.valuesWritten += *n;
  // The destination cut what reached past its last row: the user hears how many of the values
  // asked for, those never sent included, have no row.
  if (p.nextRow - 1 > max_rows_ && p.valuesPastLastRow > 0 && !p.pastLastRowTold) {
    p.pastLastRowTold = true;
    if (tell)
      tell("Label: " + to_utf8(p.handleName) + ": " + std::to_string(p.valuesPastLastRow) +
           (p.valuesPastLastRow == 1 ? " value" : " values") +
           " not written past the maximum allowable rows: " + std::to_string(max_rows_));
  }

  // Only a chunk flagged on skips the count; an omitted moreData closes the handle.
  if (more == flag_arg::on) return S_OK;
  if (p.valuesWritten != block_size_)
    throw hresult_error(E_FAIL, std::string(count_mismatch_text), IKNTransferRawDataType::iid);
  return S_OK;
}
}  // namespace kn::transfer
