// The subcommands of knlumen. Each registers itself on the program's app from its own file.
//
// A subcommand's callback reports a failure either by throwing (main prints the exception's
// text as one line on stderr and exits with 1) or, when it has already printed its own error
// line, by throwing CLI::RuntimeError(1). Returning normally means success (exit status 0).
#pragma once

#include <CLI/App.hpp>
#include <string>
#include <vector>

#include "client/column_sink.h"

namespace kn::cli {
void add_describe_command(CLI::App& app);
void add_eval_command(CLI::App& app);
void add_file_command(CLI::App& app);
// Registers "modules" and "data".
void add_instrument_commands(CLI::App& app);
// Registers both "send" and "shell".
void add_send_command(CLI::App& app);

// `--csv`, `--xlsx FILE`, `--cell C`, `--sheet NAME`, `--new-sheet`, `--overwrite`,
// `--truncate`, `--drop-unsupported`, `--vcd FILE`, `--format dec|hex|bin`, `--precision N`.
void add_output_options(CLI::App& command, client::output_options& options);

// `--labels L1,L2,...` (repeatable): names split at commas outside double quotes, a quoted name
// kept as it stands ('"A,B", C').
void add_labels_option(CLI::App& command, std::vector<std::string>& labels,
                       const std::string& description);
}  // namespace kn::cli
