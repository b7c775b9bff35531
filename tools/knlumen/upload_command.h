// Command lines the instrument answers with binary data instead of text. `knlumen send` and
// `shell` must not read such an answer as text (it would wait for a prompt that the bytes hide):
// they fetch it through the gateway's upload members, or refuse it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace kn::cli {

struct upload_request {
  enum class kind {
    text,          // an ordinary reply
    module_block,  // a module data block: GetModuleData with the line as given
    lister,        // lister records of states first..last: GetListerData
    refused,       // binary data no upload member reads; `reason` says what to do instead
  };
  kind type = kind::text;
  std::int32_t first = 0;
  std::int32_t last = 0;
  std::string reason;
};

// Recognises the data uploads of the analyzer and scope ("-d" among the words), the lister's
// "tlist -b FIRST..LAST", and the stand-in instrument's "sim block" and "sim records". Words are
// split at blanks; a quoted word is never an option. Command words compare case-insensitively.
upload_request classify_upload(std::string_view command);

// A module data block as text: "N rows x B bytes", then one line a row, "row: XX XX ...".
// `data` holds rows * width bytes.
void write_block(std::ostream& out, const unsigned char* data, std::size_t rows, std::size_t width);

// Lister records (each a 2-byte big-endian length, then that many bytes) as text: "N records",
// then one line a record, "record (L bytes): XX XX ...". A length that runs past the end is
// shown as the bytes that are there. `size` is the bytes in data.
void write_records(std::ostream& out, const unsigned char* data, std::size_t size,
                   std::size_t records);

}  // namespace kn::cli
