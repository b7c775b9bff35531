// The Get Data dialog's range rules without its window: the set-up a source opens with, what the
// start and count edits leave on screen, the scroll bar's arithmetic, the trigger marker and OK's
// checks.
#include "Controls/KNLumenDataCtl/SampleRange.h"

#include <gtest/gtest.h>

#include "tests/support/case_table.h"

namespace {
using kn::lumen::range_outcome;
using kn::lumen::sample_range;
using kn::lumen::scroll_request;
using kn::test::for_each_row;

// S rows with the trigger at row T: samples -T .. S - 1 - T.
sample_range made(LONG rows, LONG trigger, LONG count, LONG centred = 0, LONG start = 0) {
  // The trigger is widened to 64 bits before it is negated and subtracted, so even a LONG at its
  // limits gives the right first and last sample numbers; rows 100, trigger 10 gives -10..89.
  sample_range r;
  r.set_up(-std::int64_t{trigger}, std::int64_t{rows} - 1 - trigger, count, centred, start);
  return r;
}

TEST(SampleRange, TheSetUpPlacesTheRangeAndNamesTheBounds) {
  struct row {
    int line;
    LONG rows, trigger, count, centred, start;
    std::string lower, upper;
    LONG first_row, shown_count, start_value, step;
  };
  // Centring puts the first row at trigger minus (count / 2 + 1), clamped to 0..rows - count:
  // trigger 8000, count 10000 gives row 2999; trigger 22, count 40 gives 22 - 21 = 1; trigger 150
  // in 100 rows clamps to 90. start_value is first_row minus trigger (90 - 150 = -60), and step is
  // count / 10 but at least 1 (10000 gives 1000, 5 gives 1). An uncentred start is placed even
  // past the rows (5000 gives row 5100).
  const std::vector<row> rows = {
      // The default settings of a data set: centred on the trigger.
      {__LINE__, 20000, 8000, 10000, 1, 0, "-8000", "11999", 2999, 10000, -5001, 1000},
      {__LINE__, 100, 0, 10, 1, 0, "0", "99", 0, 10, 0, 1},
      // A trigger before the first row: samples 3..102.
      {__LINE__, 100, -3, 10, 0, 5, "3", "102", 2, 10, 5, 1},
      {__LINE__, 100, -3, 10, 1, 0, "3", "102", 0, 10, 3, 1},
      // A trigger past the last row: centred as far as the rows allow, on the last ones.
      {__LINE__, 100, 150, 10, 1, 0, "-150", "-51", 90, 10, -60, 1},
      // Fewer rows than the count: all of them from the first.
      {__LINE__, 50, 20, 10000, 1, 0, "-20", "29", 0, 50, -20, 5},
      // Half the count reaches past the trigger: from the first row.
      {__LINE__, 1000, 10, 40, 1, 0, "-10", "989", 0, 40, -10, 4},
      {__LINE__, 1000, 21, 40, 1, 0, "-21", "978", 0, 40, -21, 4},
      {__LINE__, 1000, 22, 40, 1, 0, "-22", "977", 1, 40, -21, 4},
      // Not centred: the saved start, relative to the trigger, whatever it is.
      {__LINE__, 1000, 100, 30, 0, -40, "-100", "899", 60, 30, -40, 3},
      {__LINE__, 1000, 100, 5, 0, 5000, "-100", "899", 5100, 5, 5000, 1},
      {__LINE__, 0, 0, 0, 0, 0, "0", "-1", 0, 0, 0, 1},
  };
  for_each_row(rows, [](const row& r) {
    const sample_range range = made(r.rows, r.trigger, r.count, r.centred, r.start);
    EXPECT_EQ(range.lower_text(), r.lower);
    EXPECT_EQ(range.upper_text(), r.upper);
    EXPECT_EQ(range.first_row(), r.first_row);
    EXPECT_EQ(range.count(), r.shown_count);
    EXPECT_EQ(range.start_value(), r.start_value);
    EXPECT_EQ(range.step(), r.step);
    // last_row is rows - 1 in every case, so 0 rows gives -1.
    EXPECT_EQ(range.last_row(), r.rows - 1);
  });
}

// Whatever side of the rows the trigger lies on, the bound labels name the first and the last
// sample, and the start edit, OK and the range warning all take exactly those.
TEST(SampleRange, TheBoundsAreTheFirstAndLastSampleForEditsAndOk) {
  const kn::test::table<std::int64_t, std::int64_t, std::string, std::string> rows = {
      // A data set whose trigger row is -100: rows 0..99 are samples 100..199.
      {__LINE__, 100, 199, "100", "199"},
      // An acquisition of states 100..1099.
      {__LINE__, 100, 1099, "100", "1099"},
      {__LINE__, -1024, 3071, "-1024", "3071"},
      {__LINE__, -2000, -1001, "-2000", "-1001"},
      {__LINE__, 0, 0, "0", "0"},
  };
  for_each_row(rows, [](std::int64_t first, std::int64_t last, const std::string& lower,
                        const std::string& upper) {
    sample_range range;
    // The count covers every sample, such as 4096 for -1024..3071.
    const auto all = static_cast<LONG>(last - first + 1);
    range.set_up(first, last, all, 0, static_cast<LONG>(first));
    EXPECT_EQ(range.lower_text(), lower);
    EXPECT_EQ(range.upper_text(), upper);
    EXPECT_EQ(range.first_row(), 0);
    EXPECT_EQ(range.start_value(), first);
    const std::string count = std::to_string(all);
    // refusal returns nullopt when it accepts; here the first sample with the full count and the
    // last sample with count 1 both pass.
    EXPECT_EQ(range.refusal(1, lower, count), std::nullopt);
    EXPECT_EQ(range.refusal(1, upper, "1"), std::nullopt);
    // One sample below the first or above the last is refused, whichever side of the rows the
    // trigger lies on.
    EXPECT_EQ(range.refusal(1, std::to_string(first - 1), "1"), kn::lumen::kOutOfRange);
    EXPECT_EQ(range.refusal(1, std::to_string(last + 1), "1"), kn::lumen::kOutOfRange);
    EXPECT_EQ(range.start_changed(upper, "1").kind, range_outcome::controls);
    EXPECT_EQ(range.first_row(), all - 1);
    EXPECT_EQ(range.start_changed(lower, count).kind, range_outcome::controls);
    EXPECT_EQ(range.first_row(), 0);
    const std::string start_warning =
        "Warning! Requested starting sample is out of the acquired sample range " + lower + ".." +
        upper;
    EXPECT_EQ(range.start_changed(std::to_string(first - 1), "1"),
              (range_outcome{range_outcome::warning, start_warning}));
    EXPECT_EQ(range.start_changed(std::to_string(last + 1), "1"),
              (range_outcome{range_outcome::warning, start_warning}));
  });
}

// 100 rows, trigger at row 10 (samples -10..89), 20 samples from row 10 (sample 0).
TEST(SampleRange, AnEditLeavesTheControlsAWarningOrAMessage) {
  const std::string range_warning =
      "Warning! Requested sample range 75..94 exceeds the acquired sample range -10..89. "
      "Samples available after the requested starting sample is 15";
  const std::string start_warning =
      "Warning! Requested starting sample is out of the acquired sample range -10..89";
  // The range starts at sample 0, which is row 10. An accepted start moves the first row to start
  // + 10 ("70" gives 80). A lone "-" is a number still being typed and changes nothing. Text that
  // is not wholly a number, or past 32 bits, is a bad number. An empty edit reads as 0. Start 75
  // with count 20 reaches 94, past 89: it still moves to row 85, and the warning counts 89 - 75 +
  // 1 = 15 samples left. A start outside -10..89 keeps row 10.
  const kn::test::table<std::string, std::string, range_outcome, LONG> starts = {
      {__LINE__, "-", "20", {range_outcome::unchanged, ""}, 10},
      {__LINE__,
       "12a",
       "20",
       {range_outcome::bad_number, "Please enter a valid sample number"},
       10},
      {__LINE__,
       "2147483648",
       "20",
       {range_outcome::bad_number, "Please enter a valid sample number"},
       10},
      {__LINE__, "", "20", {range_outcome::controls, ""}, 10},
      {__LINE__, "-10", "20", {range_outcome::controls, ""}, 0},
      {__LINE__, "70", "20", {range_outcome::controls, ""}, 80},
      {__LINE__, "75", "20", {range_outcome::warning, range_warning}, 85},
      {__LINE__, "90", "20", {range_outcome::warning, start_warning}, 10},
      {__LINE__, "-11", "20", {range_outcome::warning, start_warning}, 10},
  };
  for_each_row(starts, [](const std::string& start, const std::string& count,
                          const range_outcome& expected, LONG first_row) {
    sample_range range = made(100, 10, 20);
    EXPECT_EQ(range.start_changed(start, count), expected);
    EXPECT_EQ(range.first_row(), first_row);
  });

  // Only an accepted count resets the step, 90 giving 9 and 0 giving 1; any warning leaves the
  // step of 2 that count 20 set. Start 0 with count 91 ends at 90, one past 89, and leaves 90
  // samples; start -10 with count 101 leaves 100.
  const kn::test::table<std::string, std::string, range_outcome, LONG> counts = {
      {__LINE__, "90", "0", {range_outcome::controls, ""}, 9},
      // A start that names no sample keeps its warning, whatever the count.
      {__LINE__,
       "5",
       "95",
       {range_outcome::warning,
        "Warning! Requested starting sample is out of the acquired sample range -10..89"},
       2},
      {__LINE__,
       "5",
       "-11",
       {range_outcome::warning,
        "Warning! Requested starting sample is out of the acquired sample range -10..89"},
       2},
      {__LINE__, "0", "0", {range_outcome::controls, ""}, 1},
      {__LINE__,
       "91",
       "0",
       {range_outcome::warning,
        "Warning! Requested sample range 0..90 exceeds the acquired sample range -10..89. "
        "Samples available after the requested starting sample is 90"},
       2},
      {__LINE__,
       "101",
       "-10",
       {range_outcome::warning,
        "Warning! Requested sample range -10..90 exceeds the acquired sample range -10..89. "
        "Samples available after the requested starting sample is 100"},
       2},
  };
  for_each_row(counts, [](const std::string& count, const std::string& start,
                          const range_outcome& expected, LONG step) {
    sample_range range = made(100, 10, 20);
    EXPECT_EQ(range.count_changed(count, start), expected);
    EXPECT_EQ(range.step(), step);
  });
}

TEST(SampleRange, TheScrollBarMovesTheFirstRowWithinTheRows) {
  // 1000 rows, 100 samples from row 500: a line is 10 rows, a page 100.
  const kn::test::table<scroll_request, LONG, LONG> rows = {
      {__LINE__, scroll_request::line_left, 0, 490}, {__LINE__, scroll_request::line_right, 0, 510},
      {__LINE__, scroll_request::page_left, 0, 400}, {__LINE__, scroll_request::page_right, 0, 600},
      {__LINE__, scroll_request::track, 123, 123},   {__LINE__, scroll_request::track, 950, 900},
      {__LINE__, scroll_request::track, -5, 0},      {__LINE__, scroll_request::left_end, 0, 0},
      {__LINE__, scroll_request::right_end, 0, 900}, {__LINE__, scroll_request::other, 7, 500},
  };
  for_each_row(rows, [](scroll_request request, LONG track, LONG expected) {
    // A line is count / 10 rows and a page is count rows; the first row stays within 0..rows -
    // count, so a track to 950 stops at 900, -5 gives 0, and a request of kind other leaves row
    // 500.
    sample_range range = made(1000, 0, 100, 0, 500);
    EXPECT_EQ(range.scroll(request, track), expected);
    EXPECT_EQ(range.first_row(), expected);
    EXPECT_EQ(range.bar_maximum(), 900);
    EXPECT_EQ(range.bar_page(), 100);
  });
  // With more samples asked than there are rows the bar has no room, so its maximum is 0 and
  // scrolling stays at row 0.
  sample_range more_than_all = made(10, 0, 20);
  EXPECT_EQ(more_than_all.scroll(scroll_request::line_right, 0), 0);
  EXPECT_EQ(more_than_all.bar_maximum(), 0);
  // A count of 0 disables the bar, and its page is still at least 1.
  EXPECT_FALSE(made(10, 0, 0).bar_enabled());
  EXPECT_EQ(made(10, 0, 0).bar_page(), 1);
}

TEST(SampleRange, TheTriggerMarkerKeepsClearOfTheEndsAndOfTheBoundLabels) {
  const kn::test::table<LONG, LONG, int, int> rows = {
      {__LINE__, 1000, 500, 400, 200},  {__LINE__, 1000, 0, 400, 15}, {__LINE__, 1000, 10, 400, 15},
      {__LINE__, 1000, 1000, 400, 380}, {__LINE__, 0, 0, 400, 15},    {__LINE__, 3, 1, 100, 33},
  };
  // The marker sits at trigger * width / rows, cut to a whole number (1 * 100 / 3 gives 33), then
  // is held within 15..width - 20: trigger 10 of 1000 at width 400 gives 4, raised to 15, and
  // trigger 1000 gives 400, lowered to 380. No rows gives 15.
  for_each_row(rows, [](LONG rows, LONG trigger, int width, int x) {
    EXPECT_EQ(made(rows, trigger, 1).marker_x(width), x);
  });
  // Moving the first argument from 106 to 105, or the second from 120 to 121, turns the answer to
  // false, so both limits are exact.
  EXPECT_TRUE(kn::lumen::marker_text_fits(106, 120, 100, 126));
  EXPECT_FALSE(kn::lumen::marker_text_fits(105, 120, 100, 126));
  EXPECT_FALSE(kn::lumen::marker_text_fits(106, 121, 100, 126));
}

TEST(SampleRange, OkRefusesNoLabelsAnEmptyCountAndARangeOutsideTheRows) {
  // Samples -10..89.
  const kn::test::table<LONG, std::string, std::string, std::string> rows = {
      {__LINE__, 1, "0", "10", ""},
      {__LINE__, 1, "-10", "100", ""},
      {__LINE__, 0, "0", "10", "No labels have been selected"},
      {__LINE__, 0, "0", "0", "No labels have been selected"},
      {__LINE__, 2, "0", "0", "Requested number of samples to transfer is invalid"},
      {__LINE__, 2, "0", "-3", "Requested number of samples to transfer is invalid"},
      {__LINE__, 2, "-11", "5",
       "Requested samples to transfer is out of the acquired sample range"},
      {__LINE__, 2, "-10", "101",
       "Requested samples to transfer is out of the acquired sample range"},
      {__LINE__, 2, "89", "2", "Requested samples to transfer is out of the acquired sample range"},
  };
  for_each_row(rows, [](LONG selected, const std::string& start, const std::string& count,
                        const std::string& refusal) {
    // Checks run in this order: no selected labels is reported even when the count is also 0, then
    // a count of 0 or less, then a range outside -10..89. Start -10 with count 100 ends at exactly
    // 89 and passes, while start 89 with count 2 reaches 90. value_or("") turns acceptance into
    // "".
    const auto got = made(100, 10, 20).refusal(selected, start, count);
    EXPECT_EQ(got.value_or(""), refusal);
  });
}

TEST(SampleRange, EditTextsReadAsTheEditsAreRead) {
  const kn::test::table<std::string, LONG, std::optional<LONG>> rows = {
      {__LINE__, "", 0, 0},
      {__LINE__, "12", 12, 12},
      {__LINE__, "-7", -7, -7},
      {__LINE__, "12a", 12, std::nullopt},
      {__LINE__, "a12", 0, std::nullopt},
      {__LINE__, "-", 0, std::nullopt},
      {__LINE__, "99999999999", INT32_MAX, std::nullopt},
      {__LINE__, "-99999999999", INT32_MIN, std::nullopt},
  };
  for_each_row(rows, [](const std::string& text, LONG leading, std::optional<LONG> whole) {
    // leading_value reads the digits that open the text, 0 when there are none, held to the 32-bit
    // limits; whole_value gives a number only when the whole text is one that fits, though an
    // empty text counts as 0.
    EXPECT_EQ(kn::lumen::leading_value(text), leading);
    EXPECT_EQ(kn::lumen::whole_value(text), whole);
  });
  // module_name drops the parenthesised description after the name, and a name without one comes
  // back whole.
  EXPECT_EQ(kn::lumen::module_name("Analyzer<A>  (102 channel analyzer)"), "Analyzer<A>");
  EXPECT_EQ(kn::lumen::module_name("Timing"), "Timing");
}
}  // namespace
