// The bodies of the file subcommands: `knlumen file info FILE` and `knlumen file data FILE
// --dataset NAME [--labels A,B,...] [--start S] [--count N]` into a column sink. Failures throw
// (rapid_block_error or another std::exception) with a one-line message for the caller to print.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Controls/KNLumenDataCtl/RapidBlockFile/rapid_block_file.h"
#include "client/column_sink.h"

namespace kn::client {

// Lists each data set with its sample count, trigger row and labels.
void file_info(const std::string& file, std::ostream& out);

struct file_data_options {
  std::string file;
  std::string dataset;
  std::vector<std::string> labels;    // empty: every label of the data set
  std::optional<std::int32_t> start;  // sample number; default: the first sample
  std::optional<std::int32_t> count;  // default: through the last sample
};

// Sends the labels into the sink, one column per label in file order, from the first sample (or
// the start) through the last (or count samples). Labels without values are left out and reported
// through progress.notice. Throws rapid_block_error for an unknown data set or label.
void file_data(const file_data_options& options, column_sink& sink, transfer_progress& progress);

}  // namespace kn::client
