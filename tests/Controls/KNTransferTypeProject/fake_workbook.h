// A workbook for tests of the spreadsheet adapter: IDispatch objects that answer the spreadsheet
// members the adapter calls, by dispatch identifier only, keep the values written per cell and
// record every call. Cell names follow the spreadsheet's own A1 rules.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"

namespace kn::test {
struct fake_sheet {
  std::string name;
  bool chart = false;
  std::map<std::pair<int, int>, variant> cells;  // (row, column) -> value
};

struct fake_book_state {
  std::vector<std::shared_ptr<fake_sheet>> sheets;  // tab order
  std::size_t active = 0;
  int next_number = 1;
  // Every member fails as the members of a closed workbook do.
  bool gone = false;
  // Members as called: "Worksheets", "Item(1)", "Range(A1)", "Range(A1,A10)", "Add", "Value",
  // "Cells", "Item(2,3)", "Address(I2 0,I2 0,I4 1,-,-)", "Count", "Row", "Column", "Name",
  // "ActiveSheet", "Item(1,-)=value".
  std::vector<std::string> calls;
  // The last array given to a range's Value: its data pointer, dimensions, bounds (dimension 1
  // first) and element type.
  const void* last_value_data = nullptr;
  unsigned last_value_dims = 0;
  std::vector<std::pair<long, long>> last_value_bounds;  // (count, lower bound)
  VARTYPE last_value_type = VT_EMPTY;
};

class fake_workbook {
 public:
  // A workbook with sheets "Sheet1".."SheetN", the first active.
  explicit fake_workbook(int sheets = 1);
  // The workbook object as a host hands it out (always the same one).
  com_ptr<IDispatch> object() const { return object_; }
  fake_book_state& state() { return *state_; }

  // A chart sheet inserted before the active sheet and made active.
  void add_active_chart();
  void set_active(std::size_t position) { state_->active = position; }

  // The value of a cell of the named sheet; VT_EMPTY when nothing was written.
  const VARIANT& cell(const std::string& sheet, const std::string& a1) const;
  // "R8 1.5", "BSTR x", "I4 3", "empty", "ERROR 0x800A07FA", ...
  std::string show(const std::string& sheet, const std::string& a1) const;
  std::size_t cells_written(const std::string& sheet) const;
  std::vector<std::string> sheet_names() const;
  std::string active_name() const { return state_->sheets[state_->active]->name; }

 private:
  std::shared_ptr<fake_book_state> state_;
  com_ptr<IDispatch> object_;
};

// Text of a value as show() gives it.
std::string show_value(const VARIANT& v);
}  // namespace kn::test
