/*
 * Turns one statement's text into a statement tree, and a tree back into a canonical line.
 * parse_statement strips a trailing comment and hands the rest to a parser object that walks the
 * text with one byte index. The parser reports errors by throwing an internal failure, which
 * parse_statement turns into a parse_error with a 1-based column. The parser reads the statement's
 * shape first (binding, put or evaluation), then expressions as a head followed by dotted member
 * calls, counting recursion depth against max_nesting. The describe functions visit the same tree
 * and print each literal with its type, so tests can compare parses as strings.
 */
#include "tools/knlumen/eval_parser.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

namespace kn::cli {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(char c) {
  return is_name_start(c) || is_digit(c);
}
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Only A to Z are folded, so bytes outside ASCII must match exactly. "TRUE" equals "True", and the
// size check makes "Tru" fail without a loop.
bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

enum class keyword { none, true_, false_, empty, create_object, cint, clng, cdbl, cbyte };

// A word is looked up only after read_name has taken all its name characters, so "Truex" is an
// ordinary name, not True.
keyword keyword_of(std::string_view word) {
  static constexpr std::pair<std::string_view, keyword> words[] = {
      {"True", keyword::true_},  {"False", keyword::false_},
      {"Empty", keyword::empty}, {"CreateObject", keyword::create_object},
      {"CInt", keyword::cint},   {"CLng", keyword::clng},
      {"CDbl", keyword::cdbl},   {"CByte", keyword::cbyte},
  };
  for (const auto& [text, k] : words)
    if (same_word(word, text)) return k;
  return keyword::none;
}

// How a character appears in a message: printable ASCII quoted, anything else by its byte value.
std::string shown(char c) {
  // Space and control bytes take the byte form, so a stray tab shows as "byte 0x09" rather than as
  // an invisible quoted character.
  if (c > ' ' && c < 127) return std::string("'") + c + "'";
  char buf[16];
  std::snprintf(buf, sizeof buf, "byte 0x%02X", static_cast<unsigned char>(c));
  return buf;
}

// pos is a 0-based byte offset; parse_statement adds one to report the column.
struct failure {
  std::size_t pos;
  std::string message;
};

class parser {
 public:
  explicit parser(std::string_view text) : t_(text) {}

  // A binding is tried first because binding_name must start at the statement's first name.
  // Otherwise the text is an expression, and a following '=' makes it a put. Examples: "x := 5"
  // binds, "Obj.Name = 5" and "Name = 5" put, and "5 = 1" fails as not assignable.
  statement parse() {
    statement s;
    skip_blanks();
    if (at_end()) fail(pos_, "empty statement");
    if (looking_at(":=")) fail(pos_, "':=' needs a variable name on its left");
    if (auto name = binding_name()) {
      s.type = statement::kind::bind;
      s.name = std::move(*name);
      s.target = parse_expression();
    } else {
      s.target = parse_expression();
      skip_blanks();
      // Reaching ':=' here means its left side was more than a plain name, as in "a.b := 1", where
      // binding_name rewound at the '.'.
      if (looking_at(":=")) fail(pos_, "':=' needs a variable name on its left");
      if (peek() == '=') {
        if (!assignable(s.target))
          fail(pos_, "the left side of '=' must name a property, such as Object.Name");
        ++pos_;
        s.type = statement::kind::put;
        s.value = parse_expression();
      }
    }
    skip_blanks();
    // Anything left over, such as a second expression after a blank, is reported at its first
    // byte.
    if (!at_end()) fail(pos_, "unexpected " + shown(peek()));
    return s;
  }

 private:
  [[noreturn]] void fail(std::size_t pos, std::string message) {
    throw failure{pos, std::move(message)};
  }
  bool at_end() const { return pos_ >= t_.size(); }
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < t_.size() ? t_[pos_ + ahead] : '\0';
  }
  bool looking_at(std::string_view s) const { return t_.substr(pos_).starts_with(s); }
  void skip_blanks() {
    while (!at_end() && is_blank(t_[pos_])) ++pos_;
  }

  std::string_view read_name() {
    std::size_t start = pos_;
    while (!at_end() && is_name_char(t_[pos_])) ++pos_;
    return t_.substr(start, pos_ - start);
  }

  // `name :=` at the start of the statement; consumes it when present.
  std::optional<std::string> binding_name() {
    // peek returns '\0' at the end of the text, which is no name start, so an empty rest gives
    // nullopt.
    if (!is_name_start(peek())) return std::nullopt;
    std::size_t start = pos_;
    std::string_view name = read_name();
    skip_blanks();
    // Not a binding: the position is rewound so parse_expression reads the name again as a keyword
    // or call.
    if (!looking_at(":=")) {
      pos_ = start;
      return std::nullopt;
    }
    // The keyword check comes only after ':=' is seen, so "True" alone still parses as a literal.
    if (keyword_of(name) != keyword::none)
      fail(start, "'" + std::string(name) + "' is a keyword and cannot name a variable");
    pos_ += 2;
    return std::string(name);
  }

  // A put needs a member access or a name head, which is a property of the default object or of a
  // variable's object; literals, groups, CreateObject and conversions are refused.
  static bool assignable(const expression& e) {
    return !e.members.empty() || std::holds_alternative<call>(e.head);
  }

  expression parse_expression() {
    // depth_ counts nesting through groups, arguments and conversions. It is decremented only on a
    // normal return, which is enough because any failure abandons the whole parser.
    if (++depth_ > max_nesting) fail(pos_, "expression nested too deeply");
    expression e;
    e.head = parse_head();
    for (;;) {
      skip_blanks();
      if (peek() != '.') break;
      ++pos_;
      skip_blanks();
      if (!is_name_start(peek())) fail(pos_, "expected a member name after '.'");
      call c;
      c.name = std::string(read_name());
      // ".Name" and ".Name()" differ only in parenthesized, which bare_name and describe both
      // read.
      parse_optional_args(c);
      e.members.push_back(std::move(c));
    }
    --depth_;
    return e;
  }

  decltype(expression::head) parse_head() {
    skip_blanks();
    if (at_end()) fail(pos_, "expected an expression");
    char c = peek();
    if (c == '"') return parse_string();
    // A '-' or '&' always goes to parse_number, which reports its own error when no number
    // follows. ".5" is a number, but a lone '.' is not.
    if (is_digit(c) || c == '-' || c == '&' || (c == '.' && is_digit(peek(1))))
      return parse_number();
    if (c == '(') {
      std::size_t open = pos_++;
      // The group keeps "(x)" from being a bare_name, which is how the runner passes a variable by
      // value instead of by reference.
      group g{std::make_unique<expression>(parse_expression())};
      skip_blanks();
      if (peek() != ')') unclosed(open);
      ++pos_;
      return g;
    }
    if (!is_name_start(c)) fail(pos_, "expected an expression, found " + shown(c));

    std::size_t start = pos_;
    std::string_view name = read_name();
    switch (keyword_of(name)) {
      case keyword::true_:
      case keyword::false_: {
        literal l;
        l.type = literal::kind::boolean;
        // Both boolean keywords share this branch, so keyword_of is asked again to tell them
        // apart.
        l.boolean = keyword_of(name) == keyword::true_;
        return l;
      }
      case keyword::empty:
        // A default-constructed literal has kind empty, which is what the Empty keyword means.
        return literal{};
      case keyword::create_object:
        return create_object{single_argument(name, start)};
      case keyword::cint:
        return converted{conversion::cint, single_argument(name, start)};
      case keyword::clng:
        return converted{conversion::clng, single_argument(name, start)};
      case keyword::cdbl:
        return converted{conversion::cdbl, single_argument(name, start)};
      case keyword::cbyte:
        return converted{conversion::cbyte, single_argument(name, start)};
      case keyword::none:
        break;
    }
    call head;
    head.name = std::string(name);
    parse_optional_args(head);
    return head;
  }

  [[noreturn]] void unclosed(std::size_t open) {
    // At the end of the text, the error points back at the '(' left open; otherwise it points at
    // the byte found instead of ')'.
    if (at_end()) fail(open, "missing ')' for this '('");
    fail(pos_, "expected ')', found " + shown(peek()));
  }

  std::unique_ptr<expression> single_argument(std::string_view name, std::size_t start) {
    skip_blanks();
    std::string what(name);
    // Errors point at the keyword's start, so "CInt 5" is reported at CInt.
    if (peek() != '(') fail(start, what + " needs one argument in parentheses");
    call c;
    parse_optional_args(c);
    // Exactly one non-empty argument is accepted. "CInt()" has none, while "CInt(,)" and "CInt(1,
    // 2)" each have two.
    if (c.args.size() != 1 || !c.args[0].value) fail(start, what + " takes exactly one argument");
    return std::move(c.args[0].value);
  }

  void parse_optional_args(call& c) {
    skip_blanks();
    if (peek() != '(') return;
    std::size_t open = pos_++;
    c.parenthesized = true;
    skip_blanks();
    // "f()" has zero arguments, unlike "f(,)", which has two missing ones.
    if (peek() == ')') {
      ++pos_;
      return;
    }
    for (;;) {
      skip_blanks();
      argument a;
      // A position with nothing before ',' or ')' stays null as a missing optional argument. At
      // the end of the text, the loop reaches unclosed.
      if (peek() != ',' && peek() != ')' && !at_end())
        a.value = std::make_unique<expression>(parse_expression());
      c.args.push_back(std::move(a));
      skip_blanks();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ')') {
        ++pos_;
        return;
      }
      unclosed(open);
    }
  }

  literal parse_string() {
    std::size_t start = pos_++;
    literal l;
    l.type = literal::kind::string;
    for (;;) {
      if (at_end()) fail(start, "unterminated string");
      char c = t_[pos_];
      if (c == '"') {
        ++pos_;
        return l;
      }
      if (c == '\\') {
        char next = peek(1);
        if (pos_ + 1 >= t_.size()) fail(start, "unterminated string");
        if (next != '"' && next != '\\')
          fail(pos_, "bad escape '\\" + std::string(1, next) +
                         "' in string (only \\\" and \\\\ are allowed)");
        l.text += next;
        pos_ += 2;
        continue;
      }
      l.text += c;
      ++pos_;
    }
  }

  bool at_hex() const { return peek() == '&' && (peek(1) == 'H' || peek(1) == 'h'); }

  literal parse_number() {
    std::size_t start = pos_;
    // There are no operators, so the sign belongs to the number; "-x" fails with "'-' must be
    // followed by a number".
    bool negative = peek() == '-';
    if (negative) {
      ++pos_;
      if (!is_digit(peek()) && !(peek() == '.' && is_digit(peek(1))) && !at_hex())
        fail(start, "'-' must be followed by a number");
    }
    if (peek() == '&') return parse_hex(start, negative);
    bool real = false;
    while (is_digit(peek())) ++pos_;
    // A point counts only with a digit after it. In "5.Foo", the point stays for parse_expression
    // as a member access on 5.
    if (peek() == '.' && is_digit(peek(1))) {
      real = true;
      ++pos_;
      while (is_digit(peek())) ++pos_;
    }
    // An exponent makes the number real even without a point, so "1e3" is VT_R8 1000, and "1e"
    // fails here.
    if (peek() == 'e' || peek() == 'E') {
      std::size_t sign = (peek(1) == '+' || peek(1) == '-') ? 1 : 0;
      if (!is_digit(peek(1 + sign))) fail(start, "bad number: the exponent has no digits");
      real = true;
      pos_ += 1 + sign;
      while (is_digit(peek())) ++pos_;
    }
    std::string_view text = t_.substr(start, pos_ - start);
    if (real) {
      // The suffixes belong to integers, so "1.5%" fails with this message rather than at
      // check_end_of_number.
      if (peek() == '%' || peek() == '&')
        fail(start, "bad number: the suffix " + shown(peek()) + " needs an integer");
      check_end_of_number(start);
      literal l;
      l.type = literal::kind::number;
      // from_chars reads the whole text, including a leading '-'. A value such as "1e999" comes
      // back out of range and fails.
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), l.number);
      if (ec != std::errc() || end != text.data() + text.size())
        fail(start, "number out of range for VT_R8");
      return l;
    }
    const bool short_type = integer_suffix();
    check_end_of_number(start);
    // The limit is one past the positive maximum because a negative number may reach it: "-32768%"
    // is accepted, while "32768%" fails.
    const std::int64_t limit = short_type ? 32768 : 2147483648LL;
    std::int64_t magnitude = 0;
    for (char c : text.substr(negative ? 1 : 0)) {
      magnitude = magnitude * 10 + (c - '0');
      // The loop stops once the value is past the limit, so a long digit string cannot overflow
      // int64; the value is already out of range. The text was cut before the suffix, so it holds
      // only the sign and digits.
      if (magnitude > limit) break;
    }
    if (magnitude > (negative ? limit : limit - 1))
      fail(start, short_type ? "integer out of range for VT_I2 (-32768 to 32767)"
                             : "integer out of range for VT_I4 (-2147483648 to 2147483647); write "
                               "it with a point for VT_R8");
    return integer_literal(negative ? -magnitude : magnitude, short_type);
  }

  // &H digits, read as a two's complement number of the literal's width, as Basic does.
  literal parse_hex(std::size_t start, bool negative) {
    if (!at_hex())
      fail(start, "bad number: '&' starts a hexadecimal number only as &H (such as &H1F)");
    pos_ += 2;
    const std::size_t digits = pos_;
    std::uint64_t value = 0;
    for (;; ++pos_) {
      char c = peek();
      int d = is_digit(c)              ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) break;
      value = value * 16 + static_cast<unsigned>(d);
      if (value > 0xFFFFFFFFu) value = 0x100000000u;  // stays out of range, without overflow
    }
    if (pos_ == digits) fail(start, "bad number: &H needs hexadecimal digits");
    const bool short_type = integer_suffix();
    check_end_of_number(start);
    // The range check is by bit width before any sign: "&HFFFF" is VT_I4 65535, while "&H10000%"
    // fails.
    if (value > (short_type ? 0xFFFFu : 0xFFFFFFFFu))
      fail(start, short_type ? "hexadecimal number out of range for VT_I2 (&H0 to &HFFFF)"
                             : "hexadecimal number out of range for VT_I4 (&H0 to &HFFFFFFFF)");
    // Casting to the signed type of that width gives the two's complement reading: "&H8000%"
    // becomes -32768.
    std::int64_t signed_value =
        short_type ? static_cast<std::int16_t>(value) : static_cast<std::int32_t>(value);
    if (negative) {
      // Only the most negative value can leave the range when negated. "-&H80000000" would be
      // 2147483648 and fails, while "-&HFFFFFFFF" gives 1.
      signed_value = -signed_value;
      if (signed_value > (short_type ? 32767 : 2147483647))
        fail(start, std::string("integer out of range for ") + (short_type ? "VT_I2" : "VT_I4"));
    }
    return integer_literal(signed_value, short_type);
  }

  // Consumes a '%' (VT_I2) or '&' (VT_I4) type suffix; true for VT_I2.
  bool integer_suffix() {
    if (peek() == '%') {
      ++pos_;
      return true;
    }
    // After digits, '&' can only be the VT_I4 suffix, so "5&" is VT_I4 5.
    if (peek() == '&') ++pos_;
    return false;
  }

  void check_end_of_number(std::size_t start) {
    // Rejects letters and a second suffix right after a number: "12ab", "&H1FG", "5%%" and "5&&"
    // all fail here.
    if (is_name_char(peek()) || peek() == '&' || peek() == '%')
      fail(start, "bad number: " + shown(peek()) + " cannot follow its digits");
  }

  static literal integer_literal(std::int64_t value, bool short_type) {
    literal l;
    l.type = short_type ? literal::kind::short_integer : literal::kind::integer;
    // Values reaching here were already range-checked for their type, so narrowing to 32 bits
    // keeps them intact.
    l.integer = static_cast<std::int32_t>(value);
    return l;
  }

  std::string_view t_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// Quotes and backslashes are escaped as the parser reads them, and control bytes become \xNN so
// the description stays on one line. Bytes from 0x7F upward pass through unchanged.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + '"';
}

std::string describe_args(const call& c) {
  // A call written without parentheses prints as its bare name, so "Foo" and "Foo()" describe
  // differently.
  if (!c.parenthesized) return c.name;
  std::string out = c.name + "(";
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    if (i) out += ", ";
    out += c.args[i].value ? describe(*c.args[i].value) : "<missing>";
  }
  return out + ")";
}

std::string describe_head(const literal& l) {
  switch (l.type) {
    case literal::kind::string:
      return "BSTR " + quoted(l.text);
    case literal::kind::integer:
      return "I4 " + std::to_string(l.integer);
    case literal::kind::short_integer:
      return "I2 " + std::to_string(l.integer);
    case literal::kind::number: {
      char buf[32];
      // to_chars without a format gives the shortest text that reads back as the same double.
      auto r = std::to_chars(buf, buf + sizeof buf, l.number);
      return "R8 " + std::string(buf, r.ptr);
    }
    case literal::kind::boolean:
      return l.boolean ? "BOOL True" : "BOOL False";
    case literal::kind::empty:
      break;
  }
  return "EMPTY";
}
std::string describe_head(const call& c) {
  return describe_args(c);
}
std::string describe_head(const create_object& c) {
  return "CreateObject(" + describe(*c.progid) + ")";
}
std::string describe_head(const converted& c) {
  // The names are indexed in the order of the conversion enum: cint, clng, cdbl, cbyte.
  static constexpr const char* names[] = {"CInt", "CLng", "CDbl", "CByte"};
  return std::string(names[static_cast<int>(c.to)]) + "(" + describe(*c.value) + ")";
}
std::string describe_head(const group& g) {
  return "(" + describe(*g.inner) + ")";
}

}  // namespace

const call* expression::bare_name() const noexcept {
  const call* c = std::get_if<call>(&head);
  // Parenthesized calls, even "x()", and names with members are not bare.
  return c && !c->parenthesized && members.empty() ? c : nullptr;
}

std::string parse_error::text() const {
  return "syntax error at column " + std::to_string(column) + ": " + message;
}

// Scans with an in-string flag, where a backslash inside a string skips the next byte, so \" does
// not end the string. An unterminated string keeps the rest of the text, apostrophes included, for
// the parser to report.
std::string_view without_comment(std::string_view text) noexcept {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '\'') {
      return text.substr(0, i);
    }
  }
  return text;
}

// A line holding only blanks and a comment, such as "  ' note", counts as blank.
bool is_blank_statement(std::string_view text) noexcept {
  for (char c : without_comment(text))
    if (!is_blank(c)) return false;
  return true;
}

std::variant<statement, parse_error> parse_statement(std::string_view text) {
  try {
    // Only the tail is removed, so byte positions in the stripped text match the original columns.
    return parser(without_comment(text)).parse();
  } catch (const failure& f) {
    return parse_error{f.pos + 1, f.message};
  }
}

std::string describe(const expression& e) {
  // std::visit picks the describe_head overload that matches the head's alternative.
  std::string out = std::visit([](const auto& h) { return describe_head(h); }, e.head);
  for (const call& m : e.members) out += "." + describe_args(m);
  return out;
}

std::string describe(const statement& s) {
  switch (s.type) {
    case statement::kind::bind:
      return "bind " + s.name + " := " + describe(s.target);
    case statement::kind::put:
      return "put " + describe(s.target) + " = " + describe(s.value);
    case statement::kind::evaluate:
      break;
  }
  return "eval " + describe(s.target);
}

}  // namespace kn::cli
