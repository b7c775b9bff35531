// Checks of knlumen's value change dumps against its CSV output of the same data, and the
// independent readers the checks run (sigrok-cli, GTKWave's converters) as processes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/shell.h"
#include "tests/support/vcd_reader.h"

namespace kn::test {

// A frame for kninstsim whose module A has one-bit lines, a bus, a signed byte, a time label and a
// 40-bit label on a 2 ns period, and whose module B has an analog label alone and no time label.
inline constexpr const char* kDumpFrame =
    "version A.01.30.00\n"
    "module LA A 1 \"Analyzer<A>\" \"16910A\" \"dump labels\"\n"
    "states -8..23\n"
    "period 2e-9\n"
    "label \"CLK\" 1 unsigned pattern 0 1\n"
    "label \"EN\" 1 unsigned pattern 1 1 1 0 0\n"
    "label \"BUS[3:0]\" 4 unsigned counter 0 3\n"
    "label \"STAT\" 8 signed ramp -5\n"
    "label \"Time\" 64 timescale time\n"
    "label \"W40\" 40 unsigned counter 0xFFFFFFFFFE\n"
    "module SC B 1 \"Scope<B>\" \"16534A\" \"no time label\"\n"
    "states -5..20\n"
    "label \"CH1\" 8 analog 0.02 -2.56 sine 10\n";

// knlumen's --csv output: the header's names and each row's cells (no quoted cells expected).
struct csv_table {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;
};
inline std::vector<std::string> split_csv_line(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  std::string cell;
  while (std::getline(in, cell, ',')) cells.push_back(cell);
  if (!line.empty() && line.back() == ',') cells.emplace_back();
  return cells;
}
inline csv_table parse_csv(const std::string& text) {
  csv_table t;
  std::stringstream in(text);
  std::string line;
  if (std::getline(in, line)) t.names = split_csv_line(line);
  while (std::getline(in, line)) t.rows.push_back(split_csv_line(line));
  return t;
}

// The table without the column name (the time axis a dump carries in its time stamps).
inline csv_table without_column(csv_table t, const std::string& name) {
  const auto at = std::find(t.names.begin(), t.names.end(), name);
  if (at == t.names.end()) return t;
  const auto k = at - t.names.begin();
  t.names.erase(at);
  for (auto& row : t.rows) row.erase(row.begin() + k);
  return t;
}

// Seconds per unit of a timescale such as "1 ns" or "100ps".
inline double timescale_seconds(const std::string& timescale) {
  std::size_t digits = 0;
  const double n = std::stod(timescale, &digits);
  std::string unit = timescale.substr(digits);
  unit.erase(0, unit.find_first_not_of(' '));
  const char* names[] = {"s", "ms", "us", "ns", "ps", "fs"};
  for (int i = 0; i < 6; ++i)
    if (unit == names[i]) return n * std::pow(10.0, -3 * i);
  ADD_FAILURE() << "timescale '" << timescale << "'";
  return 1;
}

// Each row's time stamp: from the column time_label (seconds) in the dump's timescale, or the row
// number when time_label is empty.
inline std::vector<std::int64_t> row_stamps(const vcd_dump& dump, const csv_table& csv,
                                            const std::string& time_label) {
  std::vector<std::int64_t> stamps;
  std::size_t column = csv.names.size();
  for (std::size_t k = 0; k < csv.names.size(); ++k)
    if (csv.names[k] == time_label) column = k;
  const double unit = timescale_seconds(dump.timescale);
  for (std::size_t r = 0; r < csv.rows.size(); ++r) {
    if (column == csv.names.size()) {
      stamps.push_back(static_cast<std::int64_t>(r));
    } else {
      const double t = std::stod(csv.rows[r][column]) - std::stod(csv.rows[0][column]);
      stamps.push_back(static_cast<std::int64_t>(std::llround(t / unit)));
    }
  }
  return stamps;
}

// The dump's variables are the CSV's columns in order, and each holds the row's value at the row's
// time (the last row of a time, where rows share one): reals as the same double (to the relative
// tolerance: a converter that prints 16 digits needs 1e-15), wires as the value cut to the wire's
// width.
inline void expect_dump_matches_csv(const vcd_dump& dump, const csv_table& csv,
                                    const std::vector<std::int64_t>& stamps,
                                    double real_tolerance = 0) {
  ASSERT_EQ(dump.variables.size(), csv.names.size());
  ASSERT_FALSE(csv.rows.empty());
  for (std::size_t r = 0; r < csv.rows.size(); ++r) {
    if (r + 1 < csv.rows.size() && stamps[r + 1] == stamps[r]) continue;
    for (std::size_t k = 0; k < csv.names.size(); ++k) {
      SCOPED_TRACE("row " + std::to_string(r) + ", label " + csv.names[k]);
      const std::string value = dump.value_at(k, stamps[r]);
      const std::string& cell = csv.rows[r].at(k);
      const vcd_variable& v = dump.variables[k];
      if (v.type == "real") {
        const double expected = std::stod(cell);
        if (real_tolerance == 0)
          EXPECT_EQ(std::stod(value), expected);
        else
          EXPECT_NEAR(std::stod(value), expected, std::abs(expected) * real_tolerance);
      } else {
        const std::uint64_t number =
            cell.front() == '-' ? static_cast<std::uint64_t>(std::stoll(cell)) : std::stoull(cell);
        const std::uint64_t mask = v.width >= 64 ? ~0ull : (1ull << v.width) - 1;
        EXPECT_EQ(vcd_bits(value), number & mask) << value;
      }
    }
  }
}

}  // namespace kn::test
