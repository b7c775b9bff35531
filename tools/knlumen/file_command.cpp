// knlumen file info FILE / knlumen file data FILE ...: a Rapid Block file's catalogue and label
// values.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "Controls/KNLumenDataCtl/RapidBlockFile/file_commands.h"
#include "Controls/KNLumenDataCtl/RapidBlockFile/view_destination.h"
#include "tools/knlumen/commands.h"
#include "tools/knlumen/xlsx_target.h"

namespace kn::cli {
void add_file_command(CLI::App& app) {
  CLI::App* file = app.add_subcommand("file", "Read a Rapid Block data file");
  file->require_subcommand(1);

  auto info_file = std::make_shared<std::string>();
  CLI::App* info = file->add_subcommand(
      "info", "The file's data sets, labels, sample counts (S) and trigger rows (T)");
  info->add_option("FILE", *info_file, "Rapid Block file")->required();
  info->callback([info_file] { kn::file_info(*info_file, std::cout); });

  auto options = std::make_shared<kn::file_data_options>();
  auto xlsx = std::make_shared<xlsx_options>();
  CLI::App* data = file->add_subcommand("data", "Label values of one data set");
  data->add_option("FILE", options->file, "Rapid Block file")->required();
  data->add_option("--dataset", options->dataset, "Data set name")->required();
  data->add_option("--labels", options->labels, "Labels to transfer (default: all)")
      ->delimiter(',');
  data->add_option("--start", options->start, "First sample, relative to the trigger");
  data->add_option("--count", options->count, "Number of samples");
  data->add_flag("--csv", options->csv, "Comma-separated values instead of a table");
  add_xlsx_options(*data, *xlsx);
  data->callback([options, xlsx] {
    kn::terminal_progress progress;
    if (xlsx->path.empty()) {
      kn::file_data(*options, std::cout, progress);
      return;
    }
    const kn::file_request request = kn::plan_file_data(*options);
    try {
      xlsx_target target(*xlsx, request.labels);
      kn::view_destination destination(
          kn::com_ptr<IKNTransferRawDataType>::copy_from(target.view()));
      // A view takes data only after Validate has checked the layout for this many samples.
      VARIANT_BOOL fits = VARIANT_FALSE;
      kn::check(target.view()->Validate(request.count, kn::variant(VARIANT_TRUE), &fits));
      if (!fits) throw std::runtime_error("The labels do not fit on the worksheet from that cell");
      kn::run_file_data(*options, request, destination, progress);
      target.save();
    } catch (const kn::hresult_error&) {
      throw std::runtime_error(describe_current_error());
    }
  });
}
}  // namespace kn::cli
