/*
 * Wraps an IInstrument and its modules' IAcquisition objects for the Get Data dialog and for
 * transfers. Module listing filters the modules by Type ("Analyzer" or "Scope") and Active, and
 * opens each one's acquisition to mark whether it has data; choose_module then picks one index
 * from that list. acquisition_of reaches the acquisition through the module's type-specific
 * interface, and transfer reads each selected label through the acquisition's IinitAcquisition
 * interface into the destination via send_label. Each object-model HRESULT passes through check,
 * so a failure throws. Only try_acquisition_of turns failures into an empty result.
 */
#include "Controls/KNLumenDataCtl/InstrumentSource/instrument_source.h"

#include <limits>

#include "platform/com/error.h"
#include "platform/data/label_text.h"

namespace kn {
namespace {

// Reads one BSTR property through a member pointer and returns it as UTF-8; a failing getter
// throws through check before any text is converted.
template <class I>
std::string text_of(I* object, HRESULT (I::*getter)(BSTR*) noexcept) {
  bstr value;
  check((object->*getter)(value.put()));
  return value.utf8();
}

// The Type of a measurement module; empty for any other.
std::u16string_view measurement_type(const bstr& type) {
  // The returned view points into the caller's bstr, so it lives only as long as that bstr;
  // callers here only test it for emptiness.
  if (type.view() == u"Analyzer" || type.view() == u"Scope") return type.view();
  return {};
}

// Walks the modules collection by index.
template <class F>
void for_each_module(IInstrument* instrument, F&& visit) {
  com_ptr<IModules> modules;
  check(instrument->get_Modules(modules.put()));
  // A call that succeeds but yields no collection becomes E_POINTER rather than a null
  // dereference.
  if (!modules) throw hresult_error(E_POINTER);
  LONG count = 0;
  check(modules->get_Count(&count));
  // Items are fetched by integer index from 0 to count - 1, so a count of 0 or less visits
  // nothing; visit takes ownership of each item as get_Item returned it.
  for (LONG i = 0; i < count; ++i) {
    com_ptr<IModule> module;
    check(modules->get_Item(variant(i), module.put()));
    visit(std::move(module));
  }
}

}  // namespace

// ---- module_acquisition -------------------------------------------------------------------------

module_acquisition::module_acquisition(com_ptr<IAcquisition> acquisition)
    : acquisition_(std::move(acquisition)) {
  // Every member dereferences acquisition_ without testing it, so a null acquisition is refused
  // here, once.
  if (!acquisition_) throw hresult_error(E_POINTER);
}

std::pair<LONG, LONG> module_acquisition::state_range() const {
  LONG start = 0, end = 0;
  check(acquisition_->get_StartState(&start));
  check(acquisition_->get_EndState(&end));
  return {start, end};
}

std::pair<double, double> module_acquisition::time_range() const {
  double start = 0, end = 0;
  check(acquisition_->get_StartTime(&start));
  check(acquisition_->get_EndTime(&end));
  return {start, end};
}

LONG module_acquisition::row_count(std::pair<LONG, LONG> range) {
  // The count is computed in long long so the subtraction cannot overflow. For example, (-10, 20)
  // gives 31 rows, (5, 4) gives 0, and (5, 3) gives -1, which throws. (LONG min, LONG max) also
  // throws, because its count exceeds LONG.
  const long long rows = static_cast<long long>(range.second) - range.first + 1;
  if (rows < 0 || rows > std::numeric_limits<LONG>::max())
    throw hresult_error(E_FAIL, "The acquisition's state range is invalid");
  return static_cast<LONG>(rows);
}

// The labels collection is fetched again on each call; the names come in index order, and a null
// item throws E_POINTER.
std::vector<std::string> module_acquisition::label_names() const {
  com_ptr<IAcquisitionLabels> labels;
  check(acquisition_->get_AcquisitionLabels(labels.put()));
  if (!labels) throw hresult_error(E_POINTER);
  LONG count = 0;
  check(labels->get_Count(&count));
  std::vector<std::string> names;
  for (LONG i = 0; i < count; ++i) {
    com_ptr<IAcquisitionLabel> label;
    check(labels->get_Item(variant(i), label.put()));
    if (!label) throw hresult_error(E_POINTER);
    names.push_back(text_of(label.get(), &IAcquisitionLabel::get_Name));
  }
  return names;
}

label_info module_acquisition::label(const std::string& name) const {
  com_ptr<IAcquisitionLabels> labels;
  check(acquisition_->get_AcquisitionLabels(labels.put()));
  if (!labels) throw hresult_error(E_POINTER);
  com_ptr<IAcquisitionLabel> label;
  check(labels->get_Item(variant(name), label.put()));
  if (!label) throw hresult_error(E_POINTER);
  label_info info;
  info.name = name;
  check(label->get_ValueType(&info.value_type));
  LONG bits = 0, bytes = 0;
  check(label->get_BitSize(&bits));
  check(label->get_ByteSize(&bytes));
  info.bit_size = static_cast<int>(bits);
  info.byte_size = static_cast<int>(bytes);
  return info;
}

label_data module_acquisition::data(const std::string& label, const VARIANT& first,
                                    const VARIANT& last) const {
  // Data is read through the IinitAcquisition interface of the same acquisition, queried on each
  // call, and the resulting variant is moved into label_data.
  auto typed = acquisition_.as<IinitAcquisition>();
  variant values;
  check(typed->GetTypedLabelData(bstr(label).get(), first, last, &values));
  return label_data(std::move(values));
}

// ---- instrument_source --------------------------------------------------------------------------

instrument_source::instrument_source(com_ptr<IInstrument> instrument)
    : instrument_(std::move(instrument)) {
  if (!instrument_) throw hresult_error(E_POINTER);
}

std::string instrument_source::connection_name() const {
  return text_of(instrument_.get(), &IInstrument::get_ConnectionName);
}

bool instrument_source::has_measurement_module() const {
  bool found = false;
  for_each_module(instrument_.get(), [&](com_ptr<IModule> module) {
    // for_each_module has no early exit, so once a match is found the remaining modules are still
    // fetched but no longer queried.
    if (found) return;
    bstr type;
    check(module->get_Type(type.put()));
    VARIANT_BOOL active = VARIANT_FALSE;
    check(module->get_Active(&active));
    // The module reports 1 for active, not VARIANT_TRUE: any non-zero value is.
    found = !measurement_type(type).empty() && active != VARIANT_FALSE;
  });
  return found;
}

std::vector<measurement_module> instrument_source::measurement_modules() const {
  std::vector<measurement_module> out;
  for_each_module(instrument_.get(), [&](com_ptr<IModule> module) {
    // A null item is skipped instead of failing the whole listing.
    if (!module) return;
    bstr type;
    check(module->get_Type(type.put()));
    if (measurement_type(type).empty()) return;
    VARIANT_BOOL active = VARIANT_FALSE;
    check(module->get_Active(&active));
    if (active == VARIANT_FALSE) return;
    measurement_module m;
    m.name = text_of(module.get(), &IModule::get_Name);
    m.description = text_of(module.get(), &IModule::get_Description);
    // has_data opens the acquisition and drops it at once. Failures in that step only mark the
    // module, while failures reading Type, Active, Name or Description still throw and end the
    // listing.
    m.has_data = try_acquisition_of(module.get()).has_value();
    m.module = std::move(module);
    out.push_back(std::move(m));
  });
  return out;
}

std::string module_choice::notice() const {
  constexpr std::string_view no_data =
      "Unable to display the selected module since no data is available, ";
  // Only the two fallback reasons produce text, so an empty notice means the remembered module, or
  // none, is shown.
  switch (reason) {
    case how::previous:
      return std::string(no_data) + "returning to the previously selected module";
    case how::first_valid:
      return std::string(no_data) + "defaulting to the first valid module";
    case how::remembered:
    case how::none:
      break;
  }
  return {};
}

module_choice instrument_source::choose_module(const std::vector<measurement_module>& modules,
                                               const std::string& remembered,
                                               const std::string& current) {
  std::optional<std::size_t> chosen, previous, first_valid;
  // Modules without data are invisible to all three picks. Example: modules A (no data), B and C,
  // with remembered "A" and current "C", give no chosen, previous = 2 and first_valid = 1, so the
  // result is {previous, 2}.
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const measurement_module& m = modules[i];
    if (!m.has_data) continue;
    if (!first_valid) first_valid = i;
    // Several of one name: the last one counts.
    if (!remembered.empty() && m.name == remembered) chosen = i;
    if (!current.empty() && m.name == current) previous = i;
  }
  if (chosen) return {module_choice::how::remembered, *chosen};
  // Nothing remembered (the dialog opening): the one shown before, else the first with data, as
  // a choice of its own rather than a fallback.
  if (remembered.empty()) {
    if (previous) return {module_choice::how::remembered, *previous};
    if (first_valid) return {module_choice::how::remembered, *first_valid};
    return {};
  }
  if (previous) return {module_choice::how::previous, *previous};
  if (first_valid) return {module_choice::how::first_valid, *first_valid};
  // With no module carrying data, the result is the default choice: reason none, index 0.
  return {};
}

com_ptr<IModule> instrument_source::module(const std::string& name) const {
  com_ptr<IModules> modules;
  check(instrument_->get_Modules(modules.put()));
  if (!modules) throw hresult_error(E_POINTER);
  com_ptr<IModule> module;
  // The name is passed to get_Item as a string VARIANT, and the result is returned without a null
  // test, so callers must check it.
  check(modules->get_Item(variant(name), module.put()));
  return module;
}

module_acquisition instrument_source::acquisition_of(IModule* module, const std::string& name) {
  if (!module) throw hresult_error(E_POINTER);
  bstr type;
  check(module->get_Type(type.put()));
  com_ptr<IAcquisition> acquisition;
  // The caller's pointer is wrapped in a com_ptr so the typed module interfaces can be queried
  // with as<>.
  auto held = com_ptr<IModule>::copy_from(module);
  if (type.view() == u"Analyzer") {
    check(held.as<IAnalyzerModule>()->get_Acquisition(acquisition.put()));
  } else if (type.view() == u"Scope") {
    check(held.as<IScopeModule>()->get_Acquisition(acquisition.put()));
  } else {
    // Type is compared exactly, so any other type, an empty one included, throws; name is used
    // only in the message.
    throw hresult_error(E_INVALIDARG,
                        "Module '" + name + "' acquires no data (only analyzers and scopes)");
  }
  return module_acquisition(std::move(acquisition));
}

std::optional<module_acquisition> instrument_source::try_acquisition_of(IModule* module) {
  bstr type;
  // Reading Type still throws on failure; only the later steps are turned into nullopt.
  check(module->get_Type(type.put()));
  com_ptr<IAcquisition> acquisition;
  // hr starts as a failure, so a module of another type, or one whose QueryInterface fails, ends
  // in nullopt.
  HRESULT hr = E_NOINTERFACE;
  if (type.view() == u"Analyzer") {
    com_ptr<IAnalyzerModule> a;
    if (SUCCEEDED(module->QueryInterface(IAnalyzerModule::iid, a.put_void())))
      hr = a->get_Acquisition(acquisition.put());
  } else if (type.view() == u"Scope") {
    com_ptr<IScopeModule> s;
    if (SUCCEEDED(module->QueryInterface(IScopeModule::iid, s.put_void())))
      hr = s->get_Acquisition(acquisition.put());
  }
  // Whatever the failure, a module without an acquisition only carries no data.
  SetErrorInfo(0, nullptr);
  // A call that succeeds but yields a null acquisition also counts as no data, since
  // module_acquisition would throw E_POINTER on it.
  if (FAILED(hr) || !acquisition) return std::nullopt;
  return module_acquisition(std::move(acquisition));
}

void instrument_source::transfer(raw_data_destination& destination, IModule* module,
                                 const std::string& name, std::int32_t start_sample,
                                 std::int32_t sample_count, transfer_progress* progress) const {
  // Throws before anything is sent when the module has no acquisition.
  const module_acquisition acquisition = acquisition_of(module, name);
  // Held for the whole transfer, as the labels' data is read through the acquisition.
  com_ptr<IAcquisitionLabels> labels;
  check(acquisition.get()->get_AcquisitionLabels(labels.put()));
  // The typed interface is queried once for all labels here, unlike data(), which queries it per
  // call.
  auto typed = com_ptr<IAcquisition>::copy_from(acquisition.get()).as<IinitAcquisition>();

  // Computed in 64 bits: start 100 with count 50 reads states 100 through 149. Only a last state
  // beyond LONG's maximum is refused here.
  const std::int64_t last = std::int64_t{start_sample} + sample_count - 1;
  if (last > std::numeric_limits<LONG>::max())
    throw hresult_error(E_INVALIDARG,
                        "Requested samples to transfer is out of the acquired sample range");
  const variant first(static_cast<LONG>(start_sample)), end(static_cast<LONG>(last));
  // done is shared with send_label across all labels, so progress accumulates over the whole
  // transfer rather than restarting per label.
  double done = 0;
  for (const std::string& handle : destination.selected_data_handles()) {
    if (handle == data_info_handle) continue;
    // The reader lambda is invoked by send_label. After reading the data, it looks the label up
    // again by handle to learn its value type.
    send_label(destination, progress, handle, sample_count, done, [&] {
      variant values;
      check(typed->GetTypedLabelData(bstr(handle).get(), first, end, &values));
      // A text label goes as its characters (an array of strings), as the listing shows it;
      // every other label's array goes on as the object model made it.
      const label_info info = acquisition.label(handle);
      if (info.value_type != KNValueTypeString) return label_data(std::move(values));
      // For a string label, the typed array's column is rebuilt by label_text using the label's
      // byte_size before it is sent.
      return label_data(label_text(label_data(std::move(values)).column(), info.byte_size));
    });
    // The cancel test comes only between labels, so the label just sent stays with the
    // destination.
    if (progress && progress->cancel_requested()) break;
  }
}

}  // namespace kn
