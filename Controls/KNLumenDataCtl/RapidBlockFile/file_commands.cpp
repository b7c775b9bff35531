/*
 * Carries out the command line's file subcommands on top of rapid_block_file. file_info prints the
 * catalogue, and file_data runs three steps in order: plan_file_data resolves the options against
 * the catalogue into a file_request, run_file_data opens the file again and transfers that request
 * into a destination, and a private column_collector keeps the columns so they can be printed as a
 * table or CSV at the end. terminal_progress is the transfer_progress these commands use: a
 * one-line bar drawn with terminal escape sequences, with notices printed above it.
 */
#include "Controls/KNLumenDataCtl/RapidBlockFile/file_commands.h"

#include <algorithm>
#include <limits>

#include <unistd.h>

#include "platform/data/column_output.h"

namespace kn {
namespace {

// Keeps every column it is given, for printing once the transfer is over.
class column_collector : public raw_data_destination {
 public:
  // The handles are the labels of the file_request, so the transfer sends only the labels the plan
  // picked.
  explicit column_collector(std::vector<std::string> handles) : handles_(std::move(handles)) {}
  // The transfer asks for this list once per label record to decide whether to send that label.
  std::vector<std::string> selected_data_handles() override { return handles_; }
  // Columns arrive in file order, and names stays index-aligned with columns, so write_columns can
  // pair each header with its column.
  void put_data(const std::string& handle, const typed_column& data) override {
    names.push_back(handle);
    columns.push_back(data);
  }

  std::vector<std::string> names;
  std::vector<typed_column> columns;

 private:
  std::vector<std::string> handles_;
};

}  // namespace

// Each call opens its own reader. Every data set after the first is preceded by a blank line.
void file_info(const std::string& file, std::ostream& out) {
  rapid_block_file reader;
  reader.open(file);
  bool first = true;
  for (const data_set_entry& e : reader.catalogue()) {
    if (!first) out << '\n';
    first = false;
    out << "Data set: " << e.name << '\n';
    out << "Samples: " << e.sample_count << '\n';
    out << "Trigger row: " << e.trigger_row << '\n';
    out << "Labels:\n";
    for (const auto& name : e.label_names) out << "  " << name << '\n';
  }
}

// Opens the file only to read its catalogue; the transfer later reopens it in run_file_data.
file_request plan_file_data(const file_data_options& options) {
  rapid_block_file reader;
  reader.open(options.file);
  const auto& catalogue = reader.catalogue();
  const auto entry = std::find_if(catalogue.begin(), catalogue.end(), [&](const data_set_entry& e) {
    return e.name == options.dataset;
  });
  if (entry == catalogue.end()) {
    throw rapid_block_error("Unable to find the data set '" + options.dataset + "'");
  }
  file_request request;
  // Every requested label is checked before any is taken, so one unknown label fails the whole
  // request.
  for (const auto& label : options.labels) {
    if (std::find(entry->label_names.begin(), entry->label_names.end(), label) ==
        entry->label_names.end()) {
      throw rapid_block_error("No label '" + label + "' in the data set '" + options.dataset + "'");
    }
  }
  // The transfer sends labels in file order; every output keeps that order.
  for (const auto& label : entry->label_names) {
    // An empty label list selects every label in the data set. Otherwise the labels come out in
    // file order, not in the order they were given, and a label given twice appears only once.
    if (options.labels.empty() ||
        std::find(options.labels.begin(), options.labels.end(), label) != options.labels.end())
      request.labels.push_back(label);
  }
  // The first sample is -T; a T of the most negative int has no first sample that
  // a request can name, and the transfer refuses the clamped start.
  request.start = options.start.value_or(static_cast<std::int32_t>(std::max<std::int64_t>(
      -std::int64_t{entry->trigger_row}, std::numeric_limits<std::int32_t>::min())));
  // An explicit count is passed through unchecked; rapid_block_file::transfer rejects counts that
  // fall outside the acquired range.
  if (options.count) {
    request.count = *options.count;
  } else {
    // With a trigger row of 100 and 1000 samples, a start of -100 gives 1000 - (-100 + 100) = 1000
    // samples, and a start of 0 gives 900. A start past the last sample makes rest negative, and
    // the clamp turns that into 0.
    const std::int64_t rest =
        std::int64_t{entry->sample_count} - (std::int64_t{request.start} + entry->trigger_row);
    request.count =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(rest, 0, entry->sample_count));
  }
  return request;
}

void run_file_data(const file_data_options& options, const file_request& request,
                   raw_data_destination& destination, transfer_progress& progress) {
  rapid_block_file reader;
  reader.open(options.file);
  // The total is labels times samples, the same units that send_label adds to the position,
  // including for labels skipped because they have no values.
  progress.set_total(static_cast<double>(request.labels.size()) * request.count);
  reader.transfer(destination, options.dataset, request.start, request.count, &progress);
}

// The columns are held in memory until the transfer ends, then written in one go. If no column
// arrives, nothing is written, not even a header.
void file_data(const file_data_options& options, std::ostream& out, transfer_progress& progress) {
  const file_request request = plan_file_data(options);
  column_collector collector(request.labels);
  run_file_data(options, request, collector, progress);

  if (collector.columns.empty()) return;
  write_columns(collector.names, collector.columns,
                options.csv ? column_format::csv : column_format::table, out);
}

// The bar is drawn only when the stream is a terminal, so redirected output gets the notices and
// no bar.
terminal_progress::terminal_progress(std::FILE* stream)
    : terminal_progress(stream, ::isatty(::fileno(stream)) != 0) {}

terminal_progress::terminal_progress(std::FILE* stream, bool draw) : stream_(stream), draw_(draw) {}

terminal_progress::~terminal_progress() {
  clear();
}

void terminal_progress::set_text(const std::string& text) {
  text_ = text;
  draw();
}

void terminal_progress::set_position(double samples) {
  // Redraws only when the whole percentage changes. percent_ starts at -1, so the first position
  // always draws.
  const int percent = progress_percent(samples, total_);
  if (percent == percent_) return;
  percent_ = percent;
  draw();
}

// Erases the bar, prints the notice on its own line, and redraws the bar only if it was on screen,
// so the bar stays on the last line.
void terminal_progress::notice(const std::string& text) {
  const bool was_shown = shown_;
  clear();
  std::fprintf(stream_, "%s\n", text.c_str());
  if (was_shown) draw();
  std::fflush(stream_);
}

void terminal_progress::clear() {
  if (!shown_) return;
  // A carriage return followed by the erase-to-end-of-line sequence wipes the bar in place. shown_
  // stays false when drawing is off, so a stream that is not a terminal never receives these
  // bytes.
  std::fputs("\r\033[K", stream_);
  std::fflush(stream_);
  shown_ = false;
}

void terminal_progress::draw() {
  if (!draw_) return;
  constexpr int width = 30;
  const int percent = std::max(percent_, 0);
  // With the bar 30 characters wide, 50% fills 15 characters with '#' and 15 with '.'. A percent_
  // still at -1 is drawn as 0.
  const int filled = percent * width / 100;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(width - filled), '.');
  // Text longer than 40 characters is cut to 37 characters plus "...", so the bar and text stay
  // within a fixed width.
  std::string text = text_.size() > 40 ? text_.substr(0, 37) + "..." : text_;
  std::fprintf(stream_, "\r\033[K[%s] %3d%% %s", bar.c_str(), percent, text.c_str());
  std::fflush(stream_);
  shown_ = true;
}

}  // namespace kn
