/*
 * Checks the three helpers that put double quotes around label names in text sent to the
 * instrument: plain label lists, conditions split at "and" or "or", and comma-separated vector
 * items. The tables fix the exact output, including how blanks, empty items and the bare words
 * anystate and nostate are handled.
 */
#include "instrument/core/quoting.h"

#include <gtest/gtest.h>

#include "tests/support/case_table.h"

namespace kn::inst {
namespace {

// input, quoted output
using rows_of_text = kn::test::table<const char*, const char*>;

// Each comma-separated name is quoted as it stands, blanks inside included, while blanks after a
// comma stay outside the quotes. An empty name becomes "", embedded quotes are not escaped, and
// blank-only or empty input comes back unchanged.
TEST(QuoteLabelList, QuotesEveryName) {
  const rows_of_text rows = {
      {__LINE__, "A, B,C", "\"A\", \"B\",\"C\""},
      {__LINE__, " A ,B", "\" A \",\"B\""},
      {__LINE__, "A,,B", "\"A\",\"\",\"B\""},
      {__LINE__, "ADDR", "\"ADDR\""},
      {__LINE__, "Lab1, Lab1_ref", "\"Lab1\", \"Lab1_ref\""},
      {__LINE__, "A,", "\"A\",\"\""},
      {__LINE__, "A,  ", "\"A\",  \"\""},
      {__LINE__, ",A", "\"\",\"A\""},
      {__LINE__, "A,\t\nB", "\"A\",\t\n\"B\""},
      {__LINE__, "say \"hi\"", "\"say \"hi\"\""},
      {__LINE__, "   ", "   "},
      {__LINE__, "", ""},
  };
  kn::test::for_each_row(rows, [](const char* input, const char* output) {
    EXPECT_EQ(quote_label_list(input), output);
  });
}

// A term's label is the text before its first = or !. The opening quote goes after any leading
// blanks, and the closing quote goes directly after the name, before any blanks. A condition
// containing anystate or nostate anywhere is left entirely unquoted.
TEST(QuoteCondition, QuotesTheLabelOfEachTerm) {
  const rows_of_text rows = {
      {__LINE__, "ADDR = 1F00", "\"ADDR\" = 1F00"},
      {__LINE__, "ADDR=5 and DATA != 0", "\"ADDR\"=5 and \"DATA\" != 0"},
      {__LINE__, "STAT = 1 or STAT = 2", "\"STAT\" = 1 or \"STAT\" = 2"},
      {__LINE__, "anystate", "anystate"},
      {__LINE__, "ADDR = 1 and nostate", "ADDR = 1 and nostate"},
      {__LINE__, "x=1 or anystate", "x=1 or anystate"},
      {__LINE__, "   ", "   "},
      {__LINE__, "", ""},
      // Blanks around the operator stay; the closing quote follows the name directly.
      {__LINE__, "  ADDR   =   5", "  \"ADDR\"   =   5"},
      {__LINE__, "DATA!=0", "\"DATA\"!=0"},
      {__LINE__, "DATA \t != 0", "\"DATA\" \t != 0"},
      // "and" is looked for first, so an earlier "or" stays inside the first term.
      {__LINE__, "A=1 or B=2 and C=3", "\"A\"=1 or B\"=2 and \"C\"=3"},
      // The separator is found inside a lower-case name as well.
      {__LINE__, "band=1", "\"band\"\"=1"},
      {__LINE__, "color=2", "\"color\"\"=2"},
      // Only the first separator splits.
      {__LINE__, "A=1 and B=2 and C=3", "\"A\"=1 and \"B\"=2 and C\"=3"},
      {__LINE__, "=5", "\"\"=5"},
      {__LINE__, "X", "\"X"},
      {__LINE__, "A=1 and", "\"A\"=1 and"},
      {__LINE__, "A=1 and   ", "\"A\"=1 and   "},
      {__LINE__, "A==1", "\"A\"=\"=1"},
      {__LINE__, "A!", "\"A!"},
  };
  kn::test::for_each_row(rows, [](const char* input, const char* output) {
    EXPECT_EQ(quote_condition(input), output);
  });
}

// Items split only at commas, so "and" or "or" inside an item is left alone. Empty or blank-only
// items and a trailing comma stay as they are. An anystate item leaves the whole list unquoted.
TEST(QuoteVectorList, QuotesEachItemAsOneTerm) {
  const rows_of_text rows = {
      {__LINE__, "ADDR=1F00, DATA=00", "\"ADDR\"=1F00, \"DATA\"=00"},
      {__LINE__, "ADDR=5", "\"ADDR\"=5"},
      {__LINE__, "A = 1 ,B != 2", "\"A\" = 1 ,\"B\" != 2"},
      // "and" and "or" do not split an item.
      {__LINE__, "band=1, or=2", "\"band\"=1, \"or\"=2"},
      {__LINE__, "A=1,,B=2", "\"A\"=1,,\"B\"=2"},
      {__LINE__, "A=1, ,B=2", "\"A\"=1, ,\"B\"=2"},
      {__LINE__, "A=1,", "\"A\"=1,"},
      {__LINE__, "A=1, anystate", "A=1, anystate"},
      {__LINE__, "", ""},
  };
  kn::test::for_each_row(rows, [](const char* input, const char* output) {
    EXPECT_EQ(quote_vector_list(input), output);
  });
}

}  // namespace
}  // namespace kn::inst
