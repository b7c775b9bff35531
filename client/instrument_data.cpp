/*
 * Reads a module's labels from the instrument and hands them to a column sink. Every label is
 * fetched over one range before the sink is opened, because open needs the row count of the
 * longest label. Widths, signedness and columns then follow label by label. Extra handles the sink
 * selects come last, just before close.
 */
#include "client/instrument_data.h"

#include <algorithm>
#include <cstdint>

#include "client/label_values.h"

namespace kn::client {

std::pair<variant, variant> requested_range(const module_acquisition& acquisition,
                                            const instrument_data_request& request) {
  // Times win over states when both are set; with neither, the acquisition's own state range is
  // used.
  if (request.times) return {variant(request.times->first), variant(request.times->second)};
  if (request.states) return {variant(request.states->first), variant(request.states->second)};
  const auto [s, e] = acquisition.state_range();
  return {variant(s), variant(e)};
}

void instrument_data(const com_ptr<IInstrument>& instrument, const instrument_data_request& request,
                     column_sink& sink, transfer_progress& progress) {
  const instrument_source source(instrument);
  const com_ptr<IModule> module = source.module(request.module);
  const module_acquisition acquisition =
      instrument_source::acquisition_of(module.get(), request.module);
  const auto [first, last] = requested_range(acquisition, request);
  const std::vector<std::string> asked = label_list(request.labels);
  // No labels asked means every label of the acquisition, in its order.
  const std::vector<std::string> labels = asked.empty() ? acquisition.label_names() : asked;

  std::vector<typed_column> columns;
  std::vector<label_info> infos;
  std::size_t rows = 0;
  // Progress counts fetched labels: the position rises by one for each.
  progress.set_total(static_cast<double>(labels.size()));
  for (const std::string& name : labels) {
    progress.set_text(name);
    columns.push_back(acquisition.data(name, first, last).take_column());
    infos.push_back(acquisition.label(name));
    // Text the instrument declares as such is shown as its characters, as its listing does.
    if (infos.back().value_type == KNValueTypeString && sink.wants_label_text())
      columns.back() = label_text(columns.back(), infos.back().byte_size);
    rows = std::max(rows, columns.back().size());
    progress.set_position(static_cast<double>(columns.size()));
  }

  sink.open(labels, rows);
  for (std::size_t k = 0; k < labels.size(); ++k) {
    sink.set_width(labels[k], infos[k].bit_size);
    // Every label not declared an unsigned integer is marked signed, text and other value types
    // included.
    if (infos[k].value_type != KNValueTypeUnsignedInteger) sink.set_signed(labels[k]);
    sink.put_data(labels[k], columns[k]);
  }
  // Handles the sink wants beyond the labels (a dump's time axis): acquisition labels, and the
  // state numbers when the range is in states.
  std::vector<std::string> names;
  for (const std::string& handle : sink.selected_data_handles()) {
    if (std::find(labels.begin(), labels.end(), handle) != labels.end()) continue;
    // The acquisition's label names are read once, and only when a handle is not already among the
    // labels sent.
    if (names.empty()) names = acquisition.label_names();
    if (std::find(names.begin(), names.end(), handle) != names.end()) {
      sink.put_data(handle, acquisition.data(handle, first, last).column());
    } else if (handle == "State Number" && first.vt == VT_I4) {
      std::vector<std::int32_t> states(rows);
      for (std::size_t r = 0; r < rows; ++r) states[r] = first.lVal + static_cast<std::int32_t>(r);
      sink.put_data(handle, typed_column(std::move(states)));
    }
  }
  sink.close();
}

}  // namespace kn::client
