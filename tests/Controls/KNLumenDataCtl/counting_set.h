// A Rapid Block file for the Get Data tests: one data set ("Set" unless named) whose label "A"
// counts its rows.
#pragma once

#include <cstdint>
#include <string>

#include "Controls/KNLumenDataCtl/RapidBlockFile/writer.h"

namespace kn::test {
// Writes the file at path: S rows, the trigger at row T (which may lie outside the rows).
inline void write_counting_set(const std::string& path, std::int32_t s, std::int32_t t,
                               const std::string& name = "Set") {
  kn::rb_array values{2, 32, false, {}};
  for (std::int32_t i = 0; i < s; ++i) values.elements.push_back(static_cast<std::uint64_t>(i));
  kn::rb_label label;
  label.id = 1;
  label.full_name = "A";
  label.data.push_back(values);
  kn::rb_data_set set;
  set.name = name;
  set.labels.push_back(label);
  set.abscissa.samples = s;
  set.abscissa.trigger_row = t;
  kn::write_rapid_block_file(path, kn::rb_file{{set}});
}
}  // namespace kn::test
