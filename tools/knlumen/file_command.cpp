// knlumen file info FILE / knlumen file data FILE ...: a Rapid Block file's catalogue and label
// values.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "client/column_sink.h"
#include "tools/knlumen/commands.h"
#include "client/file_data.h"
#include "tools/knlumen/terminal_progress.h"
#include "tools/knlumen/transfer_summary.h"

namespace kn::cli {
using namespace kn::client;
// Registers the `file` command, which requires exactly one of two subcommands: `info` prints a
// Rapid Block file's catalogue to stdout, and `data` streams one data set's label values. Options
// live in shared_ptrs captured by the callbacks because CLI11 fills them and runs the callbacks
// after this function has returned. For `data`, a column sink built from the output options is
// wrapped in a counting_sink that feeds terminal_progress. The progress display is cleared before
// the transfer summary is reported.
void add_file_command(CLI::App& app) {
  CLI::App* file = app.add_subcommand("file", "Read a Rapid Block data file");
  file->require_subcommand(1);

  auto info_file = std::make_shared<std::string>();
  CLI::App* info = file->add_subcommand(
      "info", "The file's data sets, labels, sample counts (S) and trigger rows (T)");
  info->add_option("FILE", *info_file, "Rapid Block file")->required();
  info->callback([info_file] { file_info(*info_file, std::cout); });

  auto options = std::make_shared<file_data_options>();
  auto output = std::make_shared<output_options>();
  CLI::App* data = file->add_subcommand("data", "Label values of one data set");
  data->add_option("FILE", options->file, "Rapid Block file")->required();
  data->add_option("--dataset", options->dataset, "Data set name")->required();
  add_labels_option(*data, options->labels, "Labels to transfer (default: all)");
  data->add_option("--start", options->start, "First sample, relative to the trigger");
  data->add_option("--count", options->count, "Number of samples");
  add_output_options(*data, *output);
  data->callback([options, output] {
    described([&] {
      auto sink = make_column_sink(*output, std::cout);
      terminal_progress progress;
      counting_sink counted(*sink, progress);
      file_data(*options, counted, progress);
      progress.clear();
      report_summary(counted);
    });
  });
}
}  // namespace kn::cli
