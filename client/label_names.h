// Column names of labels: every output names its columns by one rule, so that two labels shown
// alike (Bus1:DATA and Bus2:DATA both read "DATA") each keep a column of their own.
#pragma once

#include <string>
#include <vector>

#include "tools/vcd/vcd_output.h"

namespace kn::client {

// Each name as it is, or with "_2", "_3", ... when an earlier one took it (DATA, DATA_2): the
// rule of the value change dump's variables, which is the one definition.
using vcd::distinct_names;

}  // namespace kn::client
