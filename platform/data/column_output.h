// Labels' values as text, one column per label under a header row of label names: an aligned
// table for people or comma-separated values for programs. Shorter columns leave their cells
// empty.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/data/typed_column.h"

namespace kn {

enum class column_format { table, csv };

// `names` and `columns` pair up by position.
void write_columns(const std::vector<std::string>& names, const std::vector<typed_column>& columns,
                   column_format format, std::ostream& out);

}  // namespace kn
