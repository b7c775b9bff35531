/*
 * Checks the parsers for single lines and short answers from the instrument: module lines, tool
 * lines, compare label-pair lines, version strings, and the numeric answers of the scope and
 * compare tools. Each parser returns either a value or a failure. The failing rows compare the
 * whole failure text, which quotes the input and names what was wrong. The tables fix both the
 * accepted variations, such as extra blanks, trailing words and odd numbers, and the exact
 * refusals.
 */
#include "instrument/core/replies.h"

#include <gtest/gtest.h>

#include <vector>

#include "instrument/core/messages.h"
#include "tests/support/case_table.h"

namespace kn::inst {
namespace {

// Words are split on any run of blanks. The three texts after them must be quoted, and anything
// after the third is ignored. The active flag is read like c_decimal_prefix, so "x" gives 0 and
// "12abc" gives 12. An 11-character type code is still accepted. Adjacent quoted texts need no
// blank between them, so "a b""" yields "a b" followed by an empty model.
TEST(ModuleLine, ReadsWordsThenThreeQuotedTexts) {
  using table = kn::test::table<const char*, const char*, const char*, std::int32_t, const char*,
                                const char*, const char*>;
  const table rows = {
      {__LINE__, "LA A 1 \"Analyzer<A>\" \"16910A\" \"102 channel analyzer\"", "LA", "A", 1,
       "Analyzer<A>", "16910A", "102 channel analyzer"},
      {__LINE__, "XY Q 0 \"n\" \"m\" \"d\"", "XY", "Q", 0, "n", "m", "d"},
      {__LINE__, "  SC\tB   -2 \"a b\"\"\"  \" d \" trailing", "SC", "B", -2, "a b", "", " d "},
      {__LINE__, "PG C x \"p\" \"q\" \"r\"", "PG", "C", 0, "p", "q", "r"},
      {__LINE__, "EM D 12abc \"e\" \"f\" \"g\"", "EM", "D", 12, "e", "f", "g"},
      {__LINE__, "ABCDEFGHIJK E 1 \"n\" \"m\" \"d\"", "ABCDEFGHIJK", "E", 1, "n", "m", "d"},
  };
  kn::test::for_each_row(
      rows, [&](const char* text, const char* code, const char* slot, std::int32_t active,
                const char* name, const char* model, const char* description) {
        auto parsed = parse_module_line(text);
        // parsed.error() is evaluated only when the assertion fails, so it is never called on a
        // successful result.
        ASSERT_TRUE(parsed.ok()) << parsed.error().text;
        EXPECT_EQ(parsed->type_code, code);
        EXPECT_EQ(parsed->slot, slot);
        EXPECT_EQ(parsed->active, active);
        EXPECT_EQ(parsed->name, name);
        EXPECT_EQ(parsed->model, model);
        EXPECT_EQ(parsed->description, description);
      });
}

// Each missing part is named in the order the parts are read, and a quoted text without its
// closing quote counts as missing. A twelve-character type code is refused with its own text.
TEST(ModuleLine, RefusesShortOrMalformedLines) {
  const kn::test::table<const char*, const char*> rows = {
      {__LINE__, "", "it is empty"},
      {__LINE__, "   \t", "it is empty"},
      {__LINE__, "LA", "no slot"},
      {__LINE__, "LA A", "no active flag"},
      {__LINE__, "LA A 1", "no quoted name"},
      {__LINE__, "LA A 1 \"name", "no quoted name"},
      {__LINE__, "LA A 1 \"name\"", "no quoted model"},
      {__LINE__, "LA A 1 \"name\" \"model\" \"descr", "no quoted description"},
      {__LINE__, "ABCDEFGHIJKL A 1 \"n\" \"m\" \"d\"",
       "the type code is longer than 11 characters"},
  };
  kn::test::for_each_row(rows, [&](const char* text, const char* problem) {
    auto parsed = parse_module_line(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(),
              failure("Malformed module line '" + std::string(text) + "': " + problem));
  });
}

// Only the four exact upper-case codes map to a class and a type text. Any other code, in lower
// case or longer, is generic, and its type text is the code itself.
TEST(ModuleLine, MapsTypeCodesToClassesAndTypeTexts) {
  const kn::test::table<const char*, module_class, const char*> rows = {
      {__LINE__, "LA", module_class::analyzer, "Analyzer"},
      {__LINE__, "SC", module_class::scope, "Scope"},
      {__LINE__, "PG", module_class::pattgen, "PattGen"},
      {__LINE__, "EM", module_class::emulator, "Emulator"},
      {__LINE__, "la", module_class::generic, "la"},
      {__LINE__, "XY", module_class::generic, "XY"},
      {__LINE__, "LAX", module_class::generic, "LAX"},
  };
  kn::test::for_each_row(rows, [&](const char* code, const module_class& kind, const char* type) {
    EXPECT_EQ(module_class_of(code), kind);
    EXPECT_EQ(module_type_text(code), type);
  });
}

// Only the fields needed are required: the active flag needs three words, and the name also needs
// the first quoted text.
TEST(ModuleLine, RefreshesNameAndActiveFromASingleSlotLine) {
  EXPECT_EQ(module_name_from_line("LA A 0 \"Renamed\"").value(), "Renamed");
  EXPECT_EQ(module_active_from_line("LA A 0 \"Renamed\"").value(), 0);
  EXPECT_EQ(module_active_from_line("LA A 1").value(), 1);
  EXPECT_FALSE(module_name_from_line("LA A 1").ok());
  EXPECT_FALSE(module_active_from_line("LA A").ok());
}

// The flag is narrowed from 32 to 16 bits, but a value whose low half is 0 becomes 1. For example,
// 65536 is 0x10000 with low bits 0, so it gives 1. By contrast, 65537 keeps low bits 1, and
// 0x18000 keeps 0x8000, read as -32768.
TEST(ModuleLine, ActiveFlagKeepsOneAndNeverLosesAnActiveModule) {
  const kn::test::table<std::int32_t, std::int16_t> rows = {
      {__LINE__, 1, 1},     {__LINE__, 0, 0},     {__LINE__, -1, -1},          {__LINE__, 7, 7},
      {__LINE__, 65536, 1}, {__LINE__, 65537, 1}, {__LINE__, 0x18000, -32768},
  };
  kn::test::for_each_row(
      rows, [&](std::int32_t active, std::int16_t flag) { EXPECT_EQ(active_flag(active), flag); });
}

// Only the first colon splits, so later colons stay in the type. Blanks before the colon stay in
// the name, while blanks right after it are dropped. Trailing blanks stay in the type, and the
// type is matched to a class exactly, case included.
TEST(ToolLine, SplitsAtTheFirstColon) {
  const kn::test::table<const char*, const char*, const char*, tool_class> rows = {
      {__LINE__, "Listing<1>: Listing", "Listing<1>", "Listing", tool_class::listing},
      {__LINE__, "Compare1:Compare", "Compare1", "Compare", tool_class::compare},
      {__LINE__, "F1  :\t File Out", "F1  ", "File Out", tool_class::fileout},
      {__LINE__, "x: listing", "x", "listing", tool_class::generic},
      {__LINE__, "x: Listing ", "x", "Listing ", tool_class::generic},
      {__LINE__, "a:b: c", "a", "b: c", tool_class::generic},
      {__LINE__, ":", "", "", tool_class::generic},
      {__LINE__, "Chart 1:   ", "Chart 1", "", tool_class::generic},
  };
  kn::test::for_each_row(
      rows, [&](const char* text, const char* name, const char* type, const tool_class& kind) {
        auto parsed = parse_tool_line(text);
        ASSERT_TRUE(parsed.ok()) << parsed.error().text;
        EXPECT_EQ(parsed->name, name);
        EXPECT_EQ(parsed->type, type);
        EXPECT_EQ(tool_class_of(parsed->type), kind);
      });
  auto bad = parse_tool_line("Listing<1> Listing");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), failure("Malformed tool line 'Listing<1> Listing': no ':' between the "
                                 "tool's name and type"));
  EXPECT_FALSE(parse_tool_line("").ok());
}

// A "(mask=0x...)" clause ends the name at the last non-blank before it and comes back with a #h
// prefix. Blanks among the hex digits are dropped, and text after the closing parenthesis is
// ignored. Without a clause, the whole line, blanks included, is the name.
TEST(PairLine, TakesTheNameAndTheMaskInHashHForm) {
  const kn::test::table<const char*, const char*, const char*> rows = {
      {__LINE__, "Lab1, Lab1_ref  (mask=0x00FF)", "Lab1, Lab1_ref", "#h00FF"},
      {__LINE__, "Lab1, Lab1_ref", "Lab1, Lab1_ref", ""},
      {__LINE__, "  A, B \t", "  A, B \t", ""},
      {__LINE__, "A, B (mask=0xF) trailing", "A, B", "#hF"},
      {__LINE__, "A, B (mask=0x 0F)", "A, B", "#h0F"},
      {__LINE__, "(mask=0x1)", "", "#h1"},
  };
  kn::test::for_each_row(rows, [&](const char* text, const char* name, const char* mask) {
    auto parsed = parse_pair_line(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    EXPECT_EQ(parsed->name, name);
    EXPECT_EQ(parsed->mask, mask);
  });
}

// Once "(mask=" appears, anything other than lower-case 0x, at least one digit and a closing
// parenthesis fails. The failure text contains the whole line.
TEST(PairLine, RefusesAMaskClauseOfAnotherForm) {
  const char* const lines[] = {
      "A, B (mask=00FF)", "A, B (mask=0X00FF)", "A, B (mask=0x00FF",
      "A, B (mask=0x)",   "A, B (mask=0x",      "A, B (mask=",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    auto parsed = parse_pair_line(line);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind, error_kind::fail);
    EXPECT_NE(parsed.error().text.find(line), std::string::npos);
  }
}

// Versions at or above A.01.21.00 pass. The parts are compared as numbers, so A.1.21.0 equals
// A.01.21.00, and letter B passes even with lower numbers. Blanks around a numeric version are
// tolerated. One exact word is also accepted in place of a version.
TEST(Version, PassesFromA0121AndForClearCase) {
  const kn::test::table<const char*, bool> rows = {
      {__LINE__, "A.01.21.00", true},  {__LINE__, "A.01.20.00", false},
      {__LINE__, "A.01.20.99", false}, {__LINE__, "A.00.99.99", false},
      {__LINE__, "A.01.21.99", true},  {__LINE__, "A.01.30.00", true},
      {__LINE__, "A.02.00.00", true},  {__LINE__, "B.00.05.00", true},
      {__LINE__, "A.1.21.0", true},    {__LINE__, " A.01.30.00 ", true},
      {__LINE__, "ClearCase", true},
  };
  kn::test::for_each_row(rows, [&](const char* text, bool passes) {
    auto checked = check_version(text);
    EXPECT_EQ(checked.ok(), passes);
    // The too-old text is checked only for rows expected to fail, keeping it apart from the form
    // errors of the next test.
    if (!passes && !checked.ok()) {
      EXPECT_EQ(checked.error(), failure(std::string(kVersionTooOld)));
    }
  });
  EXPECT_EQ(kVersionTooOld,
            "The KNLumen instrument version must be greater than A.01.21.00. Contact Korvane for "
            "an update");
}

// Texts fail with a form error that quotes them when they have: missing or extra parts, a
// non-letter or two letters at the front, an empty part, other separators, trailing words, or a
// ten-digit part. The accepted word must match in case and carry no blank.
TEST(Version, RefusesTextsOfAnotherForm) {
  const char* const texts[] = {
      "",           "clearcase",   "ClearCase ", "A.01.30",      "A.01.21.00x",      "A.01.21.00.5",
      "@.01.30.00", "AB.01.30.00", "A..21.00",   "A.01.21.00 x", "A.1234567890.0.0", "A-01-21-00",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto checked = check_version(text);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), failure("The instrument's version '" + std::string(text) +
                                       "' does not have the form A.01.21.00"));
  }
}

TEST(Version, ParsesTheFourParts) {
  auto v = parse_version("B.02.17.05");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->letter, 'B');
  EXPECT_EQ(v->major, 2);
  EXPECT_EQ(v->minor, 17);
  EXPECT_EQ(v->patch, 5);
}

// A scope answer reads the first number, with blanks and trailing units allowed. A measure answer
// needs a word before its number. A difference count is the leading signed integer. Each failure
// quotes the answer it could not read.
TEST(SingleAnswers, ReadNumbersOrFailClearly) {
  EXPECT_DOUBLE_EQ(parse_scope_number(" 4.000000e+000 ").value(), 4.0);
  EXPECT_DOUBLE_EQ(parse_scope_number("-1.5E-3 V").value(), -1.5e-3);
  EXPECT_EQ(parse_scope_number("auto").error(),
            failure("The instrument's answer 'auto' holds no number"));
  EXPECT_FALSE(parse_scope_number("").ok());

  EXPECT_DOUBLE_EQ(parse_measure_answer("vpp 1.5").value(), 1.5);
  EXPECT_DOUBLE_EQ(parse_measure_answer("  freq   2.000000e+006").value(), 2e6);
  EXPECT_EQ(parse_measure_answer("1.5").error(),
            failure("The measurement answer '1.5' is not a word followed by a number"));

  EXPECT_EQ(parse_differences("  12 differences").value(), 12);
  EXPECT_EQ(parse_differences("-3").value(), -3);
  EXPECT_EQ(parse_differences("none").error(),
            failure("The compare answer 'none' does not start with the number of differences"));
  EXPECT_FALSE(parse_differences("").ok());
}

// Lines are joined with a comma and a blank, the same form that put_Vector is given in the pattern
// generator test.
TEST(SingleAnswers, JoinVectorLines) {
  EXPECT_EQ(join_vector_lines({}), "");
  std::vector<std::string> one{"ADDR=1F00"};
  EXPECT_EQ(join_vector_lines(one), "ADDR=1F00");
  std::vector<std::string> two{"ADDR=1F00", "DATA=00"};
  EXPECT_EQ(join_vector_lines(two), "ADDR=1F00, DATA=00");
}

}  // namespace
}  // namespace kn::inst
