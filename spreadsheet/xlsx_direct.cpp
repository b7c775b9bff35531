/*
 * Writes worksheets straight to an .xlsx zip: content types, package and workbook relationships,
 * the workbook, a fixed stylesheet and one part per sheet. zip_writer streams each entry to the
 * file, deflating through zlib when the level is above 0. When an entry ends, it seeks back to
 * patch the checksum and sizes into that entry's local header; finish appends the central
 * directory. Sheet parts are built cell by cell into a part_buffer that passes text on in pieces
 * of about 256 KiB. Write failures go to pending_file::fail.
 */
#include "spreadsheet/xlsx_direct.h"

#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "spreadsheet/file_output.h"
#include "spreadsheet/worksheet.h"

namespace kn::spreadsheet {
namespace {

bool is_hex(char c) {
  // Accepts hex digits in either case, as the _xHHHH_ pattern check in append_xml_text needs.
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

void append_escape(std::string& out, unsigned char c) {
  // Writes a byte as _x00HH_ with upper-case hex: 0x01 becomes _x0001_ and '_' (0x5F) becomes
  // _x005F_.
  static const char digits[] = "0123456789ABCDEF";
  out += "_x00";
  out += digits[c >> 4];
  out += digits[c & 15];
  out += '_';
}

// Little-endian, as zip wants it; bytes past the eighth are zero (runs of zero fields).
void put_le(std::string& out, std::uint64_t value, int bytes) {
  // Example: value 0x1234 over 2 bytes writes 0x34 then 0x12; a value wider than the byte count is
  // cut to its low bytes.
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
}

// A zip archive written front to back; each entry's sizes and checksum are patched into its
// local header once its data is out, so nothing needs to be held whole in memory.
class zip_writer {
 public:
  // Every entry gets the same timestamp, taken once from local time in the DOS form that zip uses.
  // Seconds are stored halved, and the year counts from 1980 because tm_year counts from 1900. At
  // 14:30:58 the time is (14 << 11) | (30 << 5) | 29.
  zip_writer(std::FILE* file, int level, const pending_file& out)
      : file_(file), level_(level), out_(out) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    dos_time_ = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                           (local.tm_sec / 2));
    dos_date_ = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                           local.tm_mday);
  }
  ~zip_writer() {
    // Ends a compressor left open when the writer is destroyed in the middle of an entry, so
    // zlib's state is freed.
    if (in_entry_) deflateEnd(&stream_);
  }

  void begin(std::string name) {
    // The entry starts at the current output offset, which finish later writes into the central
    // directory; the crc and both sizes start at 0.
    entry_ = {std::move(name), offset_, 0, 0, 0};
    std::string header;
    // The 12 zero bytes for crc, compressed size and size sit at offset 14, after the 4-byte
    // signature and five 2-byte fields. That is where end() seeks to patch them.
    put_le(header, 0x04034b50, 4);
    put_le(header, 20, 2);                   // version needed: deflate
    put_le(header, 0, 2);                    // flags
    put_le(header, level_ == 0 ? 0 : 8, 2);  // stored or deflated
    put_le(header, dos_time_, 2);
    put_le(header, dos_date_, 2);
    put_le(header, 0, 12);  // crc and sizes, patched in end()
    put_le(header, entry_.name.size(), 2);
    put_le(header, 0, 2);
    header += entry_.name;
    emit(header.data(), header.size());
    // Zeroing the stream leaves zalloc, zfree and opaque null, so zlib uses its default allocator.
    // windowBits -15 asks for raw deflate data with no zlib header or trailer, which is what a zip
    // entry holds.
    std::memset(&stream_, 0, sizeof stream_);
    if (level_ > 0 &&
        deflateInit2(&stream_, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      out_.fail("the compressor could not start");
    // in_entry_ is set only for a started compressor, so the destructor ends nothing for stored
    // entries.
    in_entry_ = level_ > 0;
  }

  void write(std::string_view data) {
    // The checksum and the size run over the uncompressed bytes, as zip records them; the crc
    // starts from 0, zlib's initial value.
    entry_.crc = crc32_z(entry_.crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
    entry_.size += data.size();
    // Level 0 stores the bytes as given, so the compressed size equals the size.
    if (level_ == 0) {
      emit(data.data(), data.size());
      entry_.compressed += data.size();
      return;
    }
    deflate_some(data, Z_NO_FLUSH);
  }

  void end() {
    if (level_ > 0) {
      // Z_FINISH with no new input drains whatever deflate still holds before the stream is freed.
      deflate_some({}, Z_FINISH);
      deflateEnd(&stream_);
      in_entry_ = false;
    }
    // The local and central headers hold 32-bit sizes and offsets, so anything past 0xFFFFFFFF
    // cannot be recorded.
    if (entry_.size > 0xFFFFFFFFu || entry_.compressed > 0xFFFFFFFFu || offset_ > 0xFFFFFFFFu)
      out_.fail("the workbook is too large for a zip file without ZIP64");
    std::string patch;
    put_le(patch, entry_.crc, 4);
    put_le(patch, entry_.compressed, 4);
    put_le(patch, entry_.size, 4);
    // Seeks back into the local header, writes the three patched fields, then returns to the end
    // so the next emit appends. offset_ is left alone because the patch overwrites bytes already
    // counted.
    if (std::fseek(file_, static_cast<long>(entry_.offset + 14), SEEK_SET) != 0 ||
        std::fwrite(patch.data(), 1, patch.size(), file_) != patch.size() ||
        std::fseek(file_, 0, SEEK_END) != 0)
      out_.fail(std::strerror(errno));
    // The entry is recorded only after its patch, so it carries the final crc and sizes that the
    // central directory repeats.
    entries_.push_back(entry_);
  }

  void finish() {
    // The directory starts where the last entry ended. Each record repeats an entry's method,
    // timestamp, crc, sizes and name, and points back at its local header by offset.
    std::uint64_t directory_offset = offset_;
    std::string directory;
    for (const auto& e : entries_) {
      put_le(directory, 0x02014b50, 4);
      put_le(directory, 20, 2);  // made by
      put_le(directory, 20, 2);  // needed
      put_le(directory, 0, 2);
      put_le(directory, level_ == 0 ? 0 : 8, 2);
      put_le(directory, dos_time_, 2);
      put_le(directory, dos_date_, 2);
      put_le(directory, e.crc, 4);
      put_le(directory, e.compressed, 4);
      put_le(directory, e.size, 4);
      put_le(directory, e.name.size(), 2);
      put_le(directory, 0, 2 + 2 + 2 + 2 + 4);  // extra, comment, disk, attributes
      put_le(directory, e.offset, 4);
      directory += e.name;
    }
    std::string end;
    // The end record gives the entry count twice, for this disk and in total, then the directory's
    // size and start.
    put_le(end, 0x06054b50, 4);
    put_le(end, 0, 4);
    put_le(end, entries_.size(), 2);
    put_le(end, entries_.size(), 2);
    put_le(end, directory.size(), 4);
    put_le(end, directory_offset, 4);
    put_le(end, 0, 2);
    emit(directory.data(), directory.size());
    emit(end.data(), end.size());
    if (offset_ > 0xFFFFFFFFu) out_.fail("the workbook is too large for a zip file without ZIP64");
  }

 private:
  struct entry {
    std::string name;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t compressed;
    uLong crc;
  };

  void emit(const void* data, std::size_t size) {
    if (size && std::fwrite(data, 1, size, file_) != size) out_.fail(std::strerror(errno));
    offset_ += size;
  }

  void deflate_some(std::string_view data, int flush) {
    // Output goes through a 64 KiB stack buffer. A full buffer means deflate may have more to
    // give, so the loop repeats until a call leaves room; this also drains everything under
    // Z_FINISH.
    unsigned char buffer[1 << 16];
    // zlib takes at most 4 GiB per call; the pieces here are far smaller.
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    do {
      stream_.next_out = buffer;
      stream_.avail_out = sizeof buffer;
      int result = deflate(&stream_, flush);
      if (result == Z_STREAM_ERROR) out_.fail("the compressor failed");
      std::size_t produced = sizeof buffer - stream_.avail_out;
      emit(buffer, produced);
      // compressed counts every byte emitted for the entry, including those written under
      // Z_FINISH.
      entry_.compressed += produced;
    } while (stream_.avail_out == 0);
  }

  std::FILE* file_;
  int level_;
  const pending_file& out_;
  std::uint16_t dos_time_ = 0;
  std::uint16_t dos_date_ = 0;
  // Counts every byte emitted so far, and so marks where the next entry's local header starts.
  std::uint64_t offset_ = 0;
  z_stream stream_{};
  bool in_entry_ = false;
  entry entry_{};
  std::vector<entry> entries_;
};

// Collects a part's text and hands it to the zip writer in large pieces.
class part_buffer {
 public:
  // The reserve leaves room past the flush threshold for the cell appended before each check, so
  // most cells do not reallocate the string.
  explicit part_buffer(zip_writer& zip) : zip_(zip) { text.reserve(flush_at + 4096); }
  void maybe_flush() {
    // Checked after each cell, so a piece can exceed flush_at by one cell's text.
    if (text.size() >= flush_at) flush();
  }
  void flush() {
    zip_.write(text);
    text.clear();
  }
  std::string text;

 private:
  static constexpr std::size_t flush_at = 1 << 18;
  zip_writer& zip_;
};

// For parts small enough to build whole: one write between begin and end.
void whole_part(zip_writer& zip, std::string name, std::string_view content) {
  zip.begin(std::move(name));
  zip.write(content);
  zip.end();
}

void append_attribute_text(std::string& out, std::string_view text) {
  // Escapes the three markup characters and also the double quote, because the text goes inside a
  // double-quoted attribute, such as a sheet name.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

// The r attribute is the column's letters followed by the row digits. 12 bytes hold any int, sign
// included. The t attribute appears only when a type is given; number cells pass none.
void append_cell_start(std::string& out, cell_ref at, const char* type) {
  out += "<c r=\"";
  out += column_letters(at.column);
  char digits[12];
  auto end = std::to_chars(digits, digits + sizeof digits, at.row).ptr;
  out.append(digits, end);
  out += '"';
  if (type) {
    out += " t=\"";
    out += type;
    out += '"';
  }
  out += '>';
}

void write_sheet(zip_writer& zip, std::size_t index, const worksheet& sheet, bool opening) {
  // The part name uses index + 1, matching the Override and the relationship Target that
  // write_xlsx_direct writes for the sheet at that position.
  zip.begin("xl/worksheets/sheet" + std::to_string(index + 1) + ".xml");
  part_buffer part(zip);
  std::string& out = part.text;
  out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
  auto used = sheet.used_range();
  // An empty sheet gets A1; a one-cell used range gets just that cell; otherwise the two corners
  // are written, such as B1:D3.
  out += "<dimension ref=\"";
  // The dimension names its corner cells even when the sheet's columns are used whole.
  out += used ? cell_name(used->top_left()) : "A1";
  if (used && !used->single_cell()) out += ":" + cell_name({used->last_row, used->last_column});
  out += "\"/><sheetViews><sheetView ";
  // Only the sheet being opened is marked selected, matching activeTab in the workbook part.
  if (opening) out += "tabSelected=\"1\" ";
  out += "workbookViewId=\"0\"/></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/><sheetData>";
  // open_row is the row whose element is open, 0 for none. for_each_cell goes row by row, so each
  // row gets one element, closed when a later row starts or after the walk.
  int open_row = 0;
  sheet.for_each_cell([&](cell_ref at, const cell_view& cell) {
    if (at.row != open_row) {
      if (open_row) out += "</row>";
      out += "<row r=\"";
      out += std::to_string(at.row);
      out += "\">";
      open_row = at.row;
    }
    switch (cell.type) {
      case cell_type::number: {
        append_cell_start(out, at, nullptr);
        out += "<v>";
        char digits[32];
        // to_chars without a precision writes the shortest text that reads back as the same
        // double, so values round-trip; 32 bytes hold any such text.
        auto end = std::to_chars(digits, digits + sizeof digits, cell.number).ptr;
        out.append(digits, end);
        out += "</v></c>";
        break;
      }
      case cell_type::text:
        // Text is written inline in the cell, so no shared string part is needed;
        // xml:space="preserve" keeps leading and trailing spaces.
        append_cell_start(out, at, "inlineStr");
        out += "<is><t xml:space=\"preserve\">";
        append_xml_text(out, cell.text);
        out += "</t></is></c>";
        break;
      case cell_type::boolean:
        append_cell_start(out, at, "b");
        out += cell.boolean ? "<v>1</v></c>" : "<v>0</v></c>";
        break;
      case cell_type::error:
        append_cell_start(out, at, "e");
        out += "<v>";
        out += error_text(cell.error);
        out += "</v></c>";
        break;
      case cell_type::empty:
        // An empty view here comes from a formula cell without a result: no element is written for
        // it, though its row may already have been opened.
        break;
    }
    part.maybe_flush();
  });
  if (open_row) out += "</row>";
  out +=
      "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
      "header=\"0.3\" footer=\"0.3\"/></worksheet>";
  // Flushes the tail before end(), which finishes the entry and patches its header.
  part.flush();
  zip.end();
}

constexpr const char* xml_declaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The single cell format at index 0, referring to font, fill and border 0, is what every cell
// uses, since no cell is written with an s attribute.
constexpr const char* styles_part =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/>"
    "</font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "</cellStyleXfs>"
    "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
    "xfId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

struct file_closer {
  // Deleter for the output file, so an early exit still closes it.
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void append_xml_text(std::string& out, std::string_view text) {
  // Escapes &, < and > for element text. Bytes below 0x20 other than tab and newline, carriage
  // return included, go out as _x00HH_ escapes. A literal _xHHHH_ already in the text has its
  // underscore escaped, so a reader does not decode it: _x0041_ becomes _x005F_x0041_.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    auto u = static_cast<unsigned char>(c);
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (u < 0x20 && c != '\t' && c != '\n') {
      append_escape(out, u);
    } else if (c == '_' && i + 6 < text.size() && text[i + 1] == 'x' && is_hex(text[i + 2]) &&
               is_hex(text[i + 3]) && is_hex(text[i + 4]) && is_hex(text[i + 5]) &&
               text[i + 6] == '_') {
      append_escape(out, '_');
    } else {
      out += c;
    }
  }
}

void write_xlsx_direct(const std::vector<const worksheet*>& sheets, const worksheet* opening,
                       int compression_level, const pending_file& out) {
  std::unique_ptr<std::FILE, file_closer> file(std::fopen(out.temp_path().c_str(), "wb"));
  if (!file) out.fail(std::strerror(errno));
  // Clamped to zlib's range of 0 to 9: -1 becomes 0 (stored entries) and 12 becomes 9.
  int level = compression_level < 0 ? 0 : compression_level > 9 ? 9 : compression_level;
  zip_writer zip(file.get(), level, out);

  // Defaults cover .rels and .xml; overrides name the workbook, the styles and one worksheet part
  // per sheet, numbered from 1.
  std::string types = std::string(xml_declaration) +
                      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                      "content-types\">"
                      "<Default Extension=\"rels\" ContentType=\"application/"
                      "vnd.openxmlformats-package.relationships+xml\"/>"
                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                      "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                      "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
                      "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
  for (std::size_t i = 0; i < sheets.size(); ++i)
    types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i + 1) +
             ".xml\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  types += "</Types>";
  whole_part(zip, "[Content_Types].xml", types);

  whole_part(zip, "_rels/.rels",
             std::string(xml_declaration) +
                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                 "relationships\"><Relationship Id=\"rId1\" Type=\"http://"
                 "schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                 "Target=\"xl/workbook.xml\"/></Relationships>");

  // activeTab is the position of opening in sheets; if opening is not in the list, it stays 0.
  std::size_t active_tab = 0;
  std::string book = std::string(xml_declaration) +
                     "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/"
                     "main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                     "relationships\"><bookViews><workbookView activeTab=\"";
  for (std::size_t i = 0; i < sheets.size(); ++i)
    if (sheets[i] == opening) active_tab = i;
  book += std::to_string(active_tab) + "\"/></bookViews><sheets>";
  std::string rels = std::string(xml_declaration) +
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                     "relationships\">";
  // Sheet i gets sheetId i + 1, relationship rId i + 1 and part sheet i + 1. The styles
  // relationship takes the next id, rId(N + 1) for N sheets, so the ids never collide.
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    std::string id = std::to_string(i + 1);
    book += "<sheet name=\"";
    append_attribute_text(book, sheets[i]->name());
    book += "\" sheetId=\"" + id + "\" r:id=\"rId" + id + "\"/>";
    rels += "<Relationship Id=\"rId" + id +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
            "worksheet\" Target=\"worksheets/sheet" +
            id + ".xml\"/>";
  }
  book += "</sheets></workbook>";
  rels += "<Relationship Id=\"rId" + std::to_string(sheets.size() + 1) +
          "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
          "styles\" Target=\"styles.xml\"/></Relationships>";
  // Parts go out in a fixed order with the sheet parts last, each finished before the next begins,
  // because zip_writer keeps only one entry open at a time.
  whole_part(zip, "xl/workbook.xml", book);
  whole_part(zip, "xl/_rels/workbook.xml.rels", rels);
  whole_part(zip, "xl/styles.xml", std::string(xml_declaration) + styles_part);
  for (std::size_t i = 0; i < sheets.size(); ++i)
    write_sheet(zip, i, *sheets[i], sheets[i] == opening);
  zip.finish();
  // The file is released from the unique_ptr so fclose's own result can be checked: buffered data
  // that fails to reach the disk shows up only there.
  if (std::fclose(file.release()) != 0) out.fail(std::strerror(errno));
}

}  // namespace kn::spreadsheet
