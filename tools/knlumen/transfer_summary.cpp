#include "tools/knlumen/transfer_summary.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace kn::cli {

void counting_sink::open(const std::vector<std::string>& labels, std::size_t rows) {
  opened_.insert(labels.begin(), labels.end());
  inner_.open(labels, rows);
}

void counting_sink::put_data(const std::string& handle, const typed_column& data) {
  inner_.put_data(handle, data);
  if (!opened_.count(handle)) return;
  sent_.insert(handle);
  rows_ = std::max(rows_, data.size());
}

std::string counting_sink::summary() const {
  return "wrote " + grouped(rows_) + (rows_ == 1 ? " row x " : " rows x ") + grouped(sent_.size()) +
         (sent_.size() == 1 ? " label to " : " labels to ") + destination();
}

void report_summary(const counting_sink& sink) {
  std::cout.flush();
  if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) return;
  std::cerr << sink.summary() << '\n';
}

std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace kn::cli
