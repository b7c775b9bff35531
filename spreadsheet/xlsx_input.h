// Reading an .xlsx file into the workbook model: the zip through libzip, every XML part through
// expat as a stream, so that neither a part nor the file is ever held whole in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "spreadsheet/workbook.h"

namespace kn::spreadsheet {

struct xlsx_read_options {
  // The most bytes one part of the package may inflate to. Parts are read as streams, so this
  // only bounds the work; the grid's own limits bound the memory.
  std::uint64_t max_part_bytes = std::uint64_t{1} << 30;
  // The most memory the shared strings may take (each string's bytes and its bookkeeping): a
  // table of empty strings costs several times its XML.
  std::uint64_t max_shared_string_bytes = std::uint64_t{1} << 30;
};

struct xlsx_contents {
  std::unique_ptr<workbook> book;
  // What the file holds that the model cannot carry into a saved file, one kind per entry
  // ("charts", "comments", "merged cells", ...), each once, in the order found. Empty when a
  // save keeps everything.
  std::vector<std::string> unsupported;
  // Why the host's bytes (workbook::host_data) stored in the file could not be taken: a damaged
  // part, text that is not base64, a newer format. Empty when they were taken or there were none.
  std::string host_data_problem;
};

// Reads the sheets in tab order with their names, the active sheet, numbers, shared and inline
// texts (rich-text runs joined), booleans, error values, formulas with their cached values, and
// number formats (a date is its serial number with its date format). Chart sheets become chart
// sheets of the model (their charts are listed as unsupported). Throws sheet_error
// (error_code::application, "Cannot read '<name>': <reason>.") for a file that is not a zip, is
// truncated or damaged, holds no workbook, has malformed XML, names a shared string that does not
// exist, has a part inflating past options.max_part_bytes, shared strings past
// options.max_shared_string_bytes, or a row or cell reference past row
// 1048576 or column XFD.
xlsx_contents read_xlsx(const std::filesystem::path& path, const xlsx_read_options& options = {});
// The same for a file's bytes; name is what the messages call the file.
xlsx_contents read_xlsx_bytes(std::string_view bytes, const std::string& name,
                              const xlsx_read_options& options = {});

}  // namespace kn::spreadsheet
