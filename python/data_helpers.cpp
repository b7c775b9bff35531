// The module's data helpers: label columns from a Rapid Block file or the instrument as numpy
// arrays, and columns written as a value change dump.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/file_data.h"
#include "client/instrument_data.h"
#include "client/label_names.h"
#include "client/label_values.h"
#include "instrument/KNInstrumentSvr.h"
#include "platform/automation/guid.h"
#include "platform/com/error.h"
#include "platform/com/server.h"
#include "python/bridge.h"
#include "python/values.h"
#include "tools/vcd/vcd_output.h"

namespace kn::py_bridge {
namespace {

// ---- label data -------------------------------------------------------------------------------

// Collects the columns a Rapid Block transfer sends.
class collecting_sink final : public client::column_sink {
 public:
  void open(const std::vector<std::string>& labels, std::size_t) override { labels_ = labels; }
  void close() override {}
  std::vector<std::string> selected_data_handles() override { return labels_; }
  void put_data(const std::string& handle, const typed_column& data) override {
    columns_.emplace_back(handle, data);
  }
  std::vector<std::pair<std::string, typed_column>>& columns() { return columns_; }

 private:
  std::vector<std::string> labels_;
  std::vector<std::pair<std::string, typed_column>> columns_;
};

class quiet_progress final : public transfer_progress {
 public:
  void set_text(const std::string&) override {}
  void set_total(double) override {}
  void set_position(double) override {}
  bool cancel_requested() override { return false; }
  void notice(const std::string&) override {}
};

py::object make_columns() {
  return py::module_::import("knlumen").attr("Columns")();
}

py::object read_rapid_block(const std::string& path, const std::string& dataset,
                            std::optional<std::vector<std::string>> labels,
                            std::optional<std::int32_t> start, std::optional<std::int32_t> count) {
  client::file_data_options options;
  options.file = path;
  options.dataset = dataset;
  if (labels) options.labels = *labels;
  options.start = start;
  options.count = count;
  collecting_sink sink;
  quiet_progress progress;
  try {
    py::gil_scoped_release unlocked;  // the file is read without Python objects
    client::file_data(options, sink, progress);
  } catch (const hresult_error& e) {
    raise(error_type, e.code(), e.source(), e.description(), e.what());
  } catch (const std::exception& e) {
    raise(error_type, E_FAIL, "", e.what(), e.what());
  }
  std::vector<std::string> names;
  for (const auto& [name, column] : sink.columns()) names.push_back(name);
  names = client::distinct_names(names);
  py::object out = make_columns();
  for (std::size_t k = 0; k < names.size(); ++k)
    out[py::str(names[k])] = column_to_numpy(std::move(sink.columns()[k].second));
  return out;
}

// ---- waveform export ----------------------------------------------------------------------------

// A column of values from Python: a numpy array of a type the dump takes as it is, or anything
// else as the text of each value (64-bit integers as their exact decimal text).
typed_column column_from_python(const py::handle& values) {
  py::module_ np = py::module_::import("numpy");
  py::array array = np.attr("asarray")(values);
  if (array.ndim() != 1) throw py::type_error("write_vcd: every column is one-dimensional");
  auto as = [&]<class T>(T) {
    py::array_t<T, py::array::forcecast> a(array);
    return typed_column(std::vector<T>(a.data(), a.data() + a.size()));
  };
  switch (array.dtype().char_()) {
    case 'b':
      return as(std::int8_t{});
    case 'B':
    case '?':
      return as(std::uint8_t{});
    case 'h':
      return as(std::int16_t{});
    case 'H':
      return as(std::uint16_t{});
    case 'i':
      return as(std::int32_t{});
    case 'I':
      return as(std::uint32_t{});
    case 'f':
    case 'd':
      return as(double{});
    default:
      break;
  }
  std::vector<std::string> text;
  text.reserve(static_cast<std::size_t>(array.size()));
  for (py::handle v : array.attr("tolist")()) text.push_back(py::str(v));
  return typed_column(std::move(text));
}

// Columns (name -> values) as a value change dump at path. time: the name of the column of times
// in seconds (then not written as a variable), an array of seconds, or None for state numbers
// from first_state. widths: bits per name where the element type's width is not meant.
void write_vcd(const std::string& path, const py::dict& columns, const py::object& time,
               std::int64_t first_state, const py::dict& widths, const std::string& scope) {
  std::string time_name;
  if (py::isinstance<py::str>(time)) time_name = time.cast<std::string>();
  std::vector<std::pair<std::string, typed_column>> data;
  for (auto [name, values] : columns) {
    std::string text = py::str(name);
    if (text == time_name) continue;
    data.emplace_back(text, column_from_python(values));
  }
  // The times in seconds: the named column, or the values given.
  py::object times = time;
  if (!time_name.empty()) {
    if (!columns.contains(time_name))
      throw py::key_error("write_vcd: no column named '" + time_name + "' for the time");
    times = columns[py::str(time_name)];
  }
  typed_column seconds;
  vcd::time_axis axis;
  axis.first_state = first_state;
  if (!times.is_none()) {
    seconds =
        typed_column(py::array_t<double, py::array::forcecast>(times).cast<std::vector<double>>());
    axis.seconds = &seconds;
  }
  std::vector<vcd::variable> variables;
  for (const auto& [name, column] : data) {
    int width = 0;
    if (widths.contains(name)) width = widths[py::str(name)].cast<int>();
    variables.push_back({name, &column, width});
  }
  vcd::header info;
  info.scope = scope;
  try {
    py::gil_scoped_release unlocked;
    vcd::write_vcd(std::filesystem::path(path), variables, axis, info);
  } catch (const std::exception& e) {
    raise(error_type, E_FAIL, "knlumen", e.what(), e.what());
  }
}

// Runs f; an automation failure in it raises knlumen.Error.
template <class F>
void checked(const char* member, F&& f) {
  try {
    f();
  } catch (const hresult_error& e) {
    raise_error(e, member);
  }
}

py::object acquire(const std::string& host, const std::string& module,
                   std::optional<std::vector<std::string>> labels,
                   std::optional<std::pair<LONG, LONG>> states,
                   std::optional<std::pair<double, double>> times) {
  if (states && times) throw py::value_error("states and times exclude each other");
  // Each label's values: numeric arrays go to numpy as the instrument returned them; text labels
  // as their characters and 64-bit integers (decimal text) as integers, by the label's type.
  struct fetched_label {
    std::string name;
    variant array;
    std::optional<typed_column> column;
    text_column meaning = text_column::automatic;
  };
  std::vector<fetched_label> fetched;
  checked("acquire", [&] {
    // The instrument is asked without Python objects: other Python threads run meanwhile.
    py::gil_scoped_release unlocked;
    auto instrument = create_instance<IInstrument>(clsid_from_progid("KNLumen.Instrument"));
    check(instrument->Connect(bstr(host).get()));
    const instrument_source source(instrument);
    const module_acquisition acquisition =
        instrument_source::acquisition_of(source.module(module).get(), module);
    client::instrument_data_request request;
    request.states = states;
    request.times = times;
    const auto [first, last] = client::requested_range(acquisition, request);
    // The labels as given (an empty list asks for none), else every label of the acquisition.
    const std::vector<std::string> names = labels ? *labels : acquisition.label_names();
    for (const std::string& name : names) {
      const label_info info = acquisition.label(name);
      label_data data = acquisition.data(name, first, last);
      fetched_label label{name, variant(), std::nullopt, text_column::automatic};
      if (info.value_type == KNValueTypeString) {
        label.column = client::label_text(data.take_column(), info.byte_size);
        label.meaning = text_column::text;
      } else if ((data.automation().vt & VT_TYPEMASK) == VT_BSTR) {
        label.column = data.take_column();
        label.meaning = info.value_type == KNValueTypeUnsignedInteger
                            ? text_column::unsigned_integers
                            : text_column::signed_integers;
      } else {
        label.array = data.take_automation();
      }
      fetched.push_back(std::move(label));
    }
    check(instrument->Close());
  });
  std::vector<std::string> names;
  for (const fetched_label& label : fetched) names.push_back(label.name);
  names = client::distinct_names(names);
  py::object out = make_columns();
  for (std::size_t k = 0; k < fetched.size(); ++k) {
    fetched_label& label = fetched[k];
    out[py::str(names[k])] = label.column ? column_to_numpy(std::move(*label.column), label.meaning)
                                          : to_python(label.array);
  }
  return out;
}

constexpr const char* columns_source = R"(
class Columns(dict):
    """Label name -> numpy array of the label's values, in the source's label order."""

    def to_pandas(self):
        """The columns as a pandas DataFrame (needs pandas)."""
        import pandas
        return pandas.DataFrame(dict(self))
)";

}  // namespace

void define_data_helpers(py::module_& m) {
  py::exec(columns_source, m.attr("__dict__"));
  m.def("read_rapid_block", &read_rapid_block, py::arg("path"), py::arg("dataset"),
        py::arg("labels") = py::none(), py::arg("start") = py::none(),
        py::arg("count") = py::none(),
        "A data set's label columns from a Rapid Block file, as Columns of numpy arrays.");
  m.def("write_vcd", &write_vcd, py::arg("path"), py::arg("columns"), py::arg("time") = py::none(),
        py::arg("first_state") = 0, py::arg("widths") = py::dict(), py::arg("scope") = "data",
        "Columns (name -> values) as a value change dump, replacing path only when it is whole.");
  m.def("acquire", &acquire, py::arg("host"), py::arg("module"), py::arg("labels") = py::none(),
        py::arg("states") = py::none(), py::arg("times") = py::none(),
        "A module's acquired label columns from the instrument, as Columns of numpy arrays.");
}

}  // namespace kn::py_bridge
