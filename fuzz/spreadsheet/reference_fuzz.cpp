// Cell references and sheet names as users type them: never a crash, and every reference that
// is accepted prints an address that reads back as the same range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "spreadsheet/a1_reference.h"
#include "spreadsheet/text_rules.h"

using namespace kn::spreadsheet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto r = parse_reference(text)) {
    if (r->first_row < 1 || r->last_row > max_rows || r->first_row > r->last_row ||
        r->first_column < 1 || r->last_column > max_columns || r->first_column > r->last_column)
      std::abort();
    for (int absolute = 0; absolute < 4; ++absolute) {
      auto back = parse_reference(format_address(*r, absolute & 1, absolute & 2));
      if (!back || !(*back == *r)) std::abort();
    }
    format_address(*r, false, false, reference_style::r1c1, {3, 3});
    std::int64_t index = size > 0 ? static_cast<std::int8_t>(data[0]) * 1000 : 1;
    if (auto c = item_cell(*r, index, -index))
      if (c->row < 1 || c->row > max_rows || c->column < 1 || c->column > max_columns) std::abort();
    if (auto c = item_cell(*r, index))
      if (c->row < 1 || c->row > max_rows || c->column < 1 || c->column > max_columns) std::abort();
  }
  sheet_name_problem(text);
  return 0;
}
