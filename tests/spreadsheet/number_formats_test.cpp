// How a cell shows a number: the General rule of a standard-width column and the date and time
// formats, by the 1900 date system.
#include "spreadsheet/number_formats.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/case_table.h"

namespace kn::spreadsheet {
namespace {

// general_text uses at most 11 characters and plain decimal wherever that fits. Otherwise it
// switches to a shorter mantissa or to scientific form. 99999999999.7 rounds to a 12-digit
// 100000000000, so it becomes 1E+11. 0.09999999776482582 is cut to nine significant digits to stay
// within 11 characters, and -0.0 shows as "0".
TEST(GeneralText, ShowsElevenCharactersAtMostPlainWhereItFits) {
  kn::test::for_each_row(
      kn::test::table<double, std::string>{
          {__LINE__, 0, "0"},
          {__LINE__, -0.0, "0"},
          {__LINE__, 100000, "100000"},  // not 1E+05
          {__LINE__, 65535, "65535"},
          {__LINE__, 1500000, "1500000"},
          {__LINE__, 12345678901.0, "12345678901"},
          {__LINE__, 99999999999.7, "1E+11"},  // rounding up leaves no room
          {__LINE__, 1e11, "1E+11"},
          {__LINE__, 0.5, "0.5"},
          {__LINE__, 0.0001, "0.0001"},
          {__LINE__, 0.09999999776482582, "0.099999998"},
          {__LINE__, -2.56e-07, "-2.56E-07"},
          {__LINE__, 1e-10, "1E-10"},
          {__LINE__, -1234567890.7, "-1234567891"},
          {__LINE__, 123456789012345.0, "1.23457E+14"},
          {__LINE__, -0.000123456789, "-0.00012346"},
          {__LINE__, 1e300, "1E+300"},
          {__LINE__, -1.7976931348623157e308, "-1.798E+308"},
      },
      [](double number, const std::string& shown) {
        EXPECT_EQ(general_text(number), shown);
        // The length limit is checked on every row, including the negative extremes, where the
        // sign takes one of the 11 places.
        EXPECT_LE(general_text(number).size(), 11u);
      });
}

TEST(DateFormats, TellDatesFromNumbers) {
  // A code counts as a date when it has date or time letters outside quotes and backslash escapes.
  // The letters count in any case, and a locale prefix such as [$-409] or an elapsed-hours bracket
  // such as [h] does not hide them. Only quoted or escaped letters, as in "0 \"days\"", leave a
  // number format.
  kn::test::for_each_row(
      kn::test::table<std::string, bool>{
          {__LINE__, "General", false},
          {__LINE__, "0.00", false},
          {__LINE__, "0.00E+00", false},
          {__LINE__, "#,##0 ;[Red](#,##0)", false},
          {__LINE__, "_(\"$\"* #,##0.00_)", false},
          {__LINE__, "0 \"days\"", false},  // quoted letters are text
          {__LINE__, "0\\d", false},
          {__LINE__, "mm-dd-yy", true},
          {__LINE__, "h:mm AM/PM", true},
          {__LINE__, "[h]:mm:ss", true},
          {__LINE__, "[$-409]d-mmm-yyyy;@", true},
          {__LINE__, "YYYY-MM-DD", true},
      },
      [](const std::string& code, bool date) { EXPECT_EQ(is_date_format(code), date); });
}

TEST(DateFormats, ShowTheDateAndTimeOfASerialNumber) {
  // The whole part of a serial counts days and the fraction is the time of day, so .75 is 18:00.
  // Serial 60 shows 1900-02-29, which the system keeps, so 61 is 1 March, and 0 shows day 00.
  // Bracketed [h] and [mm] count elapsed time beyond one day: 1.5 days is 36 hours or 2160
  // minutes. Rounding to the second can carry into the next day, as with 0.99999999.
  kn::test::for_each_row(
      kn::test::table<double, std::string, std::optional<std::string>>{
          {__LINE__, 45296, "mm-dd-yy", "01-05-24"},
          {__LINE__, 45296, "d-mmm-yy", "5-Jan-24"},
          {__LINE__, 45296, "dddd, mmmm d, yyyy", "Friday, January 5, 2024"},
          {__LINE__, 45296, "ddd mmmmm", "Fri J"},
          {__LINE__, 45296.75, "m/d/yy h:mm", "1/5/24 18:00"},
          {__LINE__, 45296.75, "h:mm AM/PM", "6:00 PM"},
          {__LINE__, 45296.0, "hh:mm am/pm", "12:00 am"},
          {__LINE__, 45296.5, "h A/P", "12 P"},
          {__LINE__, 0.5 / 86400 + 0.25, "h:mm:ss", "6:00:01"},  // rounds to the second
          {__LINE__, 1.25 / 86400, "mm:ss.00", "00:01.25"},
          {__LINE__, 1.5, "[h]:mm:ss", "36:00:00"},
          {__LINE__, 1.5, "[mm]", "2160"},
          {__LINE__, 0.99999999, "yyyy-mm-dd hh:mm", "1900-01-01 00:00"},  // carries a day
          {__LINE__, 1, "yyyy-mm-dd ddd", "1900-01-01 Sun"},
          {__LINE__, 59, "yyyy-mm-dd", "1900-02-28"},
          {__LINE__, 60, "yyyy-mm-dd ddd", "1900-02-29 Wed"},  // the day the system keeps
          {__LINE__, 61, "yyyy-mm-dd", "1900-03-01"},
          {__LINE__, 0, "mm-dd-yy", "01-00-00"},
          {__LINE__, 2958465, "yyyy-mm-dd", "9999-12-31"},
          {__LINE__, 45296, "[$-409]d\\-mmm \"at\" yyyy;@", "5-Jan at 2024"},
          {__LINE__, 45296, "[Red]yyyy;[Blue]0", "2024"},
          {__LINE__, 2958466, "yyyy-mm-dd", std::nullopt},
          {__LINE__, -1, "yyyy-mm-dd", std::nullopt},
      },
      [](double serial, const std::string& code, const std::optional<std::string>& shown) {
        // Serials past 9999-12-31 (2958465) and negative serials give nullopt instead of a date.
        EXPECT_EQ(date_text(serial, code), shown);
      });
  // A number no date stands for, or a code that is no date, shows in General.
  EXPECT_EQ(shown_number(-1, "yyyy-mm-dd"), "-1");
  // shown_number falls back to the General text when date_text has no date or the code is not a
  // date format.
  EXPECT_EQ(shown_number(100000, "0.00"), "100000");
  EXPECT_EQ(shown_number(45296, "yyyy-mm-dd"), "2024-01-05");
}

}  // namespace
}  // namespace kn::spreadsheet
