// The baselines of the Python benchmarks: a trivial method bound directly with pybind11 (the
// floor any extension pays per call), and the instrument's typed label data fetched as C++ does
// it, without Python in between.
#include <pybind11/pybind11.h>

#include <string>

#include "instrument/KNInstrumentSvr.h"
#include "platform/automation/safearray.h"
#include "platform/com/server.h"

namespace {

struct trivial {
  long value = 7;
  long get() const { return value; }
};

// Connects, finds the module's acquisition and fetches one label's states first..last, as the
// knlumen module's acquire does; returns the number of values.
long typed_label_data(const std::string& host, const std::string& module, const std::string& label,
                      LONG first, LONG last) {
  auto instrument = kn::create_instance<IInstrument>(kn::clsid_from_progid("KNLumen.Instrument"));
  kn::check(instrument->Connect(kn::bstr(host).get()));
  kn::com_ptr<IModules> modules;
  kn::check(instrument->get_Modules(modules.put()));
  kn::com_ptr<IModule> mod;
  kn::check(modules->get_Item(kn::variant(module), mod.put()));
  kn::com_ptr<IAcquisition> acquisition;
  kn::check(mod.as<IAnalyzerModule>()->get_Acquisition(acquisition.put()));
  kn::variant values;
  kn::check(acquisition.as<IinitAcquisition>()->GetTypedLabelData(
      kn::bstr(label).get(), kn::variant(first), kn::variant(last), &values));
  kn::check(instrument->Close());
  return (values.vt & VT_ARRAY) && values.parray
             ? static_cast<long>(values.parray->rgsabound[0].cElements)
             : 0;
}

}  // namespace

PYBIND11_MODULE(knlumen_bench_floor, m) {
  pybind11::class_<trivial>(m, "Trivial").def(pybind11::init<>()).def("get", &trivial::get);
  m.def("typed_label_data", &typed_label_data);
}
