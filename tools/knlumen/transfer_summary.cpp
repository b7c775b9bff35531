/*
 * Wraps another column sink and forwards every call to it, while counting which opened labels
 * actually received data and the length of the longest column, so that a one-line summary can be
 * printed after the transfer.
 */
#include "tools/knlumen/transfer_summary.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace kn::cli {

void counting_sink::open(const std::vector<std::string>& labels, std::size_t rows) {
  for (const std::string& label : labels) ++unsent_[label];
  inner_.open(labels, rows);
}

void counting_sink::put_data(const std::string& handle, const typed_column& data) {
  inner_.put_data(handle, data);
  const auto unsent = unsent_.find(handle);
  // Handles that were not opened as labels, such as a time axis, are passed on but not counted; so
  // are repeats beyond the number of times a label was opened.
  if (unsent == unsent_.end() || unsent->second == 0) return;
  --unsent->second;
  ++sent_;
  rows_ = std::max(rows_, data.size());
}

std::string counting_sink::summary() const {
  // Rows the output cut are not written: the line says so.
  const std::size_t written = std::min(rows_, inner_.row_limit());
  // With a row limit of 65,535 and 70,000 rows, this reads "65,535 of 70,000 rows".
  const std::string rows = written < rows_ ? grouped(written) + " of " + grouped(rows_) + " rows"
                                           : grouped(rows_) + (rows_ == 1 ? " row" : " rows");
  return "wrote " + rows + " x " + grouped(sent_) + (sent_ == 1 ? " label to " : " labels to ") +
         destination();
}

void report_summary(const counting_sink& sink) {
  std::cout.flush();
  if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) return;
  std::cerr << sink.summary() << '\n';
}

}  // namespace kn::cli
