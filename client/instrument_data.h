// The body of `knlumen data HOST MODULE ...` (and of Python's acquire): a module's labels from a
// connected instrument into a column sink, through the instrument source.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Controls/KNLumenDataCtl/InstrumentSource/instrument_source.h"
#include "client/column_sink.h"
#include "instrument/KNInstrumentSvr.h"
#include "platform/automation/variant.h"
#include "platform/com/com_ptr.h"

namespace kn::client {

struct instrument_data_request {
  std::string module;               // module name or slot letter
  std::vector<std::string> labels;  // empty: every label of the acquisition
  // At most one of the two; neither: the whole acquisition in states.
  std::optional<std::pair<LONG, LONG>> states;
  std::optional<std::pair<double, double>> times;  // seconds
};

// The first and last of the range a request asks for, as GetTypedLabelData takes them: the times
// in seconds (VT_R8), else the states (VT_I4), else the acquisition's whole state range.
std::pair<variant, variant> requested_range(const module_acquisition& acquisition,
                                            const instrument_data_request& request);

// Fetches each label (text labels as their characters when the sink wants text), then opens the
// sink with the labels and the rows of the longest, tells it each label's width and signedness,
// and sends the columns; handles the sink selects beyond the labels (a dump's time axis) follow:
// other acquisition labels, and "State Number" for a range in states. Progress counts labels.
// Throws hresult_error with the object model's error (E_INVALIDARG "Module '<name>' acquires no
// data (only analyzers and scopes)" for a module of another kind).
void instrument_data(const com_ptr<IInstrument>& instrument, const instrument_data_request& request,
                     column_sink& sink, transfer_progress& progress);

}  // namespace kn::client
