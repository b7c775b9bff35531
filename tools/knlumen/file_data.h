// The file subcommands' bodies live in the client library (client/file_data.h); the Python module
// still reaches them under the command line's names.
#pragma once

#include "client/file_data.h"

namespace kn::cli {
using client::column_sink;
using client::file_data;
using client::file_data_options;
}  // namespace kn::cli
