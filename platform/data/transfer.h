// What every transfer shares, whatever its source (a Rapid Block file, the instrument) and its
// sink (a transfer view, a table, a workbook, a dump): the destination that takes one label's data
// at a time, the data of one label, and the progress display with its cancel request.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/data/typed_column.h"

namespace kn {

// The extra handle a destination may select beside the labels: the source's description, sent
// first and counted like a label by the progress, but moving it not.
inline constexpr std::string_view data_info_handle = "<Data Info>";

// One label's values on their way to a destination: a typed column (the file reader's, borrowed
// or owned) or the automation array an object handed over (held in its VARIANT, untouched). A
// sink that wants a column asks for one and the array is converted once, then; a sink that wants
// the array gets it as it came.
class label_data {
 public:
  // Borrows the column: it must outlive this value.
  label_data(const typed_column& column) : data_(&column) {}  // NOLINT: implicit on purpose
  explicit label_data(typed_column&& column) : data_(std::move(column)) {}
  // Takes over what the VARIANT holds (VT_ARRAY | type, or anything an object returned).
  explicit label_data(variant&& value) : data_(std::move(value)) {}
  label_data(const label_data&) = delete;
  label_data& operator=(const label_data&) = delete;

  // The values as a column. Throws hresult_error for an array no column can hold.
  const typed_column& column() const;
  // The values as a column of their own: moved out when this value owns them (it is then empty),
  // else converted or copied.
  typed_column take_column();
  // The values as the automation hands them on: the VARIANT as it came, or a new array of the
  // column (VT_ARRAY | its element type). The VARIANT stays this value's. Throws hresult_error.
  const VARIANT& automation() const;
  // Takes the VARIANT (converted from the column when it was one); this value is then empty.
  variant take_automation();
  // The number of values.
  std::size_t size() const;

 private:
  std::variant<const typed_column*, typed_column, variant> data_;
  mutable std::optional<typed_column> column_;  // converted from the array
  mutable std::optional<variant> array_;        // converted from the column
};

// What a source needs of a transfer's destination. Exceptions thrown here pass through the
// source unchanged.
class raw_data_destination {
 public:
  virtual ~raw_data_destination() = default;
  // The handles the user chose, in the destination's order.
  virtual std::vector<std::string> selected_data_handles() = 0;
  // One label's values. The data stays the caller's; more data may follow for the handle (the
  // automation adapter passes moreData = TRUE).
  virtual void put_data(const std::string& handle, const label_data& data) = 0;
};

// What a source needs of a progress display.
class transfer_progress {
 public:
  virtual ~transfer_progress() = default;
  virtual void set_text(const std::string& text) = 0;
  // The number of samples the whole transfer will send.
  virtual void set_total(double samples) = 0;
  // Samples sent so far; the display shows them as a share of the total.
  virtual void set_position(double samples) = 0;
  virtual bool cancel_requested() = 0;
  // Something the user should know that does not stop the transfer.
  virtual void notice(const std::string& text) = 0;
};

// The percentage a display shows: (samples / total) x 100, truncated, within 0..100.
int progress_percent(double samples, double total);

// The label send step: announces the label on the progress display, moves it to half of the
// label's `samples`, takes the label's data from `fetch`, hands it to the destination, then
// advances progress_done by `samples`. progress may be null.
template <class Fetch>
void send_label(raw_data_destination& destination, transfer_progress* progress,
                const std::string& label_name, double samples, double& progress_done,
                Fetch&& fetch) {
  if (progress) progress->set_text("Transferring label '" + label_name + "'");
  const double before = progress_done;
  progress_done = before + samples;
  if (progress) progress->set_position(before + std::floor(samples / 2));
  {
    const label_data data = fetch();
    destination.put_data(label_name, data);
  }
  if (progress) progress->set_position(progress_done);
}

}  // namespace kn
