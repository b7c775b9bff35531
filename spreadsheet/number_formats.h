// Number formats: the ones every .xlsx reader knows by index without the file spelling them out,
// and how a cell shows a number under its format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kn::spreadsheet {

// The format code of a built-in number format id (14 is "mm-dd-yy"); nullopt for an id with no
// fixed code (the locale-dependent 5..8 and 23..36, and ids past 49).
std::optional<std::string_view> builtin_number_format(std::uint32_t id) noexcept;
// The id of a built-in format code; nullopt for every other code.
std::optional<std::uint32_t> builtin_number_format_id(std::string_view code) noexcept;

// A number as a spreadsheet's General format shows it in a column of the standard width: at most
// eleven characters. The plain decimal form when it fits ("100000", "0.0001"), else the decimal
// form rounded to fit when that keeps as many digits as the scientific form would
// ("-1234567891", "0.099999998"), else the scientific form rounded to fit ("1.23457E+14",
// "-2.56E-07").
std::string general_text(double number);

// Whether a format code shows a date or a time ("mm-dd-yy", "h:mm", "[h]:mm:ss"): its first
// section holds a date or time part outside quotes, escapes and brackets.
bool is_date_format(std::string_view code) noexcept;

// A number under a date or time format code, as the 1900 date system counts (1 is 1900-01-01,
// 60 the 29th of February 1900 that the system keeps, the fraction the time of day): "01-05-24",
// "6:00 PM", "36:00:00". Months and days of the week in English. Nullopt for a number no date
// stands for (below 0 or past 9999-12-31): it shows as a number.
std::optional<std::string> date_text(double serial, std::string_view code);

// A number as a cell with that format code shows it: the date for a date format, else the
// General form (the other codes show as General here).
std::string shown_number(double number, std::string_view code);

}  // namespace kn::spreadsheet
