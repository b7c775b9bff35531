/*
 * Implements the sheet members that reach the workbook, plus the worksheet's cell store. Cells
 * live in blocks of 1024 slots, one array of blocks per column, each allocated on first write. A
 * slot is a 64-bit word holding either a double's bits or a tagged value; text sits in a side
 * vector with a free list. Each value write goes through slot_for_write, releases the old slot's
 * text and ends with note_change, which bumps the workbook's revision and tells its observer.
 * Formulas and number formats live in hash maps keyed by row and column.
 */
#include "spreadsheet/worksheet.h"

#include <algorithm>
#include <bit>

#include "spreadsheet/range.h"
#include "spreadsheet/sheet_error.h"
#include "spreadsheet/text_rules.h"
#include "spreadsheet/workbook.h"

namespace kn::spreadsheet {
namespace {

[[noreturn]] void throw_disconnected() {
  throw sheet_error(error_code::disconnected,
                    "The object invoked has disconnected from its clients.");
}

}  // namespace

void sheet::require_attached() const {
  if (!owner_) throw_disconnected();
}

workbook& sheet::parent() const {
  require_attached();
  return *owner_;
}

void sheet::note_change(cell_ref where) const {
  // A detached sheet records nothing: the cells still change, but no revision or notice follows.
  if (!owner_) return;
  ++owner_->revision_;
  owner_->tell(workbook_change::kind::cells, *this, range_ref::of_cell(where));
}

void sheet::set_name(std::string_view name) {
  // parent throws disconnected for a detached sheet before any name check runs.
  parent().rename(*this, name);
}

range worksheet::range_of(std::string_view cell1) {
  require_attached();
  auto where = parse_reference(cell1);
  if (!where)
    throw sheet_error(error_code::application, "Method 'Range' of object '_Worksheet' failed");
  // The range holds a shared pointer to this worksheet, obtained through shared_from_this, so the
  // sheet must be owned by a shared_ptr, as the workbook's make_shared calls ensure.
  return range(std::static_pointer_cast<worksheet>(shared_from_this()), *where);
}

range worksheet::range_of(std::string_view cell1, std::string_view cell2) {
  // Each reference is parsed and checked on its own, then the result spans both: A1 and C3 give
  // A1:C3.
  return range_of(range_of(cell1), range_of(cell2));
}

range worksheet::range_of(const range& cell1, const range& cell2) {
  require_attached();
  // Both ranges must belong to this very sheet object; a range from any other sheet throws the
  // same error as an unparsable reference.
  if (cell1.sheet_ptr().get() != this || cell2.sheet_ptr().get() != this)
    throw sheet_error(error_code::application, "Method 'Range' of object '_Worksheet' failed");
  return range(std::static_pointer_cast<worksheet>(shared_from_this()),
               bounding_range(cell1.where(), cell2.where()));
}

range worksheet::cells() {
  require_attached();
  return range(std::static_pointer_cast<worksheet>(shared_from_this()),
               {1, 1, max_rows, max_columns});
}

void worksheet::check_cell(cell_ref where) {
  // Rows and columns are 1-based: row 0, column 0, or anything past max_rows or max_columns
  // throws.
  if (where.row < 1 || where.row > max_rows || where.column < 1 || where.column > max_columns)
    throw sheet_error(error_code::application, "Application-defined or object-defined error");
}

cell_value worksheet::cell(cell_ref where) const {
  require_attached();
  check_cell(where);
  // Unlike view, this copies the text into the returned value, so the result stays valid after the
  // cell changes.
  cell_view v = view(where);
  switch (v.type) {
    case cell_type::empty:
      return {};
    case cell_type::number:
      return cell_value::of_number(v.number);
    case cell_type::text:
      return cell_value::of_text(std::string(v.text));
    case cell_type::boolean:
      return cell_value::of_boolean(v.boolean);
    case cell_type::error:
      return cell_value::of_error(v.error);
  }
  return {};
}

cell_view worksheet::view(cell_ref where) const noexcept {
  // Two lookups and no allocation: row 2050 lies in block (2050 - 1) / 1024 = 2, at slot (2050 -
  // 1) % 1024 = 1. A missing column or block means an empty cell.
  const auto& column = columns_[where.column - 1];
  if (!column) return {};
  const auto& blk = (*column)[(where.row - 1) / block_rows];
  if (!blk) return {};
  return view_of(blk->slots[(where.row - 1) % block_rows]);
}

cell_view worksheet::view_of(std::uint64_t slot) const noexcept {
  cell_view v;
  // A slot lacking any of the exponent bits is taken as a number. Tagged slots carry a text index,
  // 0 or 1, or an error code in their low 32 bits.
  if (holds_number(slot)) {
    v.type = cell_type::number;
    v.number = std::bit_cast<double>(slot);
    return v;
  }
  auto payload = static_cast<std::uint32_t>(slot);
  // Bits 32 to 34 pick the kind. tag_empty, including the formula placeholder with payload 1,
  // falls to default and reads as empty.
  switch ((slot >> 32) & 0x7) {
    case tag_text:
      v.type = cell_type::text;
      v.text = texts_[payload];
      break;
    case tag_boolean:
      v.type = cell_type::boolean;
      v.boolean = payload != 0;
      break;
    case tag_error:
      v.type = cell_type::error;
      v.error = static_cast<cell_error>(payload);
      break;
    default:
      break;
  }
  return v;
}

std::uint64_t* worksheet::slot_for_write(cell_ref where) {
  // Allocates the column and the block on first write, and keeps used_columns_ sorted by inserting
  // at lower_bound: writing column 5 when 2 and 9 are used gives [2, 5, 9]. Blocks are never freed
  // here, so a cell cleared later keeps its block with an empty slot.
  auto& column = columns_[where.column - 1];
  if (!column) {
    column = std::make_unique<column_blocks>();
    used_columns_.insert(std::lower_bound(used_columns_.begin(), used_columns_.end(), where.column),
                         where.column);
  }
  auto& blk = (*column)[(where.row - 1) / block_rows];
  if (!blk) blk = std::make_unique<block>();
  return &blk->slots[(where.row - 1) % block_rows];
}

void worksheet::release(std::uint64_t slot) {
  // Only text slots own anything. Swapping with an empty string frees the text's memory, which
  // clear does not promise, and the index goes onto the free list for the next text written.
  if (holds_number(slot) || ((slot >> 32) & 0x7) != tag_text) return;
  auto index = static_cast<std::uint32_t>(slot);
  std::string().swap(texts_[index]);
  free_texts_.push_back(index);
}

void worksheet::store(cell_ref where, std::uint64_t slot) {
  // The early return below also skips note_change, so clearing a cell that was never written
  // counts no revision and sends no notice.
  if (slot == empty_slot) {
    // Clearing never allocates: a cell in a missing block is empty already.
    const auto& column = columns_[where.column - 1];
    if (!column || !(*column)[(where.row - 1) / block_rows]) return;
  }
  std::uint64_t* target = slot_for_write(where);
  // store is only ever given non-text slots, so releasing the old text here never frees an index
  // the new slot uses.
  release(*target);
  *target = slot;
  note_change(where);
}

void worksheet::set_formula(cell_ref where, std::string text) {
  // A formula without a result yet still takes its cell, so that walks over the cells meet it.
  std::uint64_t* slot = slot_for_write(where);
  // An existing value is kept as the formula's last result. The placeholder, tag_empty with
  // payload 1, differs from empty_slot, yet view_of reads it as empty.
  if (*slot == empty_slot) *slot = make_slot(tag_empty, 1);
  // key packs the row above the column: row 3, column 2 gives 3 * 65536 + 2 = 196610.
  formulas_.insert_or_assign(key(where), std::move(text));
  note_change(where);
}

const std::string* worksheet::formula(cell_ref where) const noexcept {
  // Skips hashing when no cell has a formula.
  if (formulas_.empty()) return nullptr;
  auto found = formulas_.find(key(where));
  return found == formulas_.end() ? nullptr : &found->second;
}

void worksheet::set_number_format(cell_ref where, std::uint32_t format) {
  // Format 0 is General, the default, so it is stored by removing the entry; the map then holds
  // only cells with other formats.
  if (format == 0)
    formats_.erase(key(where));
  else
    formats_.insert_or_assign(key(where), format);
  note_change(where);
}

std::uint32_t worksheet::number_format(cell_ref where) const noexcept {
  if (formats_.empty()) return 0;
  auto found = formats_.find(key(where));
  return found == formats_.end() ? 0 : found->second;
}

void worksheet::set_number(cell_ref where, double number) {
  require_attached();
  check_cell(where);
  // Any formula ends before the new value is written, as it does for every value except a refused
  // text.
  if (!formulas_.empty()) formulas_.erase(key(where));
  cell_value v = cell_value::of_number(number);
  // When of_number yields an error instead of a number, the error goes in as a tagged slot;
  // otherwise the double's own bits become the slot.
  if (v.type() == cell_type::error) {
    store(where, make_slot(tag_error, static_cast<std::uint32_t>(v.error())));
    return;
  }
  // A number always needs a slot, so this skips store's empty-clearing check and writes through
  // slot_for_write directly.
  std::uint64_t* target = slot_for_write(where);
  release(*target);
  *target = std::bit_cast<std::uint64_t>(number);
  note_change(where);
}

void worksheet::set_cell(cell_ref where, const cell_value& value) {
  require_attached();
  check_cell(where);
  // A text the cell refuses leaves the formula too; every other value ends it.
  if (!formulas_.empty() && value.type() != cell_type::text) formulas_.erase(key(where));
  switch (value.type()) {
    case cell_type::empty:
      store(where, empty_slot);
      return;
    case cell_type::number:
      set_number(where, value.number());
      return;
    case cell_type::boolean:
      store(where, make_slot(tag_boolean, value.boolean() ? 1 : 0));
      return;
    case cell_type::error:
      store(where, make_slot(tag_error, static_cast<std::uint32_t>(value.error())));
      return;
    case cell_type::text:
      break;
  }
  const std::string& text = value.text();
  // The empty text clears the cell like an empty value, so its formula is ended here; the check
  // above leaves text formulas in place.
  if (text.empty()) {
    if (!formulas_.empty()) formulas_.erase(key(where));
    store(where, empty_slot);
    return;
  }
  // All three checks run before anything changes, so a refused text throws with the cell, its
  // formula and the text table as they were. utf16_length yields no value for malformed UTF-8. The
  // limit counts UTF-16 units, so a character outside the Basic Multilingual Plane counts as 2.
  auto units = utf16_length(text);
  if (!units)
    throw sheet_error(error_code::application,
                      "Cell " + cell_name(where) + ": the text is not valid UTF-8.");
  if (text.find('\0') != std::string::npos)
    throw sheet_error(error_code::application,
                      "Cell " + cell_name(where) + ": a cell cannot hold a NUL character.");
  if (*units > max_text_units)
    throw sheet_error(error_code::application, "Cell " + cell_name(where) + ": a text of " +
                                                   std::to_string(*units) +
                                                   " characters does not fit in a cell (at most " +
                                                   std::to_string(max_text_units) + ").");
  std::uint32_t index;
  // A freed index is reused last in, first out: with free_texts_ [4, 7], the text takes index 7.
  // The index is chosen before the release below, so the new text never lands in the entry that
  // the old value is freeing.
  if (!free_texts_.empty()) {
    index = free_texts_.back();
    free_texts_.pop_back();
    texts_[index] = text;
  } else {
    index = static_cast<std::uint32_t>(texts_.size());
    texts_.push_back(text);
  }
  if (!formulas_.empty()) formulas_.erase(key(where));
  // The old value is released only after the new text is safely stored.
  std::uint64_t* target = slot_for_write(where);
  release(*target);
  *target = make_slot(tag_text, index);
  note_change(where);
}

std::optional<range_ref> worksheet::used_range() const {
  // Each bound starts beyond its opposite end, so the first non-empty slot sets all four; last_row
  // still 0 afterwards means no slot was found.
  int first_row = max_rows + 1, last_row = 0, first_column = max_columns + 1, last_column = 0;
  // Every block of every used column is scanned, because cleared cells leave blocks allocated;
  // formula placeholders count as used. Cells B3 and D1 give rows 1 to 3 and columns 2 to 4, the
  // rectangle B1:D3.
  for (int column : used_columns_) {
    const int c = column - 1;
    for (int b = 0; b < blocks_per_column; ++b) {
      const auto& blk = (*columns_[c])[b];
      if (!blk) continue;
      for (int r = 0; r < block_rows; ++r) {
        if (blk->slots[r] == empty_slot) continue;
        int row = b * block_rows + r + 1;
        first_row = std::min(first_row, row);
        last_row = std::max(last_row, row);
        first_column = std::min(first_column, c + 1);
        last_column = std::max(last_column, c + 1);
      }
    }
  }
  if (last_row == 0) return std::nullopt;
  return range_ref{first_row, first_column, last_row, last_column};
}

}  // namespace kn::spreadsheet
