// The one line a data transfer ends with on stderr: what was written where ("wrote 65,535 rows
// x 6 labels to a.xlsx").
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "client/column_sink.h"
#include "tools/knlumen/terminal_progress.h"

namespace kn::cli {

// A sink that hands everything on to `inner` and counts the labels that reached it (of those
// it was opened with: a dump's time axis is no label) and the rows of the longest. The progress
// bar is taken off the terminal before the output is written, so that a table does not start
// on the bar's line.
class counting_sink final : public client::column_sink {
 public:
  counting_sink(client::column_sink& inner, terminal_progress& progress)
      : inner_(inner), progress_(progress) {}
  void open(const std::vector<std::string>& labels, std::size_t rows) override;
  void set_width(const std::string& label, int bits) override { inner_.set_width(label, bits); }
  void set_signed(const std::string& label) override { inner_.set_signed(label); }
  bool wants_label_text() const override { return inner_.wants_label_text(); }
  std::vector<std::string> selected_data_handles() override {
    return inner_.selected_data_handles();
  }
  void put_data(const std::string& handle, const typed_column& data) override;
  void close() override {
    progress_.clear();
    inner_.close();
  }
  std::size_t row_limit() const override { return inner_.row_limit(); }
  std::string destination() const override { return inner_.destination(); }

  // "wrote 3 rows x 2 labels to stdout".
  std::string summary() const;

 private:
  client::column_sink& inner_;
  terminal_progress& progress_;
  std::map<std::string, std::size_t> unsent_;  // labels opened and not sent yet, by name
  std::size_t sent_ = 0;
  std::size_t rows_ = 0;
};

// Writes the sink's summary on stderr, once the output is out; nothing when stdout failed (that
// failure is the one line to report).
void report_summary(const counting_sink& sink);

using client::grouped;

}  // namespace kn::cli
