// The direct .xlsx engine: the package and its parts written here, deflated through zlib.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kn::spreadsheet {

class worksheet;
class pending_file;

// Text as the content of a <t> element: XML's special characters escaped, characters XML cannot
// carry (and CR, which XML readers turn into LF) as _xHHHH_, and a literal _xHHHH_ guarded by
// escaping its underscore, so the spreadsheet reads back exactly the text given.
void append_xml_text(std::string& out, std::string_view text);

// Writes the sheets, in order, into out's temporary file; `opening` is the sheet the file opens
// on. Failures go through out.fail.
void write_xlsx_direct(const std::vector<const worksheet*>& sheets, const worksheet* opening,
                       int compression_level, const pending_file& out);

}  // namespace kn::spreadsheet
