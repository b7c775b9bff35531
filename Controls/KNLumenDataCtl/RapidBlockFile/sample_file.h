// Files made with the writer: the demo sample, a file holding every construct of
// the format, and large generated listings for measurements.
#pragma once

#include <cstdint>
#include <ostream>

#include "Controls/KNLumenDataCtl/RapidBlockFile/writer.h"

namespace kn {

// Two data sets: "State Listing" (200 rows, trigger row 20) with plain labels, a
// 64-bit label and four bit-packed labels sharing one array of 3-byte rows; and
// "Timing" (256 rows, trigger row 64) with a periodic abscissa of 4 ns, a clock, a
// glitch label and an analog label with a scope scale.
rb_file make_sample_file();

// Every construct of the format at least once: all label kinds, all array widths and
// signs, bit-packed groups, strings, repeated label and array ids (also across data
// sets), both vertical headers, all three abscissa kinds and non-empty trailers.
rb_file make_constructs_file();

// One data set "Generated" of `rows` rows (trigger row 0) with `labels` unsigned
// 32-bit labels "L0", "L1", ..., written as it is generated.
void write_generated_listing(std::ostream& out, std::int32_t rows, int labels,
                             rb_write_options options = {});

}  // namespace kn
