// An acquisition's information reply ("... -i"): the trace's range in states and time, and its
// labels with their encodings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "instrument/core/result.h"
#include "instrument/core/value_type.h"

namespace kn::inst {

struct label_info {
  std::string name;
  std::int32_t bit_size = 0;  // the label spacing included once it has been added
  KNValueType value_type = KNValueTypeUnsignedInteger;
  double y_increment = 0;     // analog only
  double y_origin = 0;        // analog only
  std::string string_format;  // string only

  // The size in bits divided by 8, rounded up.
  std::int32_t byte_size() const;
};

// One label line:
//   "NAME" n bits unsigned
//   "NAME" n bits signed            (KNValueTypeTime when "timescale" occurs after the name)
//   "NAME" n bits yincrement y (volts/bit) yorigin o
//   "NAME" n characters format f    (8 x n bits)
// Fails (E_FAIL) on a line without two double quotes, a description of none of these forms, or
// a negative or oversized width.
result<label_info> parse_label_line(std::string_view line);

// Widens the label by `spaces` characters (8 bits each). Fails on a width beyond 32 bits.
result<void> add_label_spacing(label_info& label, std::int32_t spaces);

// The texts of AnalogScaleFactors and StringFormat, which hold only for their own value type
// (E_FAIL with kOnlyForAnalog or kOnlyForString otherwise).
result<std::pair<double, double>> analog_scale_factors(const label_info& label);
result<std::string> string_format(const label_info& label);

struct acquisition_info {
  std::int32_t run_id = 0;
  std::int32_t start_state = 0;
  std::int32_t end_state = 0;
  double start_time = 0;
  double end_time = 0;
  std::int32_t label_spacing = 0;  // characters between label columns
  std::vector<label_info> labels;  // in the reply's order, spacing added
};

// The reply lines of "... -i":
//   Run ID: 12
//   States: -1024..1023
//   Times: -2.048000e-006..2.046000e-006
//   3 labels
//   <one label line per label>
//   0 characters between columns      (optional)
// The first three lines are taken by position; a field whose line does not match (from the
// first mismatch on) keeps its value in `previous`. A reply without lines fails with
// E_INVALIDARG; fewer than four head lines, a count line that does not read "N labels", fewer
// label lines than announced, a malformed label line or a negative spacing fail with E_FAIL.
// Lines after the spacing line are ignored.
result<acquisition_info> parse_acquisition_info(std::span<const std::string> lines,
                                                const acquisition_info& previous = {});

}  // namespace kn::inst
