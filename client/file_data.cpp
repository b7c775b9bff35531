#include "client/file_data.h"

#include <algorithm>
#include <limits>

#include "client/label_values.h"

namespace kn::client {
namespace {

// What a file data request resolves to: the labels in file order (or as asked), the first
// sample and the count.
struct file_request {
  std::vector<std::string> labels;
  std::int32_t start = 0;
  std::int32_t count = 0;
  std::size_t entry = 0;  // the data set's index in the catalogue
};

// Throws rapid_block_error for an unknown data set or label.
file_request plan(rapid_block_file& reader, const file_data_options& options) {
  const auto& catalogue = reader.catalogue();
  const auto entry = std::find_if(catalogue.begin(), catalogue.end(), [&](const data_set_entry& e) {
    return e.name == options.dataset;
  });
  if (entry == catalogue.end()) {
    std::string names;
    for (const data_set_entry& e : catalogue) names += (names.empty() ? "'" : ", '") + e.name + "'";
    throw rapid_block_error(
        "Unable to find the data set '" + options.dataset + "'" +
        (names.empty() ? "; the file holds none" : "; the file holds " + names));
  }
  file_request request;
  request.entry = static_cast<std::size_t>(entry - catalogue.begin());
  const std::vector<std::string> asked = label_list(options.labels);
  for (const auto& label : asked) {
    if (std::find(entry->label_names.begin(), entry->label_names.end(), label) ==
        entry->label_names.end()) {
      throw rapid_block_error("No label '" + label + "' in the data set '" + options.dataset + "'");
    }
  }
  // The transfer sends labels in file order; every output keeps that order.
  for (const auto& label : entry->label_names) {
    if (asked.empty() || std::find(asked.begin(), asked.end(), label) != asked.end())
      request.labels.push_back(label);
  }
  // The first sample is -T; a T of the most negative int has no first sample that
  // a request can name, and the transfer refuses the clamped start.
  request.start = options.start.value_or(static_cast<std::int32_t>(std::max<std::int64_t>(
      -std::int64_t{entry->trigger_row}, std::numeric_limits<std::int32_t>::min())));
  if (options.count) {
    request.count = *options.count;
  } else {
    const std::int64_t rest =
        std::int64_t{entry->sample_count} - (std::int64_t{request.start} + entry->trigger_row);
    request.count =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(rest, 0, entry->sample_count));
  }
  return request;
}

}  // namespace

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

void file_data(const file_data_options& options, column_sink& sink, transfer_progress& progress) {
  rapid_block_file reader;
  reader.open(options.file);
  const file_request request = plan(reader, options);
  sink.open(request.labels, static_cast<std::size_t>(request.count));
  for (const auto& [label, bits] : reader.catalogue().at(request.entry).field_widths)
    sink.set_width(label, bits);
  progress.set_total(static_cast<double>(request.labels.size()) * request.count);
  reader.transfer(sink, options.dataset, request.start, request.count, &progress);
  sink.close();
}

}  // namespace kn::client
