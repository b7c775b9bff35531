/*
 * Gives the text a number shows under a number format code. It knows the built-in format codes by
 * id. general_text fits a number into 11 characters, choosing between a decimal and a scientific
 * form. date_tokens cuts a code's first section into date and time pieces. is_date_format decides
 * from those pieces whether the code shows a date. date_text turns a 1900-system serial into the
 * text the pieces call for. shown_number tries the date path first and falls back to general_text.
 */
#include "spreadsheet/number_formats.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace kn::spreadsheet {
namespace {

// Ids 5 to 8 and 23 to 36 have no entry, so both lookups treat them as unknown. Each code appears
// once, which keeps the reverse lookup single-valued.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 32> builtins{{
    {0, "General"},
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/?\?"},
    {14, "mm-dd-yy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yy h:mm"},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {41, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
    {42, "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
    {43, "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"},
    {44, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mmss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
}};

}  // namespace

// Linear search over the 32 entries. An id not in the table gives nullopt.
std::optional<std::string_view> builtin_number_format(std::uint32_t id) noexcept {
  for (const auto& [number, code] : builtins)
    if (number == id) return code;
  return std::nullopt;
}

// Matches the code exactly and with letter case, so "general" is not found.
std::optional<std::uint32_t> builtin_number_format_id(std::string_view code) noexcept {
  for (const auto& [number, code_of] : builtins)
    if (code_of == code) return number;
  return std::nullopt;
}

namespace {

// The widest text General shows. Both the decimal and the scientific forms must fit it.
constexpr std::size_t kGeneralWidth = 11;

// The significant digits a decimal or scientific text shows: those of its mantissa from the first
// digit that is not 0.
std::size_t shown_digits(std::string_view text) {
  // Only digits before the exponent count, and leading zeros are skipped. "0.0012" has 2 and
  // "1.5E+10" has 2.
  text = text.substr(0, text.find('E'));
  std::size_t count = 0;
  for (char c : text)
    if (std::isdigit(static_cast<unsigned char>(c)) && (count > 0 || c != '0')) ++count;
  return count;
}

// "1.2500" -> "1.25", "3.000" -> "3".
void drop_trailing_fraction_zeros(std::string& text) {
  // Text without a point is left alone, so "100" keeps its zeros. "0.000" becomes "0".
  if (text.find('.') == std::string::npos) return;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
}

}  // namespace

// Zero returns early, and infinities and NaN show "#NUM!". Otherwise the shortest fixed form is
// used when it fits the width, and both rounded forms are tried when it does not.
std::string general_text(double number) {
  if (number == 0) return "0";
  if (!std::isfinite(number)) return "#NUM!";
  char buffer[400];  // the fixed form of the largest double has 309 digits
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  const std::string plain = ec == std::errc{} ? std::string(buffer, end) : std::string();
  if (!plain.empty() && plain.size() <= kGeneralWidth) return plain;

  std::string decimal;
  const std::size_t integer_chars = std::min(plain.find('.'), plain.size());
  if (!plain.empty() && integer_chars <= kGeneralWidth) {
    // The integer part and the point take their room, and the rest goes to decimals. Example: 1/3
    // has integer_chars 1, so 11 - 1 - 1 = 9 decimals give "0.333333333".
    const int decimals = std::max(0, static_cast<int>(kGeneralWidth - integer_chars) - 1);
    // 99999999999.7 gets 0 decimals and rounds to "100000000000", which is 12 characters and is
    // dropped. 1e-20 gets "0.000000000", which trims to "0" with no shown digit and is dropped
    // too.
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, number);
    decimal = buffer;
    drop_trailing_fraction_zeros(decimal);
    // Rounded up past the width, or to nothing at all.
    if (decimal.size() > kGeneralWidth || shown_digits(decimal) == 0) decimal.clear();
  }
  std::string scientific;
  // Tries from 15 significant digits down until the form fits. Example: 123456789012 fails at
  // "1.23456789012E+11" and lower digit counts, and first fits with 6 digits as "1.23457E+11".
  for (int digits = 15; digits > 0 && scientific.empty(); --digits) {
    std::snprintf(buffer, sizeof buffer, "%.*E", digits - 1, number);
    std::string text = buffer;
    const std::size_t e = text.find('E');
    std::string mantissa = text.substr(0, e);
    drop_trailing_fraction_zeros(mantissa);
    text = mantissa + text.substr(e);
    if (text.size() <= kGeneralWidth) scientific = std::move(text);
  }
  // The decimal form wins ties. For 1/3 it shows 9 digits against the 6 of "3.33333E-01".
  if (!decimal.empty() && shown_digits(decimal) >= shown_digits(scientific)) return decimal;
  return scientific;
}

namespace {

// One piece of a date or time format code.
struct date_token {
  enum kind_type {
    literal,
    year,
    month,
    minute,
    day,
    hour,
    second,
    elapsed_hours,
    elapsed_minutes,
    elapsed_seconds,
    am_pm,
    a_p,
    fraction
  };
  kind_type kind = literal;
  std::size_t width = 0;  // letters in the code (digits for a fraction)
  std::string text;       // a literal's text; "AM/PM" or "am/pm" as the code spells it
};

// Every kind except a literal counts, fraction included. The minute pass below uses this to skip
// over separators.
bool is_time_or_date(date_token::kind_type kind) {
  return kind != date_token::literal;
}

// The code's first section (for positive numbers), up to a ';' outside quotes and escapes.
std::string_view first_section(std::string_view code) {
  // Quotes toggle, and a backslash outside quotes skips the next character, so "\;" or a quoted
  // ';' does not end the section.
  bool quoted = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (code[i] == '"')
      quoted = !quoted;
    else if (!quoted && code[i] == '\\')
      ++i;
    else if (!quoted && code[i] == ';')
      return code.substr(0, i);
  }
  return code;
}

// Lowers only text, so prefix must already be lowercase.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

std::vector<date_token> date_tokens(std::string_view code) {
  code = first_section(code);
  std::vector<date_token> tokens;
  // Adjacent literal pieces join into one token, so "-" and a quoted " at " become one literal.
  auto add_literal = [&](std::string_view text) {
    if (!tokens.empty() && tokens.back().kind == date_token::literal)
      tokens.back().text += text;
    else
      tokens.push_back({date_token::literal, 0, std::string(text)});
  };
  for (std::size_t i = 0; i < code.size();) {
    const char c = code[i];
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '"') {
      // An unclosed quote takes the rest of the code as text.
      const std::size_t close = code.find('"', i + 1);
      add_literal(
          code.substr(i + 1, (close == std::string_view::npos ? code.size() : close) - i - 1));
      i = close == std::string_view::npos ? code.size() : close + 1;
    } else if (c == '\\' || c == '_' || c == '*') {
      // An escaped character, a space as wide as a character, a fill character.
      if (i + 1 < code.size())
        add_literal(c == '\\' ? code.substr(i + 1, 1) : (c == '_' ? " " : ""));
      // Skips the marker and its character. A marker at the very end is dropped, and i may pass
      // the end, which stops the loop.
      i += 2;
    } else if (c == '[') {
      const std::size_t close = std::min(code.find(']', i), code.size());
      const std::string_view inside = code.substr(i + 1, close - i - 1);
      const char first =
          inside.empty() ? '\0'
                         : static_cast<char>(std::tolower(static_cast<unsigned char>(inside[0])));
      // True only when inside is one letter repeated in either case. "[hh]" gives elapsed hours of
      // width 2, while "[Red]" or "[$-409]" add no token.
      const bool same = !inside.empty() && inside.find_first_not_of(std::string{
                                               first, static_cast<char>(std::toupper(first))}) ==
                                               std::string_view::npos;
      // [h], [mm], [ss]: time that runs on past a day; colours, conditions, locales show nothing.
      if (same && (first == 'h' || first == 'm' || first == 's'))
        tokens.push_back({first == 'h'   ? date_token::elapsed_hours
                          : first == 'm' ? date_token::elapsed_minutes
                                         : date_token::elapsed_seconds,
                          inside.size(),
                          {}});
      // Without a ']', close is the code's length and the loop ends.
      i = close + 1;
    } else if (starts_with_nocase(code.substr(i), "am/pm")) {
      // Checked before the letter groups, so the 'm' of "AM/PM" is not read as a month.
      tokens.push_back({date_token::am_pm, 5, std::string(code.substr(i, 5))});
      i += 5;
    } else if (starts_with_nocase(code.substr(i), "a/p")) {
      tokens.push_back({date_token::a_p, 3, std::string(code.substr(i, 3))});
      i += 3;
    } else if (lower == 'y' || lower == 'm' || lower == 'd' || lower == 'h' || lower == 's') {
      // Counts a run of the same letter in either case. "yyyy" becomes one year token of width 4.
      std::size_t n = 1;
      while (i + n < code.size() && std::tolower(static_cast<unsigned char>(code[i + n])) == lower)
        ++n;
      const date_token::kind_type kind = lower == 'y'   ? date_token::year
                                         : lower == 'm' ? date_token::month
                                         : lower == 'd' ? date_token::day
                                         : lower == 'h' ? date_token::hour
                                                        : date_token::second;
      tokens.push_back({kind, n, {}});
      i += n;
    } else if (c == '.' && i + 1 < code.size() && code[i + 1] == '0' && !tokens.empty() &&
               (tokens.back().kind == date_token::second ||
                tokens.back().kind == date_token::elapsed_seconds)) {
      // The run of zeros after the point sets the digits, capped at 3. The branch needs a second
      // token just before it and at least one '0', so n is at least 1.
      std::size_t n = 0;
      while (i + 1 + n < code.size() && code[i + 1 + n] == '0') ++n;
      tokens.push_back({date_token::fraction, std::min<std::size_t>(n, 3), {}});
      i += 1 + n;
    } else {
      add_literal(code.substr(i, 1));
      ++i;
    }
  }
  // "m" and "mm" are minutes right after an hour or right before a second, else months.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != date_token::month || tokens[i].width > 2) continue;
    // Looks past literal tokens on both sides. In "h:mm" and "mm:ss" the mm becomes a minute,
    // while in "mm-dd-yy" it stays a month, and "mmm" always stays a month.
    std::size_t before = i, after = i + 1;
    while (before > 0 && !is_time_or_date(tokens[before - 1].kind)) --before;
    while (after < tokens.size() && !is_time_or_date(tokens[after].kind)) ++after;
    const bool after_hour = before > 0 && (tokens[before - 1].kind == date_token::hour ||
                                           tokens[before - 1].kind == date_token::elapsed_hours);
    const bool before_second =
        after < tokens.size() && (tokens[after].kind == date_token::second ||
                                  tokens[after].kind == date_token::elapsed_seconds);
    if (after_hour || before_second) tokens[i].kind = date_token::minute;
  }
  return tokens;
}

struct civil_date {
  long long year;
  int month;
  int day;
};

// The date of a day counted from 1970-01-01 (proleptic Gregorian).
civil_date civil_from_days(long long z) {
  // Moves day 0 to the March 1st that starts year 0, so a leap day ends each counted year.
  z += 719468;
  // Floor division for negative z, which gives 400-year blocks of 146097 days.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  // doe is the day within the block and yoe the year within it. doy counts days from March 1st,
  // and mp counts months from March, where 0 is March and 11 is February.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year that began the calendar year before, hence
  // the +1.
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The date of a day of the 1900 date system: 0 is the 0th of January 1900, 60 the 29th of
// February 1900, which the system counts though the calendar has none.
civil_date date_of_serial(long long days) {
  // Serials 0 to 31 are January days 0 to 31 and 32 to 59 are February 1 to 28, so serial 0 shows
  // as January 0.
  if (days < 60) return {1900, days < 32 ? 1 : 2, static_cast<int>(days < 32 ? days : days - 31)};
  if (days == 60) return {1900, 2, 29};
  // Subtracting 25569 also absorbs the counted February 29th, so serial 61 lands on March 1st of
  // 1900.
  return civil_from_days(days - 25569);  // serial 25569 is 1970-01-01
}

constexpr std::array<const char*, 12> kMonths{"January",   "February", "March",    "April",
                                              "May",       "June",     "July",     "August",
                                              "September", "October",  "November", "December"};
constexpr std::array<const char*, 7> kDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};

// Pads with leading zeros to width. Longer numbers are never cut.
std::string padded(long long value, std::size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

}  // namespace

bool is_date_format(std::string_view code) noexcept {
  try {
    // A code that is exactly "General" in any case returns false without tokenizing.
    if (starts_with_nocase(code, "general") && code.size() == 7) return false;
    for (const date_token& token : date_tokens(code))
      if (token.kind != date_token::literal && token.kind != date_token::fraction) return true;
  } catch (...) {  // out of memory: no date, the number shows
  }
  return false;
}

std::optional<std::string> date_text(double serial, std::string_view code) {
  constexpr double kLastDay = 2958465;  // 9999-12-31
  // The negated test also rejects NaN. Serials from the day after the last one on are refused.
  if (!(serial >= 0) || serial >= kLastDay + 1) return std::nullopt;
  const std::vector<date_token> tokens = date_tokens(code);
  std::size_t fraction_digits = 0;
  bool twelve_hours = false;
  for (const date_token& token : tokens) {
    if (token.kind == date_token::fraction)
      fraction_digits = std::max(fraction_digits, token.width);
    if (token.kind == date_token::am_pm || token.kind == date_token::a_p) twelve_hours = true;
  }
  // The shown fraction digits set the rounding unit. "ss.00" gives scale 100.
  long long scale = 1;
  for (std::size_t i = 0; i < fraction_digits; ++i) scale *= 10;
  // The time rounds to the shown unit, which can carry into the next day.
  const long long units = std::llround(serial * 86400.0 * static_cast<double>(scale));
  const long long per_day = 86400 * scale;
  // Example: serial 1.999999 with no fraction rounds to 172800 units, so days 2 and in_day 0,
  // midnight of the next day. A serial just below the limit can round past it, which gives nullopt
  // below.
  const long long days = units / per_day;
  if (days > static_cast<long long>(kLastDay)) return std::nullopt;
  const long long in_day = units % per_day;
  const long long seconds = in_day / scale;
  const int hour = static_cast<int>(seconds / 3600);
  const int minute = static_cast<int>(seconds / 60 % 60);
  const int second = static_cast<int>(seconds % 60);
  const civil_date date = date_of_serial(days);
  // Serial 1 gives (1 + 6) % 7 = 0, which is kDays[0], Sunday.
  const int weekday = static_cast<int>((days + 6) % 7);

  std::string out;
  for (const date_token& token : tokens) {
    switch (token.kind) {
      case date_token::literal:
        out += token.text;
        break;
      case date_token::year:
        // Two letters or fewer show year % 100 in two digits, so serial 25569 with "yy" gives
        // "70". Three or more letters show four digits.
        out += token.width <= 2 ? padded(date.year % 100, 2) : padded(date.year, 4);
        break;
      case date_token::month:
        // One or two letters give the number, three the short name and four the full name. Five or
        // more give the first letter, as "mmmmm" shows "J" for January.
        if (token.width <= 2)
          out += padded(date.month, token.width);
        else if (token.width == 3)
          out += std::string_view(kMonths[date.month - 1]).substr(0, 3);
        else if (token.width == 4)
          out += kMonths[date.month - 1];
        else
          out += kMonths[date.month - 1][0];
        break;
      case date_token::minute:
        out += padded(minute, std::min<std::size_t>(token.width, 2));
        break;
      case date_token::day:
        // "ddd" and longer show the weekday, not the day of the month.
        if (token.width <= 2)
          out += padded(date.day, token.width);
        else if (token.width == 3)
          out += std::string_view(kDays[weekday]).substr(0, 3);
        else
          out += kDays[weekday];
        break;
      case date_token::hour: {
        // With AM/PM or A/P anywhere in the code, hours 0 and 12 show as 12 and 13 shows as 1.
        const int shown = twelve_hours ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
        out += padded(shown, std::min<std::size_t>(token.width, 2));
        break;
      }
      case date_token::second:
        out += padded(second, std::min<std::size_t>(token.width, 2));
        break;
      case date_token::elapsed_hours:
        // Counts from units, which takes in whole days too. Serial 1.5 with "[h]:mm" gives 36
        // hours and "36:00".
        out += padded(units / scale / 3600, token.width);
        break;
      case date_token::elapsed_minutes:
        out += padded(units / scale / 60, token.width);
        break;
      case date_token::elapsed_seconds:
        out += padded(units / scale, token.width);
        break;
      case date_token::fraction:
        out += '.';
        // Example: 1.234 seconds with "ss.00" rounds to 123 units of 1/100, and in_day % 100 = 23
        // gives "01.23".
        out += padded(in_day % scale, fraction_digits).substr(0, token.width);
        break;
      case date_token::am_pm: {
        // Letter case follows the code's first letter, so "Am/pm" shows "AM" or "PM".
        const bool upper = std::isupper(static_cast<unsigned char>(token.text[0])) != 0;
        out += hour < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
        break;
      }
      case date_token::a_p: {
        const bool upper = std::isupper(static_cast<unsigned char>(token.text[0])) != 0;
        out += hour < 12 ? (upper ? "A" : "a") : (upper ? "P" : "p");
        break;
      }
    }
  }
  return out;
}

std::string shown_number(double number, std::string_view code) {
  // Only a date code with a serial in range reaches date_text's text. Every other case shows
  // General.
  if (is_date_format(code))
    if (auto text = date_text(number, code)) return *std::move(text);
  return general_text(number);
}

}  // namespace kn::spreadsheet
