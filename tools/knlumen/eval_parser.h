// The statement language of `knlumen eval`: a small Basic-like immediate-window syntax.
//
//   statement  := expression | name ':=' expression | expression '=' expression
//   expression := head ('.' call)*
//   head       := literal | CreateObject(expr) | CInt(expr) | CLng(expr) | CDbl(expr)
//               | CByte(expr) | '(' expression ')' | call
//   call       := name ['(' [arg] (',' [arg])* ')']      an empty arg is the missing optional
//   literal    := "text" (\" and \\ escapes) | integer | number | True | False | Empty
//   integer    := ['-'] (digits | '&H' hexdigits) ['%' | '&']
//
// Keywords and names are case-insensitive, as in Basic. An integer is VT_I4 unless it ends in '%'
// (VT_I2, as Basic's Integer suffix); a hexadecimal one is read as a two's complement number of
// its type's width, so &HFFFFFFFF is -1 and &HFFFF% is -1 but &HFFFF is 65535. A ' outside a
// string starts a comment that runs to the end of the text. The parser knows nothing of variants
// or objects; whether a head name is a variable is decided when the statement runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kn::cli {

struct expression;

// One argument of a call; a null value is an argument left empty (`f(1, , 3)`).
struct argument {
  std::unique_ptr<expression> value;
};

struct call {
  std::string name;
  bool parenthesized = false;  // written with '(' ... ')', even when empty
  std::vector<argument> args;
};

struct literal {
  enum class kind { string, integer, short_integer, number, boolean, empty };
  kind type = kind::empty;
  std::string text;          // string: the UTF-8 text with escapes resolved
  std::int32_t integer = 0;  // integer and short_integer
  double number = 0;
  bool boolean = false;
};

enum class conversion { cint, clng, cdbl, cbyte };

struct create_object {
  std::unique_ptr<expression> progid;
};
struct converted {
  conversion to;
  std::unique_ptr<expression> value;
};
struct group {
  std::unique_ptr<expression> inner;
};

struct expression {
  std::variant<call, literal, create_object, converted, group> head;
  std::vector<call> members;

  // A lone name without parentheses or members: a variable when one of that name is bound.
  const call* bare_name() const noexcept;
};

struct statement {
  enum class kind { evaluate, bind, put };
  kind type = kind::evaluate;
  std::string name;   // bind: the variable
  expression target;  // evaluate: the expression; bind: the value; put: the property
  expression value;   // put: the value assigned
};

struct parse_error {
  std::size_t column = 0;  // 1-based byte position in the statement
  std::string message;
  // "syntax error at column 5: unterminated string"
  std::string text() const;
};

// The text before a ' comment (the whole text when there is none); a ' inside a string literal
// is part of the string.
std::string_view without_comment(std::string_view text) noexcept;

// True when the text holds nothing but blanks and a comment: a line to skip in a macro file.
bool is_blank_statement(std::string_view text) noexcept;

// Parses one statement (a comment after it is left out). Never throws for bad input (only
// std::bad_alloc); nesting deeper than max_nesting is refused so that hostile input cannot exhaust
// the stack.
std::variant<statement, parse_error> parse_statement(std::string_view text);
inline constexpr int max_nesting = 200;

// A canonical one-line form of a parsed statement, for tests and diagnostics:
// `put Foo.Bar(I4 1, <missing>) = BSTR "x"`.
std::string describe(const statement& s);
std::string describe(const expression& e);

}  // namespace kn::cli
