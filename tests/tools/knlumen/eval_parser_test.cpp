/*
 * Checks the statement parser of the knlumen eval tool against tables whose rows each carry their
 * own `__LINE__`, so a failing row can be traced back to its source line. Valid inputs are checked
 * through `describe()`, which renders each result as an `eval`, `bind` (`:=`) or `put` (`=`)
 * statement with typed literals. Invalid inputs must give a `parse_error` with the expected
 * column, a message fragment and a text starting with the column prefix. `good_cases` is also
 * reused to cut every valid input at each length. Further tests cover the `max_nesting` depth
 * bound, `bare_name()`, `is_blank_statement()` and the bytes kept in a string literal.
 */
#include "tools/knlumen/eval_parser.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/case_table.h"

namespace kn::cli {
namespace {

// input, describe() of the statement
const kn::test::table<const char*, const char*> good_cases = {
    // Literals.
    {__LINE__, "1", "eval I4 1"},
    {__LINE__, "007", "eval I4 7"},
    {__LINE__, "2147483647", "eval I4 2147483647"},
    {__LINE__, "-2147483648", "eval I4 -2147483648"},
    {__LINE__, "1.5", "eval R8 1.5"},
    {__LINE__, "-0.25", "eval R8 -0.25"},
    {__LINE__, ".5", "eval R8 0.5"},
    {__LINE__, "1e3", "eval R8 1000"},
    {__LINE__, "2E-2", "eval R8 0.02"},
    {__LINE__, "3e+0", "eval R8 3"},
    {__LINE__, "2147483648.0", "eval R8 2147483648"},
    {__LINE__, "5%", "eval I2 5"},
    {__LINE__, "-32768%", "eval I2 -32768"},
    {__LINE__, "7&", "eval I4 7"},
    // Hexadecimal: two's complement of the literal's width; VT_I4 unless '%' makes it VT_I2.
    {__LINE__, "&H1F", "eval I4 31"},
    {__LINE__, "&h1f&", "eval I4 31"},
    {__LINE__, "&HFFFF", "eval I4 65535"},
    {__LINE__, "&HFFFF%", "eval I2 -1"},
    {__LINE__, "&H7fff%", "eval I2 32767"},
    {__LINE__, "&HFFFFFFFF", "eval I4 -1"},
    {__LINE__, "&H80000000", "eval I4 -2147483648"},
    {__LINE__, "&H0000000001", "eval I4 1"},
    {__LINE__, "-&H1F", "eval I4 -31"},
    {__LINE__, "w.Item(&H10, &H8000%)", "eval w.Item(I4 16, I2 -32768)"},
    {__LINE__, R"("text")", R"(eval BSTR "text")"},
    {__LINE__, R"("")", R"(eval BSTR "")"},
    {__LINE__, R"("say \"hi\" \\ there")", R"(eval BSTR "say \"hi\" \\ there")"},
    {__LINE__, R"("a'b, (c) := = .")", R"(eval BSTR "a'b, (c) := = .")"},
    {__LINE__, "\"h\xC3\xA9llo\"", "eval BSTR \"h\xC3\xA9llo\""},
    {__LINE__, "\"tab\there\"", R"(eval BSTR "tab\x09here")"},
    {__LINE__, "True", "eval BOOL True"},
    {__LINE__, "false", "eval BOOL False"},
    {__LINE__, "EMPTY", "eval EMPTY"},
    {__LINE__, "CInt(5)", "eval CInt(I4 5)"},
    {__LINE__, "clng(-1)", "eval CLng(I4 -1)"},
    {__LINE__, R"(CDbl("1.5"))", R"(eval CDbl(BSTR "1.5"))"},
    {__LINE__, "CByte (255)", "eval CByte(I4 255)"},
    {__LINE__, "CInt(w.Count)", "eval CInt(w.Count)"},
    // Objects, members and arguments.
    {__LINE__, R"(CreateObject("KNTest.Widget"))", R"(eval CreateObject(BSTR "KNTest.Widget"))"},
    {__LINE__, R"(createobject("A.B").Count)", R"(eval CreateObject(BSTR "A.B").Count)"},
    {__LINE__, "Modules", "eval Modules"},
    {__LINE__, "Modules.Item(1).Name", "eval Modules.Item(I4 1).Name"},
    {__LINE__, "_NewEnum", "eval _NewEnum"},
    {__LINE__, "w.Ping()", "eval w.Ping()"},
    {__LINE__, R"(w.Greet("x", ))", R"(eval w.Greet(BSTR "x", <missing>))"},
    {__LINE__, "w.Add(, 2)", "eval w.Add(<missing>, I4 2)"},
    {__LINE__, "w.F(,)", "eval w.F(<missing>, <missing>)"},
    {__LINE__, "w.F( , , )", "eval w.F(<missing>, <missing>, <missing>)"},
    {__LINE__, R"(w.Split("a,b", parts))", R"(eval w.Split(BSTR "a,b", parts))"},
    {__LINE__, R"(w.Split("a", (parts)))", R"(eval w.Split(BSTR "a", (parts)))"},
    {__LINE__, R"(a.b(c.d(1), "e").f)", R"(eval a.b(c.d(I4 1), BSTR "e").f)"},
    {__LINE__, "(1)", "eval (I4 1)"},
    {__LINE__, "(w).Count", "eval (w).Count"},
    {__LINE__, "  w . Count ( ) ", "eval w.Count()"},
    {__LINE__, "1.Foo", "eval I4 1.Foo"},
    {__LINE__, "w.Empty", "eval w.Empty"},
    // Bindings and puts.
    {__LINE__, "n := Empty", "bind n := EMPTY"},
    {__LINE__, "x:=1", "bind x := I4 1"},
    {__LINE__, R"(w := CreateObject("X"))", R"(bind w := CreateObject(BSTR "X"))"},
    {__LINE__, "Trueish := 1", "bind Trueish := I4 1"},
    {__LINE__, "w.Count = 5", "put w.Count = I4 5"},
    {__LINE__, "Count = CInt(3)", "put Count = CInt(I4 3)"},
    {__LINE__, R"(w.Item(1) = "x")", R"(put w.Item(I4 1) = BSTR "x")"},
    {__LINE__, "w.a.b=c.d", "put w.a.b = c.d"},
    {__LINE__, "w.Name = \"a = b\"", "put w.Name = BSTR \"a = b\""},
    // Comments: a ' outside a string runs to the end.
    {__LINE__, "x := 1 'one", "bind x := I4 1"},
    {__LINE__, "w.F(1)'(", "eval w.F(I4 1)"},
    {__LINE__, R"(w.Name = "it's \"'\"" ' a "quote)", R"(put w.Name = BSTR "it's \"'\"")"},
};

// Each row of `good_cases` must parse, and the rendered statement must match its expected form
// exactly.
TEST(EvalParser, ParsesEveryForm) {
  // `for_each_row` unpacks each row's input and expected text into the lambda's parameters.
  kn::test::for_each_row(good_cases, [](const char* input, const char* parsed) {
    auto r = parse_statement(input);
    // An error result is reported with its full text instead of the expected description, so the
    // failing row shows why it was rejected.
    if (auto* e = std::get_if<parse_error>(&r)) {
      ADD_FAILURE() << e->text();
      // Returning here keeps the `std::get` below from reaching the `parse_error` alternative,
      // where it would throw `bad_variant_access`.
      return;
    }
    // Comparing the rendered text checks type, value and structure at once; for example,
    // `"&HFFFF%"` must render as `"eval I2 -1"`.
    EXPECT_EQ(describe(std::get<statement>(r)), parsed);
  });
}

// input, column, a part of the message
const kn::test::table<std::string, std::size_t, const char*> bad_cases = {
    {__LINE__, "", 1, "empty statement"},
    {__LINE__, "   ", 4, "empty statement"},
    {__LINE__, R"("abc)", 1, "unterminated string"},
    {__LINE__, R"(w.F("abc)", 5, "unterminated string"},
    {__LINE__, R"("abc\)", 1, "unterminated string"},
    {__LINE__, R"("abc\")", 1, "unterminated string"},
    {__LINE__, R"("a\nb")", 3, R"(bad escape '\n')"},
    {__LINE__, R"("a\'")", 3, R"(bad escape '\'')"},
    {__LINE__, "f(1", 2, "missing ')'"},
    {__LINE__, "f(1, 2", 2, "missing ')'"},
    {__LINE__, "f(", 2, "missing ')'"},
    {__LINE__, "(1", 1, "missing ')'"},
    {__LINE__, "((1)", 1, "missing ')'"},
    {__LINE__, "f(1 2)", 5, "expected ')', found '2'"},
    {__LINE__, "f(x := 1)", 5, "expected ')', found ':'"},
    {__LINE__, "1)", 2, "unexpected ')'"},
    {__LINE__, "f(1))", 5, "unexpected ')'"},
    {__LINE__, "1 2", 3, "unexpected '2'"},
    {__LINE__, "a.b c", 5, "unexpected 'c'"},
    {__LINE__, R"("a""b")", 4, "unexpected '\"'"},
    {__LINE__, "a : b", 3, "unexpected ':'"},
    {__LINE__, "f()()", 4, "unexpected '('"},
    {__LINE__, "True(1)", 5, "unexpected '('"},
    {__LINE__, ":= 5", 1, "':=' needs a variable name"},
    {__LINE__, "a.b := 5", 5, "':=' needs a variable name"},
    {__LINE__, "1 := 5", 3, "':=' needs a variable name"},
    {__LINE__, "f(1) := 5", 6, "':=' needs a variable name"},
    {__LINE__, "True := 1", 1, "'True' is a keyword"},
    {__LINE__, "cint := 1", 1, "'cint' is a keyword"},
    {__LINE__, "x :=", 5, "expected an expression"},
    {__LINE__, "x := := 1", 6, "expected an expression, found ':'"},
    {__LINE__, "= 5", 1, "expected an expression, found '='"},
    {__LINE__, "1 = 5", 3, "left side of '=' must name a property"},
    {__LINE__, "(a) = 5", 5, "left side of '='"},
    {__LINE__, "CInt(1) = 5", 9, "left side of '='"},
    {__LINE__, "a = ", 5, "expected an expression"},
    {__LINE__, "a == 1", 4, "expected an expression, found '='"},
    {__LINE__, "a = b = c", 7, "unexpected '='"},
    {__LINE__, "a.", 3, "expected a member name after '.'"},
    {__LINE__, "a.1", 3, "expected a member name after '.'"},
    {__LINE__, "a..b", 3, "expected a member name after '.'"},
    {__LINE__, ".", 1, "expected an expression, found '.'"},
    {__LINE__, "-x", 1, "'-' must be followed by a number"},
    {__LINE__, "- 1", 1, "'-' must be followed by a number"},
    {__LINE__, "--1", 1, "'-' must be followed by a number"},
    {__LINE__, "2147483648", 1, "integer out of range for VT_I4"},
    {__LINE__, "-2147483649", 1, "integer out of range for VT_I4"},
    {__LINE__, "99999999999999999999999", 1, "integer out of range"},
    {__LINE__, "1e", 1, "exponent has no digits"},
    {__LINE__, "1e+", 1, "exponent has no digits"},
    {__LINE__, "1e400", 1, "number out of range"},
    {__LINE__, "12abc", 1, "bad number: 'a'"},
    {__LINE__, "1.5x", 1, "bad number: 'x'"},
    {__LINE__, "32768%", 1, "integer out of range for VT_I2"},
    {__LINE__, "-32769%", 1, "integer out of range for VT_I2"},
    {__LINE__, "1.5%", 1, "the suffix '%' needs an integer"},
    {__LINE__, "5%%", 1, "bad number: '%' cannot follow"},
    {__LINE__, "5&H1", 1, "bad number: 'H' cannot follow"},
    {__LINE__, "&", 1, "only as &H"},
    {__LINE__, "&O17", 1, "only as &H"},
    {__LINE__, "&H", 1, "&H needs hexadecimal digits"},
    {__LINE__, "f(&H)", 3, "&H needs hexadecimal digits"},
    {__LINE__, "&H1G", 1, "bad number: 'G' cannot follow"},
    {__LINE__, "&H1.5", 5, "expected a member name after '.'"},
    {__LINE__, "&H100000000", 1, "out of range for VT_I4 (&H0 to &HFFFFFFFF)"},
    {__LINE__, "&HFFFFFFFFFFFFFFFFFFFF", 1, "out of range for VT_I4"},
    {__LINE__, "&H10000%", 1, "out of range for VT_I2 (&H0 to &HFFFF)"},
    {__LINE__, "-&H80000000", 1, "integer out of range for VT_I4"},
    {__LINE__, "-&H8000%", 1, "integer out of range for VT_I2"},
    {__LINE__, "' only a comment", 1, "empty statement"},
    {__LINE__, "  ' x", 3, "empty statement"},
    {__LINE__, "f(1 ' )", 2, "missing ')'"},
    {__LINE__, "CInt", 1, "CInt needs one argument in parentheses"},
    {__LINE__, "CreateObject.Foo", 1, "CreateObject needs one argument"},
    {__LINE__, "CInt()", 1, "CInt takes exactly one argument"},
    {__LINE__, "CDbl(1, 2)", 1, "CDbl takes exactly one argument"},
    {__LINE__, "CreateObject(,)", 1, "CreateObject takes exactly one argument"},
    {__LINE__, "CByte(1", 6, "missing ')'"},
    {__LINE__, "@", 1, "expected an expression, found '@'"},
    {__LINE__, std::string("\x01"), 1, "found byte 0x01"},
    {__LINE__, "x\xC3\xA9", 2, "unexpected byte 0xC3"},
    {__LINE__, std::string("1\0", 2), 2, "unexpected byte 0x00"},
    {__LINE__, std::string(max_nesting + 1, '(') + "1" + std::string(max_nesting + 1, ')'),
     max_nesting + 1, "nested too deeply"},
};

// Each malformed input must fail, and the error must point at the expected 1-based column.
TEST(EvalParser, RejectsMalformedInputWithItsColumn) {
  kn::test::for_each_row(bad_cases, [](const std::string& input, std::size_t column,
                                       const char* message) {
    // Taking a `std::string` lets rows hold embedded NUL bytes, such as `"1\0"` built with an
    // explicit length of 2.
    auto r = parse_statement(input);
    auto* e = std::get_if<parse_error>(&r);
    // An input that parsed is a failure; its rendered statement is printed to show how it was
    // read.
    if (!e) {
      ADD_FAILURE() << "parsed as " << describe(std::get<statement>(r));
      return;
    }
    // The message is streamed on mismatch so a wrong column can be read together with the error
    // found.
    EXPECT_EQ(e->column, column) << e->message;
    // The expected message is matched as a substring, so rows list only the part that identifies
    // the error.
    EXPECT_NE(e->message.find(message), std::string::npos) << e->message;
    // `rfind` starting at 0 acts as a starts-with test: `text()` must begin with the exact
    // `"syntax error at column N: "` prefix, using the same column.
    EXPECT_EQ(e->text().rfind("syntax error at column " + std::to_string(column) + ": ", 0), 0u);
  });
}

// Depths just below `max_nesting` must parse, both as grouping parentheses and as nested calls,
// while a deeper opening run must fail.
TEST(EvalParser, NestingUpToTheLimitIsAccepted) {
  // One level below the limit is the deepest tried here; the row in `bad_cases` shows that
  // `max_nesting + 1` groups are rejected at column `max_nesting + 1`.
  const int depth = max_nesting - 1;
  // Were `max_nesting` 4, `depth` would be 3 and the input `"(((1)))"`.
  std::string groups = std::string(depth, '(') + "1" + std::string(depth, ')');
  EXPECT_TRUE(std::holds_alternative<statement>(parse_statement(groups)));
  std::string calls;
  // Builds `"f(f(…f("` with `depth` calls, so that each call's parentheses add one level.
  for (int i = 0; i < depth; ++i) calls += "f(";
  // Closing with `depth` parentheses balances every call, leaving the innermost with no arguments.
  calls += std::string(depth, ')');
  EXPECT_TRUE(std::holds_alternative<statement>(parse_statement(calls)));
  // One call plus `max_nesting` groups opens `max_nesting + 1` levels and closes none, so this
  // input must fail whichever error the parser reports first.
  std::string too_deep = "f(" + std::string(max_nesting, '(');
  EXPECT_TRUE(std::holds_alternative<parse_error>(parse_statement(too_deep)));
}

// Cut anywhere, a statement parses or gives an error that points inside the text (or just past
// it); nothing reads past the end.
TEST(EvalParser, EveryPrefixOfAStatementIsHandled) {
  // Only the inputs of `good_cases` are used; the expected descriptions do not apply to truncated
  // text.
  kn::test::for_each_row(good_cases, [](const char* input, const char*) {
    std::string full = input;
    // `n` runs up to and including `full.size()`, so both the empty prefix and the whole statement
    // are tried.
    for (std::size_t n = 0; n <= full.size(); ++n) {
      std::string prefix = full.substr(0, n);  // own buffer, so ASan sees a read past its end
      // The trace brackets the prefix so that trailing spaces stay visible in a failure report.
      SCOPED_TRACE(testing::Message() << "[" << prefix << "]");
      // A prefix may parse successfully, as `"1.5"` cut to `"1"` does, so only error results are
      // checked below.
      auto r = parse_statement(prefix);
      if (auto* e = std::get_if<parse_error>(&r)) {
        // Columns are 1-based, so 0 is never a valid position.
        EXPECT_GE(e->column, 1u);
        // `n + 1` is the column just past the text, used for errors at the end such as `"x :="` at
        // column 5; an empty prefix may only give column 1.
        EXPECT_LE(e->column, n + 1);
        // Every error must say something, even for a one-character prefix.
        EXPECT_FALSE(e->message.empty());
      }
    }
  });
}

// `bare_name()` must return the call only for a lone identifier; parentheses, members, grouping,
// keywords and literals all give null.
TEST(EvalParser, BareNameIsALoneNameWithoutParenthesesOrMembers) {
  // input, a bare name
  const kn::test::table<const char*, bool> rows = {
      {__LINE__, "n", true},     {__LINE__, " n ", true},  {__LINE__, "n()", false},
      {__LINE__, "n(1)", false}, {__LINE__, "n.a", false}, {__LINE__, "(n)", false},
      {__LINE__, "True", false}, {__LINE__, "1", false},
  };
  // The rows cover the cases that separate a bare name from a call: `"n()"` has empty arguments,
  // `"(n)"` wraps the name in a group, and `"True"` is a keyword literal.
  kn::test::for_each_row(rows, [](const char* input, bool bare) {
    auto parsed = parse_statement(input);
    // A failed `ASSERT` returns from the lambda only, which keeps `std::get` below from throwing
    // on an error result; the remaining rows still run.
    ASSERT_TRUE(std::holds_alternative<statement>(parsed));
    const call* c = std::get<statement>(parsed).target.bare_name();
    // A non-null result must occur exactly on the rows marked `true`.
    EXPECT_EQ(c != nullptr, bare);
    if (c) {
      // Surrounding spaces, as in `" n "`, must not become part of the stored name.
      EXPECT_EQ(c->name, "n");
    }
  });
}

// `is_blank_statement()` must treat whitespace-only text and comment-only text as blank; a `'`
// inside a string literal does not start a comment.
TEST(EvalParser, BlankStatementsAreBlanksAndComments) {
  // input, blank
  const kn::test::table<const char*, bool> rows = {
      {__LINE__, "", true},          {__LINE__, " \t\r", true},  {__LINE__, "' x := 1", true},
      {__LINE__, "  'a\"b", true},   {__LINE__, "x ' y", false}, {__LINE__, R"("'")", false},
      {__LINE__, R"("\"'")", false},
  };
  // Row `"x ' y"` is not blank because a name comes before the comment, while `"  'a\"b"` is blank
  // because the quote lies inside the comment.
  kn::test::for_each_row(
      rows, [](const char* input, bool blank) { EXPECT_EQ(is_blank_statement(input), blank); });
}

// Escapes in a string literal must be resolved, and bytes above 0x7F must be copied into `text`
// unchanged.
TEST(EvalParser, StringLiteralKeepsBytesAndResolvesEscapes) {
  // The source text is a quote, an escaped backslash, an escaped quote, three high bytes and a
  // closing quote.
  auto r = parse_statement("\"\\\\\\\"\xE2\x82\xAC\"");
  ASSERT_TRUE(std::holds_alternative<statement>(r));
  // `std::get<literal>` throws if the head is not a literal, which the test would report as an
  // error.
  const auto& l = std::get<literal>(std::get<statement>(r).target.head);
  EXPECT_EQ(l.type, literal::kind::string);
  // The two escapes reduce to one backslash and one quote, followed by the same three bytes, for
  // five bytes in all.
  EXPECT_EQ(l.text, "\\\"\xE2\x82\xAC");
}

}  // namespace
}  // namespace kn::cli
