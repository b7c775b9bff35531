// Small .xlsx packages written part by part, for reader tests that need exact XML.
#pragma once

#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace kn::test {

using zip_parts = std::vector<std::pair<std::string, std::string>>;

// Writes the parts, deflated, as a zip at path.
inline void write_zip(const std::filesystem::path& path, const zip_parts& parts) {
  // Removes any earlier file first; remove returns false without throwing when there is none.
  std::filesystem::remove(path);
  int error = 0;
  // ZIP_TRUNCATE starts an empty archive even if a file appears at the path.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr) << error;
  for (const auto& [name, content] : parts) {
    // zip_source_buffer does not copy the content, and libzip reads it at zip_close, so parts must
    // stay alive until then; freep 0 leaves the buffer to the caller.
    zip_source_t* source = zip_source_buffer(z, content.data(), content.size(), 0);
    ASSERT_NE(source, nullptr);
    // ZIP_FL_OVERWRITE makes a repeated name replace the earlier entry instead of failing.
    ASSERT_GE(zip_file_add(z, name.c_str(), source, ZIP_FL_OVERWRITE), 0) << zip_strerror(z);
  }
  // zip_close is where the archive is actually compressed and written.
  ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The parts of a minimal workbook whose sheets hold the given sheetData contents, with an
// optional shared string table and styles part.
inline zip_parts minimal_xlsx(const std::vector<std::string>& sheet_data,
                              const std::string& shared_strings = {},
                              const std::string& styles = {}, const std::string& sheet_extra = {}) {
  // Sheet i is named S<i> with sheetId i and relationship rId<i>, counting from 1.
  std::string sheets, rels;
  zip_parts parts;
  for (std::size_t i = 0; i < sheet_data.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    sheets += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
            "worksheet\" Target=\"worksheets/sheet" +
            n + ".xml\"/>";
    // Worksheet parts come first in the list, and sheet_extra follows sheetData inside each
    // worksheet.
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml",
                       "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                       "main\"><sheetData>" +
                           sheet_data[i] + "</sheetData>" + sheet_extra + "</worksheet>");
  }
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // An empty argument adds no part and no relationship, so a t="s" cell then finds no shared
  // strings table.
  if (!shared_strings.empty()) {
    rels += "<Relationship Id=\"rIdS\" Type=\"" + rel_ns +
            "sharedStrings\" Target=\"sharedStrings.xml\"/>";
    parts.emplace_back("xl/sharedStrings.xml",
                       "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
                           shared_strings + "</sst>");
  }
  if (!styles.empty()) {
    rels += "<Relationship Id=\"rIdY\" Type=\"" + rel_ns + "styles\" Target=\"styles.xml\"/>";
    parts.emplace_back("xl/styles.xml",
                       "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                       "main\">" +
                           styles + "</styleSheet>");
  }
  // The package's root relationships point at xl/workbook.xml, where the reader starts.
  parts.emplace_back("_rels/.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                     "relationships\"><Relationship Id=\"rId1\" Type=\"" +
                         rel_ns + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  parts.emplace_back(
      "xl/workbook.xml",
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"" +
          rel_ns.substr(0, rel_ns.size() - 1) + "\"><sheets>" + sheets + "</sheets></workbook>");
  parts.emplace_back("xl/_rels/workbook.xml.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                     "relationships\">" +
                         rels + "</Relationships>");
  return parts;
}

}  // namespace kn::test
