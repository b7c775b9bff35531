/*
 * Maps the sample numbers a user types, which are relative to the trigger, onto rows of an
 * acquisition: row = sample + trigger_, where trigger_ = -first_sample. sample_range keeps the
 * first shown row, the shown count, the scroll step and the bounds as text. Its handlers return
 * either a warning or a request to update the controls. set_up must run first; count_changed,
 * start_changed and scroll then change first_row_ and count_, while refusal checks the texts
 * before use.
 */
#include "Controls/KNLumenDataCtl/SampleRange.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace kn::lumen {
namespace {
// One tenth of the count, at least 1: count 250 gives 25, and count 5 gives 1.
long long step_of(LONG count) {
  return std::max<LONG>(1, count / 10);
}
}  // namespace

// strtol reads only the leading number, so "12abc" gives 12 and "" or "abc" give 0. An overflow
// saturates at the int32 bound of its sign.
LONG leading_value(std::string_view text) {
  const std::string s(text);
  errno = 0;
  long v = std::strtol(s.c_str(), nullptr, 10);
  if (errno == ERANGE || v > LONG_MAX || v < LONG_MIN) v = v < 0 ? INT32_MIN : INT32_MAX;
  return static_cast<LONG>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

// The whole text must be one number that fits int32, so "12abc", "-" and "3000000000" give
// nullopt. Empty text counts as 0.
std::optional<LONG> whole_value(std::string_view text) {
  if (text.empty()) return 0;
  const std::string s(text);
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (end == s.c_str() || *end != '\0' || errno == ERANGE || v > INT32_MAX || v < INT32_MIN)
    return std::nullopt;
  return static_cast<LONG>(v);
}

// Keeps the text before the first two spaces followed by "(": "Mod  (x)" gives "Mod". Without
// them, the whole entry is kept.
std::string module_name(std::string_view entry) {
  return std::string(entry.substr(0, entry.find("  (")));
}

void sample_range::set_up(std::int64_t first_sample, std::int64_t last_sample, LONG count,
                          LONG centred, LONG start) {
  // For example, first -20 and last 179 give 200 rows, trigger 20 and bounds "-20".."179".
  rows_ = static_cast<LONG>(std::clamp<std::int64_t>(last_sample - first_sample + 1, 0, INT32_MAX));
  trigger_ = -first_sample;
  lower_ = std::to_string(first_sample);
  upper_ = std::to_string(first_sample + rows_ - 1);
  if (!centred) {
    // Not centred: the start is a sample number, so start -5 with trigger 20 gives row 15.
    first_row_ =
        static_cast<LONG>(std::clamp<std::int64_t>(trigger_ + start, INT32_MIN, INT32_MAX));
    count_ = count;
  } else if (rows_ < count) {
    count_ = rows_;
    first_row_ = 0;
  } else {
    count_ = count;
    // Centred on the trigger as far as the rows allow: a trigger near or past the last row
    // leaves the range on the last rows.
    const std::int64_t row = trigger_ - count_ / 2 - 1;
    const std::int64_t latest = std::max<std::int64_t>(0, rows_ - std::max<LONG>(count_, 1));
    first_row_ = row > -1 ? static_cast<LONG>(std::min(row, latest)) : 0;
  }
  step_ = static_cast<LONG>(step_of(count_));
}

LONG sample_range::start_value() const noexcept {
  // For example, row 15 with trigger 20 gives start -5.
  return static_cast<LONG>(std::clamp<std::int64_t>(first_row_ - trigger_, INT32_MIN, INT32_MAX));
}

std::optional<range_outcome> sample_range::start_out_of_range(std::string_view start_text) const {
  // The start is read with leading_value, so trailing text is ignored. With 200 rows and trigger
  // 20, start -20 maps to row 0 and is accepted, while start 180 maps to row 200 and is not.
  const std::int64_t row = std::int64_t{leading_value(start_text)} + trigger_;
  if (row >= 0 && row <= std::int64_t{rows_} - 1) return std::nullopt;
  return range_outcome{
      range_outcome::warning,
      "Warning! Requested starting sample is out of the acquired sample range " + bounds_text()};
}

LONG sample_range::bar_maximum() const noexcept {
  return std::max<LONG>(0, rows_ - count_);
}

LONG sample_range::bar_page() const noexcept {
  return std::max<LONG>(1, count_);
}

range_outcome sample_range::count_changed(std::string_view count_text,
                                          std::string_view start_text) {
  // The new count is kept even when a warning is returned. The step changes only on success.
  count_ = leading_value(count_text);
  // A start that names no acquired sample keeps its warning whatever the count.
  if (auto warning = start_out_of_range(start_text)) return *warning;
  if (count_ > rows_ ||
      static_cast<long long>(count_) > static_cast<long long>(rows_) - first_row_) {
    // For example, with bounds -20..179, start 160 and count 30, the warning names 160..189 and
    // reports 179 - 160 + 1 = 20 samples available.
    const LONG start = leading_value(start_text);
    const LONG upper = leading_value(upper_);
    return {range_outcome::warning,
            "Warning! Requested sample range " + std::to_string(start) + ".." +
                std::to_string(static_cast<long long>(start) + count_ - 1) + " " +
                "exceeds the acquired sample range " + bounds_text() + ". " +
                "Samples available after the requested starting sample is " +
                std::to_string(static_cast<long long>(upper) - start + 1)};
  }
  step_ = static_cast<LONG>(step_of(count_));
  return {range_outcome::controls, {}};
}

range_outcome sample_range::start_changed(std::string_view start_text,
                                          std::string_view count_text) {
  const std::optional<LONG> value = whole_value(start_text);
  if (!value) {
    // A lone minus sign while the user types a negative number is not an error.
    if (start_text == "-") return {range_outcome::unchanged, {}};
    return {range_outcome::bad_number, std::string(kInvalidSampleNumber)};
  }
  if (auto warning = start_out_of_range(start_text)) return *warning;
  const std::int64_t row = std::int64_t{*value} + trigger_;
  // The row is stored before the fit check. When the range would run past the last row,
  // count_changed gives the warning.
  first_row_ = static_cast<LONG>(row);
  if (row > static_cast<long long>(rows_) - count_) return count_changed(count_text, start_text);
  return {range_outcome::controls, {}};
}

LONG sample_range::scroll(scroll_request request, LONG track_position) {
  long long row = first_row_;
  switch (request) {
    case scroll_request::line_left:
      row -= step_;
      break;
    case scroll_request::line_right:
      row += step_;
      break;
    case scroll_request::page_left:
      row -= count_;
      break;
    case scroll_request::page_right:
      row += count_;
      break;
    case scroll_request::track:
      row = track_position;
      break;
    case scroll_request::left_end:
      row = 0;
      break;
    case scroll_request::right_end:
      row = last_row();
      break;
    case scroll_request::other:
      break;
  }
  // The row is held to [0, rows_ - count_], and max wins when count_ exceeds rows_. For example,
  // step 25 from row 10 on line_left gives -15, which becomes 0.
  row = std::max<long long>(0, std::min<long long>(row, static_cast<long long>(rows_) - count_));
  first_row_ = static_cast<LONG>(row);
  return first_row_;
}

int sample_range::marker_x(int bar_width) const noexcept {
  // The trigger's share of the rows scaled to the bar: trigger 20 of 200 rows on a 400-pixel bar
  // gives 40. The result is then held at least 15 pixels from the left and 20 from the right.
  double x = rows_ > 0 ? static_cast<double>(trigger_) / rows_ * bar_width : 0;
  x = std::min<double>(std::max(x, 15.0), bar_width - 20.0);
  return static_cast<int>(x);
}

std::optional<std::string_view> sample_range::refusal(LONG selected_labels,
                                                      std::string_view start_text,
                                                      std::string_view count_text) const {
  const LONG start = leading_value(start_text);
  const LONG count = leading_value(count_text);
  // The checks run in this order: no labels, then a count of zero or less, then the range.
  if (selected_labels == 0) return kNoLabels;
  const long long lower = leading_value(lower_);
  const long long upper = leading_value(upper_);
  const long long last = static_cast<long long>(start) + count - 1;
  if (count <= 0) return kInvalidCount;
  // Both ends must lie within the bounds text: with bounds -20..179, start 170 and count 20 end at
  // 189, so the range is refused.
  if (!(lower <= start && start <= upper && lower <= last && last <= upper)) return kOutOfRange;
  return std::nullopt;
}

bool marker_text_fits(int left, int right, int lower_right, int upper_left) noexcept {
  // Needs more than 5 pixels of gap between this text and each neighbouring text.
  return left > lower_right + 5 && right < upper_left - 5;
}
}  // namespace kn::lumen
