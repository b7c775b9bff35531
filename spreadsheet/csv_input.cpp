/*
 * Reads comma-separated text into a new workbook holding one worksheet named after the file.
 * read_csv loads the whole file as bytes and passes it to read_csv_text, which walks the text
 * once, building each field. At every comma, every line end and the end of the text, put checks
 * the sheet's limits. It then stores a non-empty field as a number, boolean, error or text, as
 * chosen by field_value. Each failure is thrown as a sheet_error naming the file.
 */
#include "spreadsheet/csv_input.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#include "spreadsheet/sheet_error.h"
#include "spreadsheet/text_rules.h"

namespace kn::spreadsheet {
namespace {

[[noreturn]] void cannot_read(const std::string& name, const std::string& reason) {
  throw sheet_error(error_code::application, "Cannot read '" + name + "': " + reason + ".");
}

// The order of tests matters. Numbers come first, and exponent forms that number_in_text gives
// nothing for are retried with from_chars. Only the exact upper-case "TRUE" and "FALSE" are
// booleans, and error texts such as "#N/A" become error values. Everything else stays text.
cell_value field_value(std::string_view field) {
  if (auto number = number_in_text(field)) return cell_value::of_number(*number);
  if (field.find_first_of("eE") != std::string_view::npos) {
    double number = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), number);
    // The whole field must parse, so "1e5" becomes 100000 but "1e5x" stays text.
    if (ec == std::errc{} && end == field.data() + field.size())
      return cell_value::of_number(number);
  }
  if (field == "TRUE") return cell_value::of_boolean(true);
  if (field == "FALSE") return cell_value::of_boolean(false);
  if (auto error = cell_error_from_text(field)) return cell_value::of_error(*error);
  return cell_value::of_text(std::string(field));
}

std::string sheet_name_for(const std::string& name) {
  std::string stem = std::filesystem::path(name).stem().string();
  // Cut at a character boundary to the longest name; a name still refused falls back.
  while (utf16_length(stem).value_or(0) > max_sheet_name_units) {
    while ((static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) stem.pop_back();
    stem.pop_back();
  }
  return sheet_name_problem(stem) ? "Sheet1" : stem;
}

}  // namespace

std::unique_ptr<workbook> read_csv_text(std::string_view text, const std::string& name) {
  auto book = workbook::without_sheets();
  auto& sheet = static_cast<worksheet&>(*book->append(sheet_kind::worksheet, sheet_name_for(name)));
  // A UTF-8 byte order mark at the very start is dropped so that it does not join the first field.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int row = 1, column = 1;
  std::string field;
  auto put = [&] {
    // The limits are checked for every field, empty ones included, so even a blank line past row
    // 1048576 fails the read.
    if (row > max_rows)
      cannot_read(name, "record " + std::to_string(row) + " is past the last row " +
                            std::to_string(max_rows));
    if (column > max_columns)
      cannot_read(name, "record " + std::to_string(row) + " has more than " +
                            std::to_string(max_columns) + " fields");
    // Empty fields, including a quoted "", store nothing, so ",," leaves cells empty rather than
    // holding empty text.
    if (!field.empty()) {
      try {
        sheet.set_cell({row, column}, field_value(field));
      } catch (const sheet_error& e) {
        cannot_read(name, e.description());
      }
    }
    field.clear();
  };
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // A quote opens a quoted field only at the start of a field; a quote later in a field is kept
    // as an ordinary character. Characters after the closing quote, up to the next comma, join the
    // same field, so "ab"cd reads as abcd.
    if (text[i] == '"' && field.empty()) {
      // A quoted field runs to the quote not doubled; an unclosed one takes the rest of the file.
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += text[i++];
      }
      continue;
    }
    const char c = text[i++];
    if (c == ',') {
      put();
      ++column;
    } else if (c == '\n' || (c == '\r' && i < n && text[i] == '\n')) {
      if (c == '\r') ++i;
      put();
      ++row;
      column = 1;
    } else {
      field += c;
    }
  }
  // Stores the last record when it has no line end; an empty trailing field needs no put.
  if (!field.empty()) put();
  book->activate(sheet);
  return book;
}

std::unique_ptr<workbook> read_csv(const std::filesystem::path& path) {
  // Opening a FIFO would wait for a writer; a device or a folder holds no records either.
  std::error_code ec;
  // Passing ec keeps these checks from throwing. A path that does not exist passes here and then
  // fails at the open below with errno's message.
  if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec))
    cannot_read(path.string(), "it is not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) cannot_read(path.string(), std::strerror(errno));
  // Reads the file as bytes in one piece. Only bad() counts as a failure, since reaching end of
  // file is expected.
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) cannot_read(path.string(), "the file cannot be read");
  return read_csv_text(text, path.string());
}

}  // namespace kn::spreadsheet
