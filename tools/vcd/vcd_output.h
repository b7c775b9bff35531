// Labels' values as a Value Change Dump (IEEE 1364 VCD), the format waveform viewers read: one
// variable per label (`wire` of the label's width, `real` for doubles), values written only where
// they change, against the data's time axis. Plain C++ over typed columns, for the command line
// and the Python module alike.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/data/typed_column.h"

namespace kn::vcd {

// Data that cannot be written as a VCD (a time axis that goes backwards, a 64-bit value that is
// not a number, ...).
class vcd_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One label. Integer and text columns (64-bit values as decimal text) become a `wire` of `width`
// bits (0: the element type's width; values are cut to the width as two's complement); VT_R8
// columns become a `real`. A column shorter than the others turns `x` after its last value.
struct variable {
  std::string name;
  const typed_column* values = nullptr;
  int width = 0;
};

// The time of each row: `seconds` (a VT_R8 column of at least as many rows as the longest
// variable) or, when it is null, state numbers counted from first_state.
struct time_axis {
  const typed_column* seconds = nullptr;
  std::int64_t first_state = 0;
};

struct header {
  std::string version;  // empty: "knlumen" and its release
  std::time_t date = std::time(nullptr);
  std::string scope = "data";  // the module name the variables stand in
  // Each wire of more than one bit as one-bit wires NAME[0] (the least significant) to
  // NAME[n-1], for readers that take one-bit wires only (libsigrok's).
  bool wire_bits = false;
};

// The width of the wire a non-double variable becomes: its width, at most 64, or the element
// type's (64 for text).
int wire_width(const variable& v);

// The value at row as the bits of a wire: integers as two's complement, text as a 64-bit decimal
// number. False for text that is none.
bool value_bits(const typed_column& column, std::size_t row, std::uint64_t& bits);

// The VCD identifier code of variable `index`: base 94 over the printable characters '!'..'~'.
std::string identifier_code(std::size_t index);

// `name` as a VCD reference: letters, digits and '_' only, not starting with a digit, never empty.
std::string safe_name(const std::string& name);

// Names that tell columns apart: each name as it is, or, when an earlier one already took it,
// the name with "_2", "_3", ... (the first suffix not taken). Bus1:DATA and Bus2:DATA, both
// shown as "DATA", become DATA and DATA_2.
std::vector<std::string> distinct_names(const std::vector<std::string>& names);

// Writes the dump to out, streaming it in blocks. Time 0 is the first row; the header's comment
// says which time or state that is. The timescale is the coarsest of 1/10/100 s, ms, us, ns, ps,
// fs that holds every time as a whole number of units (1 s per state for state numbers).
// Throws vcd_error for data it cannot write; what reached out before stays there.
void write_vcd(std::ostream& out, const std::vector<variable>& variables, const time_axis& time,
               const header& info = {});

// Writes the dump to the file at path, replacing it only when the whole dump is written: a
// failure leaves the file that was there untouched and no partial file. Throws vcd_error, or
// sys::save_error ("Cannot save '<path>': <reason>.") when the file cannot be written.
void write_vcd(const std::filesystem::path& path, const std::vector<variable>& variables,
               const time_axis& time, const header& info = {});

}  // namespace kn::vcd
