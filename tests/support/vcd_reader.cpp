/*
 * Parses value change dump text into a vcd_dump in one pass. A private tokenizer splits the text
 * at whitespace. read_vcd treats tokens before $enddefinitions as header sections and the rest as
 * time marks and value changes. Each change goes to its variable through a map from identifier
 * code to index. Malformed input throws std::runtime_error naming what is wrong, and value_at,
 * variable and vcd_bits then query the parsed result.
 */
#include "tests/support/vcd_reader.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>

namespace kn::test {
namespace {

// Walks the text with one cursor; the string_views it returns point into the constructor's text,
// so that text must outlive them.
class tokens {
 public:
  explicit tokens(std::string_view text) : text_(text) {}
  // The next whitespace-separated token; empty at the end.
  std::string_view next() {
    while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    // Leading whitespace is skipped first, so at the end of the text start equals the size and the
    // empty substring marks the end.
    const std::size_t start = at_;
    while (at_ < text_.size() && !is_space(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }
  // Turns the end of input into an error naming the section being read, so a caller never mistakes
  // the end for a token.
  std::string_view must_next(const char* what) {
    std::string_view t = next();
    if (t.empty()) throw std::runtime_error(std::string("VCD ends inside ") + what);
    return t;
  }
  // The tokens up to $end, joined by single spaces.
  std::string until_end(const char* what) {
    std::string joined;
    // Consumes the closing $end as well: "$timescale 1 ns $end" yields "1 ns". Input ending before
    // $end throws through must_next.
    for (std::string_view t = must_next(what); t != "$end"; t = must_next(what)) {
      if (!joined.empty()) joined += ' ';
      joined += t;
    }
    return joined;
  }

 private:
  // Only these four characters separate tokens; any other byte belongs to a token.
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  std::string_view text_;
  std::size_t at_ = 0;
};

template <class T>
T number(std::string_view text, const char* what) {
  // The whole token must parse: "12x" fails because p stops before the end, an empty token fails,
  // and a value out of range for T sets ec. A leading minus is accepted for signed T, a plus is
  // not.
  T value{};
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty())
    throw std::runtime_error(std::string("VCD ") + what + " is not a number: '" +
                             std::string(text) + "'");
  return value;
}

}  // namespace

std::uint64_t vcd_bits(std::string_view digits) {
  std::uint64_t v = 0;
  // Shifts in one bit per character, so "0101" gives 5 and "1x1" gives 5 too; with more than 64
  // digits the earliest fall off the top.
  for (char c : digits) v = v << 1 | (c == '1');
  return v;
}

std::string vcd_dump::value_at(std::size_t k, std::int64_t t) const {
  const auto& changes = variables.at(k).changes;
  // upper_bound finds the first change later than t, so the one before it is the last at or before
  // t. With changes at 0 and 10, t = 5 gives the change at 0, t = 10 the one at 10, t = -1 the
  // begin and so "". This needs changes sorted by time, which read_vcd keeps.
  auto after = std::upper_bound(changes.begin(), changes.end(), t,
                                [](std::int64_t v, const auto& c) { return v < c.first; });
  return after == changes.begin() ? std::string() : std::prev(after)->second;
}

const vcd_variable& vcd_dump::variable(std::string_view reference) const {
  // Linear search; of several variables sharing a reference, the first declared is returned.
  for (const auto& v : variables)
    if (v.reference == reference) return v;
  throw std::out_of_range("no VCD variable '" + std::string(reference) + "'");
}

vcd_dump read_vcd(std::string_view text) {
  vcd_dump dump;
  tokens in(text);
  // std::less<> lets find take the string_view code without building a std::string.
  std::map<std::string, std::size_t, std::less<>> by_code;
  bool body = false;
  bool timed = false;
  std::int64_t now = 0;
  // Several changes of one variable at the same time keep only the last, so each time appears at
  // most once per variable.
  auto record = [&](std::string_view code, std::string value) {
    auto found = by_code.find(code);
    if (found == by_code.end())
      throw std::runtime_error("VCD value for the unknown identifier '" + std::string(code) + "'");
    if (!timed) throw std::runtime_error("VCD value before the first time");
    auto& changes = dump.variables[found->second].changes;
    if (!changes.empty() && changes.back().first == now)
      changes.back().second = std::move(value);
    else
      changes.emplace_back(now, std::move(value));
  };
  for (std::string_view t = in.next(); !t.empty(); t = in.next()) {
    // Comments are taken in both the header and the body.
    if (t == "$comment") {
      dump.comments.push_back(in.until_end("$comment"));
    } else if (!body) {
      if (t == "$timescale") {
        dump.timescale = in.until_end("$timescale");
      } else if (t == "$date" || t == "$version" || t == "$scope" || t == "$upscope") {
        // These sections are read and dropped; scopes are not tracked, so references stay
        // unqualified.
        in.until_end("a header section");
      } else if (t == "$var") {
        vcd_variable v;
        v.type = in.must_next("$var");
        // A declaration reads type, width, code, reference, then anything up to $end: "$var wire 4
        // ! data [3:0] $end" gives wire, 4, "!", "data", and "[3:0]" is dropped.
        v.width = number<int>(in.must_next("$var"), "width");
        if (v.width <= 0) throw std::runtime_error("VCD width must be positive");
        v.code = in.must_next("$var");
        v.reference = in.must_next("$var");
        if (v.reference == "$end") throw std::runtime_error("VCD $var without a reference");
        in.until_end("$var");  // a bit select, if any
        // The index is the size before push_back, which is the new variable's position.
        if (!by_code.emplace(v.code, dump.variables.size()).second)
          throw std::runtime_error("VCD identifier '" + v.code + "' declared twice");
        dump.variables.push_back(std::move(v));
      } else if (t == "$enddefinitions") {
        in.until_end("$enddefinitions");
        body = true;
      } else {
        throw std::runtime_error("VCD header holds '" + std::string(t) + "'");
      }
    } else if (t.front() == '#') {
      const auto time = number<std::int64_t>(t.substr(1), "time");
      // An equal time is allowed, so a repeated time mark adds to the same instant; a negative
      // time is refused.
      if (time < now || time < 0) throw std::runtime_error("VCD time goes backwards");
      now = time;
      timed = true;
    } else if (t == "$dumpvars" || t == "$dumpall" || t == "$dumpon" || t == "$dumpoff" ||
               t == "$end") {
    } else if (t.front() == 'b' || t.front() == 'B') {
      // A vector value is followed by its code as a separate token: "b0101 !" records "0101" for
      // "!".
      std::string bits(t.substr(1));
      if (bits.empty() || bits.find_first_not_of("01xXzZ") != std::string::npos)
        throw std::runtime_error("VCD vector value '" + std::string(t) + "'");
      record(in.must_next("a vector change"), std::move(bits));
    } else if (t.front() == 'r' || t.front() == 'R') {
      // The text after 'r' is kept as written; it is not checked to be a number.
      std::string value(t.substr(1));
      if (value.empty()) throw std::runtime_error("VCD real value is empty");
      record(in.must_next("a real change"), std::move(value));
    } else if (std::string_view("01xXzZ").find(t.front()) != std::string_view::npos) {
      if (t.size() < 2) throw std::runtime_error("VCD scalar change without identifier");
      // Value and code share one token: "1!" records "1" for "!".
      record(t.substr(1), std::string(1, t.front()));
    } else {
      throw std::runtime_error("VCD body holds '" + std::string(t) + "'");
    }
  }
  // Empty text, or any text without $enddefinitions, throws here.
  if (!body) throw std::runtime_error("VCD ends before $enddefinitions");
  return dump;
}

}  // namespace kn::test
