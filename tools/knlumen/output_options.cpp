// The options of the data subcommands that choose the client library's sink.
#include <CLI/CLI.hpp>

#include "client/label_values.h"
#include "tools/knlumen/commands.h"

namespace kn::cli {

namespace {

// Which sheet of the workbook, and what the labels may do to its cells.
void add_sheet_options(CLI::App& command, client::output_options& options) {
  command.add_option("--sheet", options.sheet,
                     "Worksheet to write into (made after the last sheet when there is none)");
  command.add_flag("--new-sheet", options.new_sheet, "Write into a new worksheet after the last");
  command.add_flag("--overwrite", options.overwrite,
                   "Write over cells of the sheet that are not empty (refused otherwise)");
  command.add_flag("--truncate", options.truncate,
                   "Cut labels longer than the sheet's rows below the cell (refused otherwise)");
}

// How many digits of a double a table or CSV shows.
void add_precision_option(CLI::App& command, client::output_options& options) {
  command.add_option("--precision", options.precision,
                     "Significant digits of a table's or CSV's doubles (default: 7 for a table, "
                     "exact for CSV)");
}

}  // namespace

// Every option writes straight into `options` or into lambdas that capture it by reference, so
// `options` must outlive the parse.
void add_output_options(CLI::App& command, client::output_options& options) {
  command.add_flag("--csv", options.csv, "Comma-separated values instead of a table");
  command.add_option_function<std::string>(
      "--xlsx",
      [&options](const std::string& file) {
        // The _given flag records that --xlsx appeared at all, apart from the text it carried.
        options.xlsx = file;
        options.xlsx_given = true;
      },
      "Write the labels into this workbook (.xlsx); an existing one is kept and added to");
  command.add_option_function<std::string>(
      "--cell",
      [&options](const std::string& cell) {
        // As with --xlsx, cell_given records that --cell appeared, so a later step can tell a
        // given cell from the default A1.
        options.cell = cell;
        options.cell_given = true;
      },
      "Cell of the first label's header (default A1; Sheet!C3 names the sheet too)");
  // CLI11 lists options in help in the order they are added, so the sheet options follow --cell.
  add_sheet_options(command, options);
  command.add_flag(
      "--drop-unsupported", options.drop_unsupported,
      "Write into a workbook even if it holds content that is then lost (charts, ...)");
  command.add_option("--vcd", options.vcd,
                     "Write the labels as a value change dump (.vcd; - for standard output)");
  command.add_flag("--vcd-bits", options.vcd_bits,
                   "Write the dump's buses bit by bit, as one-bit wires LABEL[n]");
  command.add_option("--sr", options.sr,
                     "Write the labels as a sigrok session (.sr) for PulseView and sigrok-cli");
  command.add_option("--format", options.format,
                     "Unsigned integers of a table or CSV in dec (default), hex or bin, as the "
                     "instrument's listing shows them");
  add_precision_option(command, options);
}

// Names are appended to `labels` without clearing it first, so whatever it already held is kept.
void add_labels_option(CLI::App& command, std::vector<std::string>& labels,
                       const std::string& description) {
  command.add_option_function<std::vector<std::string>>(
      "--labels",
      [&labels](const std::vector<std::string>& texts) {
        // Each text of each --labels is split into names and appended in order, so "--labels a
        // --labels b" adds to the list rather than replacing it.
        for (const std::string& text : texts)
          for (std::string& name : client::split_label_text(text))
            labels.push_back(std::move(name));
      },
      description + "; a name in double quotes may hold commas and edge blanks");
}

}  // namespace kn::cli
