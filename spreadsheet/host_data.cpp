/*
 * Stores a host program's bytes in an .xlsx package with libzip. base64_encode and host_data_xml
 * build the part's text. add_custom_xml_part opens the finished package and picks the first free
 * customXml/itemN.xml name. It reads the workbook relationships and content types and splices an
 * entry into each. The three parts are staged with put and written in one zip_close. Until that
 * close succeeds, the archive's deleter discards every staged change.
 */
#include "spreadsheet/host_data.h"

#include <zip.h>

#include <array>
#include <cstring>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kn::spreadsheet {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct zip_closer {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct zip_file_closer {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

[[noreturn]] void fail(const std::string& reason) {
  throw std::runtime_error(reason);
}

// Reads the whole entry in 8 KiB chunks; a failure to open it or to read it throws with the
// entry's name.
std::string read_part(zip_t* z, const char* name) {
  std::unique_ptr<zip_file_t, zip_file_closer> file(zip_fopen(z, name, 0));
  if (!file) fail(std::string("the part '") + name + "' cannot be read");
  std::string out;
  std::array<char, 8192> buffer;
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) fail(std::string("the part '") + name + "' cannot be read");
    if (n == 0) return out;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// Inserts before the last occurrence of closing, which is the root's end tag. A part without that
// tag throws.
void insert_before(std::string& xml, std::string_view closing, const std::string& text,
                   const char* part) {
  const auto at = xml.rfind(closing);
  if (at == std::string::npos) fail(std::string("the part '") + part + "' is not as expected");
  xml.insert(at, text);
}

// Puts text into the package as name; the text must live until the archive is closed.
void put(zip_t* z, const char* name, const std::string& text) {
  // With freep 0 libzip does not own the bytes and reads them only at zip_close. This is why rels
  // and types are locals that outlive the close.
  zip_source_t* source = zip_source_buffer(z, text.data(), text.size(), 0);
  if (!source) fail(zip_strerror(z));
  const zip_int64_t index = zip_name_locate(z, name, 0);
  const bool ok = index >= 0 ? zip_file_replace(z, static_cast<zip_uint64_t>(index), source, 0) == 0
                             : zip_file_add(z, name, source, 0) >= 0;
  // On a failed add or replace the source was not taken over by the archive, so it is freed here
  // before throwing.
  if (!ok) {
    zip_source_free(source);
    fail(zip_strerror(z));
  }
}

}  // namespace

// Each 3 bytes become 4 characters, 6 bits each. A tail of 1 byte gives 2 characters and "==", and
// a tail of 2 bytes gives 3 characters and "=". Example: "Ma" is 0x4D6100, split as 19, 22, 4,
// which gives "TWE=".
std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                            std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
                            std::uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') digits += c;
  // Empty text, or text that is only whitespace, passes this check and decodes to an empty string,
  // not nullopt.
  if (digits.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(digits.size() / 4 * 3);
  for (std::size_t i = 0; i < digits.size(); i += 4) {
    const bool last = i + 4 == digits.size();
    std::uint32_t v = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = digits[i + k];
      int d;
      if (c == '=') {
        // Padding only ends the text, in its last one or two places.
        if (!last || k < 2) return std::nullopt;
        ++padding;
        d = 0;
      } else {
        // A letter after '=' in the same quartet is refused, so "AB=C" fails.
        if (padding) return std::nullopt;
        // The NUL character is tested first because strchr would find the alphabet's own
        // terminator for it.
        const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
        if (!p) return std::nullopt;
        d = static_cast<int>(p - kAlphabet);
      }
      v = v << 6 | static_cast<std::uint32_t>(d);
    }
    // The quartet holds 24 bits. One '=' drops the last byte and "==" drops the last two, so
    // "TWE=" gives 2 bytes.
    out += static_cast<char>(v >> 16);
    if (padding < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

std::string host_data_xml(std::string_view bytes) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" +
         std::string(host_data_element) + " xmlns=\"" + std::string(host_data_namespace) +
         "\" version=\"" + std::to_string(host_data_version) + "\">" + base64_encode(bytes) + "</" +
         std::string(host_data_element) + ">\n";
}

void add_custom_xml_part(const std::string& zip_path, const std::string& xml) {
  int error = 0;
  std::unique_ptr<zip_t, zip_closer> z(zip_open(zip_path.c_str(), 0, &error));
  if (!z) fail("the package cannot be opened to add the settings part");
  // Tries item1.xml, item2.xml and so on until a name is not in the archive.
  int n = 1;
  std::string name;
  do name = "customXml/item" + std::to_string(n++) + ".xml";
  while (zip_name_locate(z.get(), name.c_str(), 0) >= 0);

  // The relationship target is relative to xl/, hence the "../" before the part name.
  std::string rels = read_part(z.get(), "xl/_rels/workbook.xml.rels");
  insert_before(rels, "</Relationships>",
                "<Relationship Id=\"rIdKnHostData\" Type=\"http://schemas.openxmlformats.org/"
                "officeDocument/2006/relationships/customXml\" Target=\"../" +
                    name + "\"/>",
                "xl/_rels/workbook.xml.rels");
  std::string types = read_part(z.get(), "[Content_Types].xml");
  insert_before(types, "</Types>",
                "<Override PartName=\"/" + name + "\" ContentType=\"application/xml\"/>",
                "[Content_Types].xml");
  put(z.get(), name.c_str(), xml);
  put(z.get(), "xl/_rels/workbook.xml.rels", rels);
  put(z.get(), "[Content_Types].xml", types);
  // On success zip_close frees the archive, so the pointer is released. On failure the archive is
  // still open, and the deleter discards it after the throw.
  if (zip_close(z.get()) != 0) fail(zip_strerror(z.get()));
  (void)z.release();
}

}  // namespace kn::spreadsheet
