// The Get Data dialog's range of samples without its widgets: the bound labels, the first row and
// count a source opens with, what an edit of the start or the count leaves on screen (the range
// controls or a warning), the scroll bar's steps and limits, where the trigger marker goes and
// what OK refuses. The dialog's window reads its edits, hands their texts here and shows the
// outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/automation/types.h"

namespace kn::lumen {
inline constexpr std::string_view kNoDestination =
    "There is no valid destination to transfer the data";
inline constexpr std::string_view kInvalidSampleNumber = "Please enter a valid sample number";
inline constexpr std::string_view kNoLabels = "No labels have been selected";
inline constexpr std::string_view kInvalidCount =
    "Requested number of samples to transfer is invalid";
inline constexpr std::string_view kOutOfRange =
    "Requested samples to transfer is out of the acquired sample range";

// The decimal value of the text's leading part, as the edits are read (0 when there is none),
// held to 32 bits.
LONG leading_value(std::string_view text);
// The whole text as a decimal number (an empty text is 0); nothing when it is not one or does not
// fit 32 bits.
std::optional<LONG> whole_value(std::string_view text);
// The module named by a source list entry of the instrument: the text before "  (", or all of
// it. A data set's entry is its name as it stands.
std::string module_name(std::string_view entry);

// What an edit of the start or the count leaves on screen.
struct range_outcome {
  enum kind_t {
    controls,    // the scroll bar, the bound labels and the marker, the bar set from the range
    warning,     // text replaces them
    bad_number,  // text is shown in a message box; the range stays as it was
    unchanged,   // a sign being typed: nothing to show
  };
  kind_t kind;
  std::string text;
  bool operator==(const range_outcome&) const = default;
};

// The scroll bar's requests.
enum class scroll_request {
  line_left,
  line_right,
  page_left,
  page_right,
  track,
  left_end,
  right_end,
  other
};

class sample_range {
 public:
  // A source whose samples are numbered first_sample .. last_sample (the rows S between them,
  // the trigger at the row of sample 0, which may lie outside them), opened with the source's
  // saved count, centred flag and start (relative to the trigger). The bound labels name the
  // first and the last sample, so that the edits, OK and the transfer agree on one range.
  void set_up(std::int64_t first_sample, std::int64_t last_sample, LONG count, LONG centred,
              LONG start);

  LONG rows() const noexcept { return rows_; }
  std::int64_t trigger_row() const noexcept { return trigger_; }
  LONG first_row() const noexcept { return first_row_; }
  LONG count() const noexcept { return count_; }
  LONG step() const noexcept { return step_; }
  LONG last_row() const noexcept { return rows_ - 1; }
  // The start edit's value: the first row as a sample number.
  LONG start_value() const noexcept;
  // The bound labels: the smallest and the largest sample number.
  const std::string& lower_text() const noexcept { return lower_; }
  const std::string& upper_text() const noexcept { return upper_; }
  // The scroll bar over the rows: a page of count rows, so that the thumb stops count rows
  // before the last; off while the count is 0.
  LONG bar_maximum() const noexcept;
  LONG bar_page() const noexcept;
  bool bar_enabled() const noexcept { return count_ != 0; }

  // The count edit changed to count_text while the start edit holds start_text.
  range_outcome count_changed(std::string_view count_text, std::string_view start_text);
  // The start edit changed to start_text while the count edit holds count_text.
  range_outcome start_changed(std::string_view start_text, std::string_view count_text);
  // Moves the first row as the scroll bar asked (track: to track_position), kept within 0 and
  // S - count; returns the new first row.
  LONG scroll(scroll_request request, LONG track_position);

  // How far right of its recorded left edge the marker text's centre goes, for a scroll bar
  // bar_width pixels wide: the trigger's share of the bar, kept 15 pixels from the left end and
  // 20 from the right.
  int marker_x(int bar_width) const noexcept;

  // OK's checks of the edits' texts: the message that stops the transfer, or nothing.
  std::optional<std::string_view> refusal(LONG selected_labels, std::string_view start_text,
                                          std::string_view count_text) const;

 private:
  std::string bounds_text() const { return lower_ + ".." + upper_; }
  // The start warning when start_text names no acquired sample.
  std::optional<range_outcome> start_out_of_range(std::string_view start_text) const;

  LONG rows_ = 0;
  std::int64_t trigger_ = 0;
  LONG first_row_ = 0;
  LONG count_ = 0;
  LONG step_ = 1;
  std::string lower_ = "0";
  std::string upper_ = "0";
};

// The marker text shows only when it keeps 5 pixels clear of both bound labels' texts (left and
// right: its own edges; lower_right, upper_left: where the labels' texts end and begin).
bool marker_text_fits(int left, int right, int lower_right, int upper_left) noexcept;
}  // namespace kn::lumen
