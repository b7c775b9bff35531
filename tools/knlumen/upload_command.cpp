/*
 * Decides from a command line whether the instrument will answer with binary data, and prints such
 * binary answers as hex text. classify_upload splits the line into blank-separated words and
 * matches the leading command words case-insensitively and only when unquoted. It returns the kind
 * of upload, with a state range or a refusal reason. write_block and write_records then print the
 * fetched bytes as numbered lines of uppercase hex pairs.
 */
#include "tools/knlumen/upload_command.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace kn::cli {
namespace {

struct word {
  std::string text;
  bool quoted = false;
};

// A quote can open anywhere in a word and joins the text around it: a"b c"d is the one word ab cd,
// marked quoted. A quote that is never closed runs to the end of the line.
std::vector<word> split_words(std::string_view line) {
  std::vector<word> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    word w;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      if (line[i] == '"') {
        w.quoted = true;
        const std::size_t close = line.find('"', i + 1);
        const std::size_t end = close == std::string_view::npos ? line.size() : close;
        w.text.append(line.substr(i + 1, end - i - 1));
        i = close == std::string_view::npos ? line.size() : close + 1;
      } else {
        w.text.push_back(line[i++]);
      }
    }
    words.push_back(std::move(w));
  }
  return words;
}

bool is(const word& w, std::string_view name) {
  return !w.quoted && w.text.size() == name.size() &&
         std::equal(name.begin(), name.end(), w.text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

bool parse_range(std::string_view text, std::int32_t* first, std::int32_t* last) {
  // The search starts at 1, so a leading ".." is never taken as the separator. from_chars accepts
  // a leading minus, so -5..3 gives first -5 and last 3, while 0..9x or an empty side fails.
  const std::size_t dots = text.find("..", 1);
  if (dots == std::string_view::npos) return false;
  auto number = [](std::string_view part, std::int32_t* value) {
    const char* end = part.data() + part.size();
    auto [p, ec] = std::from_chars(part.data(), end, *value);
    return !part.empty() && ec == std::errc() && p == end;
  };
  return number(text.substr(0, dots), first) && number(text.substr(dots + 2), last);
}

const char kHex[] = "0123456789ABCDEF";

void write_bytes(std::string& line, const unsigned char* p, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    if (k) line += ' ';
    line += kHex[p[k] >> 4];
    line += kHex[p[k] & 15];
  }
}

}  // namespace

upload_request classify_upload(std::string_view command) {
  const std::vector<word> w = split_words(command);
  upload_request r;
  if (w.empty()) return r;
  if (is(w[0], "analyzer") || is(w[0], "scope")) {
    if (std::any_of(w.begin() + 1, w.end(), [](const word& x) { return is(x, "-d"); }))
      r.type = upload_request::kind::module_block;
  } else if (is(w[0], "tlist")) {
    const auto b = std::find_if(w.begin() + 1, w.end(), [](const word& x) { return is(x, "-b"); });
    if (b != w.end()) {
      // A -b with no following word, with a quoted word, or with text that is not FIRST..LAST is
      // refused rather than treated as a text command.
      if (b + 1 != w.end() && !(b + 1)->quoted && parse_range((b + 1)->text, &r.first, &r.last)) {
        r.type = upload_request::kind::lister;
      } else {
        r.type = upload_request::kind::refused;
        r.reason = "tlist -b answers with binary records: give it FIRST..LAST, as in tlist -b 0..9";
      }
    }
  } else if (w.size() >= 2 && is(w[0], "sim") && is(w[1], "block")) {
    r.type = upload_request::kind::module_block;
  } else if (w.size() >= 2 && is(w[0], "sim") && is(w[1], "records")) {
    r.type = upload_request::kind::refused;
    r.reason =
        "sim records answers with a binary record stream, which only the lister upload "
        "reads (tlist -b FIRST..LAST); for label data use knlumen data";
  }
  return r;
}

void write_block(std::ostream& out, const unsigned char* data, std::size_t rows,
                 std::size_t width) {
  out << rows << (rows == 1 ? " row x " : " rows x ") << width
      << (width == 1 ? " byte\n" : " bytes\n");
  std::string line;
  for (std::size_t r = 0; r < rows && out; ++r) {
    line = std::to_string(r) + ": ";
    write_bytes(line, data + r * width, width);
    line += '\n';
    out << line;
  }
}

void write_records(std::ostream& out, const unsigned char* data, std::size_t size,
                   std::size_t records) {
  out << records << (records == 1 ? " record\n" : " records\n");
  std::string line;
  std::size_t at = 0;
  // Stops at the record count, or when fewer than two bytes remain for a length. Each length is
  // big-endian, so the bytes 01 02 give 258.
  for (std::size_t r = 0; r < records && at + 2 <= size && out; ++r) {
    const std::size_t length = std::size_t{data[at]} << 8 | data[at + 1];
    at += 2;
    // A length that runs past the end is clamped, so the line shows the stated length but only the
    // bytes present, and the loop then ends.
    const std::size_t n = std::min(length, size - at);
    line = std::to_string(r) + " (" + std::to_string(length) + " bytes): ";
    write_bytes(line, data + at, n);
    line += '\n';
    out << line;
    at += n;
  }
}

}  // namespace kn::cli
