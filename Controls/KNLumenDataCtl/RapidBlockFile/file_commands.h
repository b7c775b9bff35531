// The bodies of the command line's file subcommands: `knlumen file info FILE` and
// `knlumen file data FILE --dataset NAME [--labels A,B,...] [--start S] [--count N]
// [--csv]`. Failures throw (rapid_block_error or another std::exception) with a
// one-line message for the caller to print.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Controls/KNLumenDataCtl/RapidBlockFile/rapid_block_file.h"

namespace kn {

// Lists each data set with its sample count, trigger row and labels.
void file_info(const std::string& file, std::ostream& out);

struct file_data_options {
  std::string file;
  std::string dataset;
  std::vector<std::string> labels;    // empty: every label of the data set
  std::optional<std::int32_t> start;  // sample number; default: the first sample
  std::optional<std::int32_t> count;  // default: through the last sample
  bool csv = false;
};

// Transfers the labels into a table (or CSV) with one column per label, in file
// order, under a header row of label names. Labels without values are left out and
// reported through progress.notice.
// What a file data request resolves to: the labels in file order (or as asked), the first
// sample and the count. Throws rapid_block_error for an unknown data set or label.
struct file_request {
  std::vector<std::string> labels;
  std::int32_t start = 0;
  std::int32_t count = 0;
};
file_request plan_file_data(const file_data_options& options);
// Sends the request's labels into destination (which chooses among them) with progress.
void run_file_data(const file_data_options& options, const file_request& request,
                   raw_data_destination& destination, transfer_progress& progress);
void file_data(const file_data_options& options, std::ostream& out, transfer_progress& progress);

// A one-line progress bar. It draws only when told to (by default: when the stream
// is a terminal); notices are always written, each on a line of its own.
class terminal_progress : public transfer_progress {
 public:
  explicit terminal_progress(std::FILE* stream = stderr);
  terminal_progress(std::FILE* stream, bool draw);
  ~terminal_progress() override;
  terminal_progress(const terminal_progress&) = delete;
  terminal_progress& operator=(const terminal_progress&) = delete;

  void set_text(const std::string& text) override;
  void set_total(double samples) override { total_ = samples; }
  void set_position(double samples) override;
  bool cancel_requested() override { return false; }
  void notice(const std::string& text) override;
  // Removes the bar from the terminal.
  void clear();

 private:
  void draw();

  std::FILE* stream_;
  bool draw_;
  bool shown_ = false;
  double total_ = 0;
  int percent_ = -1;
  std::string text_;
};

}  // namespace kn
