/*
 * Checks the parsers that turn an instrument's acquisition information reply into typed values.
 * parse_label_line reads one label line into a name, a width, a value type and type-specific
 * extras. parse_acquisition_info reads the whole reply: four head lines, the announced label lines
 * and an optional spacing line, with each label line passed to the label parser. Both return
 * either a value or an error_info, and errors are compared as whole values, so the wording and
 * kind of each message are part of what is tested. Table rows start with __LINE__ so a failing row
 * can be found, and for_each_row hands the other columns to the lambda.
 */
#include "instrument/core/acquisition_info.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/case_table.h"

namespace kn::inst {
namespace {

// Covers every accepted form: integer, time with or without a timescale note, analog with
// yincrement and yorigin, and characters with a format. A character width counts 8 bits per
// character, so "10 characters" gives 80 bits and 10 bytes. Text before the quoted name and after
// the type is skipped, tabs and runs of spaces separate words, an empty name and a zero width are
// accepted, and 9 bits round up to 2 bytes.
TEST(LabelLine, ReadsEachForm) {
  using table = kn::test::table<const char*, const char*, std::int32_t, std::int32_t, KNValueType,
                                double, double, const char*>;
  // Labels that are not analog expect 0 for both scale fields, and labels that are not strings
  // expect an empty format.
  const table rows = {
      {__LINE__, "\"ADDR\" 32 bits unsigned", "ADDR", 32, 4, KNValueTypeUnsignedInteger, 0, 0, ""},
      {__LINE__, "\"CNT\" 12 bits unsigned", "CNT", 12, 2, KNValueTypeUnsignedInteger, 0, 0, ""},
      {__LINE__, "\"STAT\" 8 bits signed", "STAT", 8, 1, KNValueTypeSignedInteger, 0, 0, ""},
      {__LINE__, "\"Time\" 64 bits signed timescale", "Time", 64, 8, KNValueTypeTime, 0, 0, ""},
      {__LINE__, "\"T\" 48 bits signed (timescale ps)", "T", 48, 6, KNValueTypeTime, 0, 0, ""},
      {__LINE__, "\"CH1\" 8 bits yincrement 5.000000e-001 (volts/bit) yorigin -1.0", "CH1", 8, 1,
       KNValueTypeAnalog, 0.5, -1.0, ""},
      {__LINE__, "\"CH2\"\t16   bits yincrement 2e-3  (volts/bit)   yorigin 0", "CH2", 16, 2,
       KNValueTypeAnalog, 2e-3, 0.0, ""},
      {__LINE__, "\"Sym\" 10 characters format ascii", "Sym", 80, 10, KNValueTypeString, 0, 0,
       "ascii"},
      {__LINE__, "junk \"A B\"   1 bits unsigned extra", "A B", 1, 1, KNValueTypeUnsignedInteger, 0,
       0, ""},
      {__LINE__, "\"\" 0 bits unsigned", "", 0, 0, KNValueTypeUnsignedInteger, 0, 0, ""},
      {__LINE__, "\"S\" 9 bits signed", "S", 9, 2, KNValueTypeSignedInteger, 0, 0, ""},
  };
  kn::test::for_each_row(
      rows, [&](const char* text, const char* name, std::int32_t bits, std::int32_t bytes,
                const KNValueType& type, double y_increment, double y_origin, const char* format) {
        auto label = parse_label_line(text);
        // The ASSERT ends the row on failure, so the dereferences below never touch an error
        // result, and it prints the parser's message.
        ASSERT_TRUE(label.ok()) << label.error().text;
        EXPECT_EQ(label->name, name);
        EXPECT_EQ(label->bit_size, bits);
        EXPECT_EQ(label->byte_size(), bytes);
        EXPECT_EQ(label->value_type, type);
        EXPECT_DOUBLE_EQ(label->y_increment, y_increment);
        EXPECT_DOUBLE_EQ(label->y_origin, y_origin);
        EXPECT_EQ(label->string_format, format);
      });
}

// Each refusal reads "Malformed label line '<text>': <problem>", so the table holds only the
// problem. Only the word "characters" introduces a character width, and 300000000 characters would
// be 2400000000 bits, more than the 2147483647 a 32-bit bit_size holds.
TEST(LabelLine, RefusesLinesThatDoNotSayWhatTheLabelIs) {
  const kn::test::table<const char*, const char*> rows = {
      {__LINE__, "", "the name is not in double quotes"},
      {__LINE__, "ADDR 32 bits unsigned", "the name is not in double quotes"},
      {__LINE__, "\"ADDR 32 bits unsigned", "the name is not in double quotes"},
      {__LINE__, "\"ADDR\"", "no width and unit after the name"},
      {__LINE__, "\"ADDR\" 32", "no width and unit after the name"},
      {__LINE__, "\"ADDR\" bits unsigned", "no width and unit after the name"},
      {__LINE__, "\"ADDR\" -8 bits unsigned", "a negative width"},
      {__LINE__, "\"ADDR\" 32 bits", "no value type after the width"},
      {__LINE__, "\"CH1\" 8 bits yincrement 0.5", "no yincrement and yorigin for an analog label"},
      {__LINE__, "\"CH1\" 8 bits yincrement 0.5 volts yorigin 0",
       "no yincrement and yorigin for an analog label"},
      {__LINE__, "\"S\" 10 chars format ascii", "neither a width in bits nor a character format"},
      {__LINE__, "\"S\" 10 characters format", "neither a width in bits nor a character format"},
      {__LINE__, "\"S\" 300000000 characters format ascii", "the width is too large"},
  };
  kn::test::for_each_row(rows, [&](const char* text, const char* problem) {
    auto label = parse_label_line(text);
    ASSERT_FALSE(label.ok());
    EXPECT_EQ(label.error(),
              failure("Malformed label line '" + std::string(text) + "': " + problem));
  });
}

// The scale factors come back as a pair, increment first, and exist only for analog labels; the
// format exists only for character labels. Asking a label of the wrong type fails with a message
// naming the type required.
TEST(LabelLine, ScaleFactorsAndFormatHoldOnlyForTheirType) {
  auto analog = parse_label_line("\"CH1\" 8 bits yincrement 0.5 (volts/bit) yorigin -1").value();
  auto factors = analog_scale_factors(analog);
  ASSERT_TRUE(factors.ok());
  EXPECT_EQ(factors->first, 0.5);
  EXPECT_EQ(factors->second, -1.0);
  EXPECT_EQ(string_format(analog).error(),
            failure("This property is only valid for labels of type 'KNValueTypeString'"));

  auto text = parse_label_line("\"Sym\" 10 characters format ascii").value();
  EXPECT_EQ(string_format(text).value(), "ascii");
  EXPECT_EQ(analog_scale_factors(text).error(),
            failure("This property is only valid for labels of type 'KNValueTypeAnalog'"));
}

// byte_size rounds bit_size up to whole bytes, so 65 bits give 9. The last row requires the
// largest 32-bit width, 2147483647, to yield 268435456 without wrapping.
TEST(LabelLine, ByteSizeRoundsUp) {
  const kn::test::table<std::int32_t, std::int32_t> rows = {{__LINE__, 0, 0},
                                                            {__LINE__, 1, 1},
                                                            {__LINE__, 8, 1},
                                                            {__LINE__, 9, 2},
                                                            {__LINE__, 64, 8},
                                                            {__LINE__, 65, 9},
                                                            {__LINE__, 2147483647, 268435456}};
  kn::test::for_each_row(rows, [&](std::int32_t bits, std::int32_t bytes) {
    label_info label;
    label.bit_size = bits;
    EXPECT_EQ(label.byte_size(), bytes);
  });
}

// Run ID, state range, time range and label count are the four head lines, the three announced
// label lines follow in order, and the last line gives the column spacing.
const std::vector<std::string> kExampleReply = {
    "Run ID: 12",
    "States: -1024..1023",
    "Times: -2.048000e-006..2.046000e-006",
    "3 labels",
    "\"ADDR\" 32 bits unsigned",
    "\"STAT\" 8 bits signed",
    "\"Time\" 64 bits signed timescale",
    "0 characters between columns",
};

TEST(AcquisitionInfo, ReadsTheRangeAndTheLabels) {
  auto info = parse_acquisition_info(kExampleReply);
  ASSERT_TRUE(info.ok()) << info.error().text;
  EXPECT_EQ(info->run_id, 12);
  EXPECT_EQ(info->start_state, -1024);
  EXPECT_EQ(info->end_state, 1023);
  EXPECT_DOUBLE_EQ(info->start_time, -2.048e-6);
  EXPECT_DOUBLE_EQ(info->end_time, 2.046e-6);
  EXPECT_EQ(info->label_spacing, 0);
  ASSERT_EQ(info->labels.size(), 3u);
  EXPECT_EQ(info->labels[0].name, "ADDR");
  EXPECT_EQ(info->labels[1].value_type, KNValueTypeSignedInteger);
  EXPECT_EQ(info->labels[2].value_type, KNValueTypeTime);
  EXPECT_EQ(info->labels[2].bit_size, 64);
}

// A spacing of N characters adds N times 8 bits to every label: with 2, ADDR grows from 32 to 48
// bits (6 bytes) and STAT from 8 to 24 bits (3 bytes). The line after the spacing line is ignored.
TEST(AcquisitionInfo, AddsTheSpacingToEveryLabel) {
  auto reply = kExampleReply;
  reply.back() = "2 characters between columns";
  reply.push_back("ignored line");
  auto info = parse_acquisition_info(reply);
  ASSERT_TRUE(info.ok()) << info.error().text;
  EXPECT_EQ(info->label_spacing, 2);
  EXPECT_EQ(info->labels[0].bit_size, 48);
  EXPECT_EQ(info->labels[0].byte_size(), 6);
  EXPECT_EQ(info->labels[1].bit_size, 24);
  EXPECT_EQ(info->labels[1].byte_size(), 3);
}

// A reply may stop after the count line; with no spacing line the spacing is 0.
TEST(AcquisitionInfo, NoLabelsAndNoSpacingLine) {
  auto info = parse_acquisition_info(
      std::vector<std::string>{"Run ID: 1", "States: 0..0", "Times: 0..0", "0 labels"});
  ASSERT_TRUE(info.ok()) << info.error().text;
  EXPECT_TRUE(info->labels.empty());
  EXPECT_EQ(info->label_spacing, 0);
}

// A last line that does not read "N characters between columns" is not an error: the spacing stays
// 0 and widths are unchanged.
TEST(AcquisitionInfo, SpacingLineOfAnotherFormMeansNoSpacing) {
  auto reply = kExampleReply;
  reply.back() = "columns are packed";
  auto info = parse_acquisition_info(reply);
  ASSERT_TRUE(info.ok()) << info.error().text;
  EXPECT_EQ(info->label_spacing, 0);
  EXPECT_EQ(info->labels[0].bit_size, 32);
}

// The second argument seeds the result, and each head line overwrites only what it matches. "Run:
// 9" lacks the "Run ID:" form, so run_id stays 5. "States: 7..x" yields a start of 7 but keeps the
// end of 1, and "Times: none" keeps both times. Spacing and labels are not carried over; they
// become 0 and empty.
TEST(AcquisitionInfo, HeadLinesThatDoNotMatchKeepThePreviousValues) {
  acquisition_info previous;
  previous.run_id = 5;
  previous.start_state = -1;
  previous.end_state = 1;
  previous.start_time = -1e-9;
  previous.end_time = 1e-9;
  previous.label_spacing = 4;
  previous.labels.resize(2);
  auto info = parse_acquisition_info(
      std::vector<std::string>{"Run: 9", "States: 7..x", "Times: none", "0 labels"}, previous);
  ASSERT_TRUE(info.ok()) << info.error().text;
  EXPECT_EQ(info->run_id, 5);
  EXPECT_EQ(info->start_state, 7);
  EXPECT_EQ(info->end_state, 1);
  EXPECT_EQ(info->start_time, -1e-9);
  EXPECT_EQ(info->end_time, 1e-9);
  EXPECT_EQ(info->label_spacing, 0);
  EXPECT_TRUE(info->labels.empty());
}

// An empty reply is an invalid_argument, and every other fault is a failure. Faults of the reply
// as a whole carry the head prefix, but a bad label line surfaces with the label parser's own
// message. A 2147483647-bit label with 1 character of spacing would exceed the 32-bit width once 8
// bits are added.
TEST(AcquisitionInfo, RefusesShortOrMalformedReplies) {
  using lines = std::vector<std::string>;
  const std::string head = "Malformed acquisition information: ";
  const kn::test::table<lines, error_info> rows = {
      {__LINE__, lines{}, invalid_argument("The acquisition information reply has no lines")},
      {__LINE__, lines{"Run ID: 1", "States: 0..1", "Times: 0..1"},
       failure(head + "the reply has 3 of its four head lines")},
      {__LINE__, lines{"Run ID: 1", "States: 0..1", "Times: 0..1", "labels: 2"},
       failure(head + "the line 'labels: 2' does not read \"N labels\"")},
      {__LINE__, lines{"Run ID: 1", "States: 0..1", "Times: 0..1", "-1 labels"},
       failure(head + "the line '-1 labels' does not read \"N labels\"")},
      {__LINE__,
       lines{"Run ID: 1", "States: 0..1", "Times: 0..1", "2 labels", "\"A\" 1 bits unsigned"},
       failure(head + "2 labels announced, 1 label lines given")},
      {__LINE__, lines{"Run ID: 1", "States: 0..1", "Times: 0..1", "2147483647 labels"},
       failure(head + "2147483647 labels announced, 0 label lines given")},
      {__LINE__, lines{"Run ID: 1", "States: 0..1", "Times: 0..1", "1 labels", "A 1 bits unsigned"},
       failure("Malformed label line 'A 1 bits unsigned': the name is not in double quotes")},
      {__LINE__,
       lines{"Run ID: 1", "States: 0..1", "Times: 0..1", "1 labels", "\"A\" 1 bits unsigned",
             "-1 characters between columns"},
       failure(head + "a negative label spacing in '-1 characters between columns'")},
      {__LINE__,
       lines{"Run ID: 1", "States: 0..1", "Times: 0..1", "1 labels",
             "\"A\" 2147483647 bits unsigned", "1 characters between columns"},
       failure("The label 'A' is too wide with 1 characters between columns")},
  };
  // Both the kind and the text of the error must match.
  kn::test::for_each_row(rows, [&](const lines& reply, const error_info& expected) {
    auto info = parse_acquisition_info(reply);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), expected);
  });
}

}  // namespace
}  // namespace kn::inst
