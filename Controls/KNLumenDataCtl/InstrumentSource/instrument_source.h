// The instrument as a transfer's source, beside the Rapid Block reader: what it offers (the
// measurement modules, which of them carry data, a module's label names, value types and widths,
// its state and time ranges) and the transfer of a module's selected labels into a destination.
// It reaches the object model only through the type library's interfaces of the IInstrument it
// is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instrument/KNInstrumentSvr.h"
#include "platform/com/com_ptr.h"
#include "platform/data/transfer.h"

namespace kn {

// One module the Get Data dialog lists: an active analyzer or scope module.
struct measurement_module {
  com_ptr<IModule> module;
  std::string name;
  std::string description;
  // Its acquisition could be obtained: only such a module can be chosen.
  bool has_data = false;
};

// Which listed module the dialog shows (see choose_module).
struct module_choice {
  enum class how {
    remembered,   // the remembered one; with nothing remembered the one shown before, or the
                  // first with data
    previous,     // the remembered one has no data: the one shown before
    first_valid,  // neither has data: the first module with data
    none,         // no module has data
  };
  how reason = how::none;
  std::size_t index = 0;  // into the list, unless reason is none

  // What the dialog tells the person when it shows another module than the remembered one;
  // empty when it shows the remembered one or none.
  std::string notice() const;
};

// A label's description: what a sink needs to write its values.
struct label_info {
  std::string name;
  KNValueType value_type = KNValueTypeUnsignedInteger;
  int bit_size = 0;
  int byte_size = 0;
};

// A module's acquisition: its ranges, its labels and their data.
class module_acquisition {
 public:
  explicit module_acquisition(com_ptr<IAcquisition> acquisition);

  // StartState and EndState, as the acquisition reports them now: the first and the last
  // sample number (state 0, the trigger, need not lie between them).
  std::pair<LONG, LONG> state_range() const;
  // StartTime and EndTime in seconds.
  std::pair<double, double> time_range() const;
  // The rows of the state range, EndState - StartState + 1. Throws hresult_error(E_FAIL) when
  // the range holds no row count.
  static LONG row_count(std::pair<LONG, LONG> range);
  // The label names, in the acquisition's order.
  std::vector<std::string> label_names() const;
  // The label of that name (the object model's lookup and its error for an unknown name).
  label_info label(const std::string& name) const;
  // GetTypedLabelData from first to last (states as VT_I4, times as VT_R8): the typed array the
  // object model builds, handed on as it came.
  label_data data(const std::string& label, const VARIANT& first, const VARIANT& last) const;

  IAcquisition* get() const noexcept { return acquisition_.get(); }

 private:
  com_ptr<IAcquisition> acquisition_;
};

class instrument_source {
 public:
  explicit instrument_source(com_ptr<IInstrument> instrument);

  IInstrument* instrument() const noexcept { return instrument_.get(); }
  // The instrument's ConnectionName.
  std::string connection_name() const;

  // Whether an active analyzer or scope module exists: the toolbar opens Get Data only then.
  bool has_measurement_module() const;
  // The active analyzer and scope modules in the instrument's order, with whether each carries
  // data. Failures to obtain a module's acquisition only mark it as without data.
  std::vector<measurement_module> measurement_modules() const;
  // The module the dialog shows: with a remembered name, the module of that name when it has
  // data, else the one shown before (current) when that has data, else the first with data; with
  // no remembered name (the dialog opening), the one shown before when it has data, else the
  // first with data, both without a word to the user.
  static module_choice choose_module(const std::vector<measurement_module>& modules,
                                     const std::string& remembered, const std::string& current);

  // The module of that name or slot letter; null when the object model returns none.
  com_ptr<IModule> module(const std::string& name) const;
  // The acquisition of an analyzer or a scope module. Throws hresult_error: E_INVALIDARG "Module
  // '<name>' acquires no data (only analyzers and scopes)" for another module, or the object
  // model's error.
  static module_acquisition acquisition_of(IModule* module, const std::string& name);
  // As acquisition_of, but a module without an acquisition gives nothing (the error info of the
  // failure is cleared).
  static std::optional<module_acquisition> try_acquisition_of(IModule* module);

  // Sends the module's labels that the destination selects, in the destination's order, for
  // sample_count samples from sample number start_sample (relative to the trigger). The handle
  // "<Data Info>" is skipped. Each label moves the progress by sample_count; after each label a
  // cancel request ends the transfer early, without error. Labels already sent stay with the
  // destination when an error ends the transfer. progress may be null. A text label (value type
  // KNValueTypeString) is sent as its characters, one string a sample (label_text); every other
  // label as the object model's typed array.
  void transfer(raw_data_destination& destination, IModule* module, const std::string& name,
                std::int32_t start_sample, std::int32_t sample_count,
                transfer_progress* progress) const;

 private:
  com_ptr<IInstrument> instrument_;
};

}  // namespace kn
