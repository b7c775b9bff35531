// knlumen modules HOST / knlumen data HOST MODULE ...: the instrument's module list and label
// data through the registered object model (KNLumen.Instrument), exactly as a macro sees them.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gateway/KNGatewaySvr.h"
#include "instrument/KNInstrumentSvr.h"
#include "platform/automation/array_data.h"
#include "platform/automation/safearray.h"
#include "platform/data/column_output.h"
#include "platform/com/error.h"
#include "platform/com/server.h"
#include "platform/com/typed_array.h"
#include "client/column_sink.h"
#include "tools/knlumen/commands.h"
#include "tools/knlumen/instrument_target.h"
#include "client/instrument_data.h"
#include "tools/knlumen/terminal_progress.h"
#include "tools/knlumen/transfer_summary.h"

namespace kn::cli {
using namespace kn::client;
namespace {

// Backs the `modules` and `data` commands by driving the registered instrument object through its
// automation interfaces. connected_instrument creates the object by ProgID, connects it to the
// host and closes it on destruction, so each command holds one for its whole run. The module
// collection drops module lines it cannot read, so module_lines_problem asks again through a
// gateway session and compares that raw reply with the names read, turning a shortfall into an
// error. list_modules prints a six-column table; fetch_data checks and parses the range options
// into a request and hands the connected instrument to client::instrument_data.
constexpr std::string_view kInstrumentProgId = "KNLumen.Instrument";
constexpr std::string_view kGatewayProgId = "KNLumen.GatewayTrace";

// A text property of an object, read as UTF-8.
template <class I>
std::string text_of(I* object, HRESULT (I::*getter)(BSTR*) noexcept) {
  // The bstr owns the returned string; check stops on a failing HRESULT before any text is
  // converted.
  bstr value;
  check((object->*getter)(value.put()));
  return value.utf8();
}

// A connected instrument, closed again when done.
class connected_instrument {
 public:
  explicit connected_instrument(const std::string& host) {
    // Only a creation failure is rewritten into a message naming the ProgID and the thread's
    // current error; a failed Connect leaves check's exception as it is, and since the constructor
    // then throws, the destructor's Close never runs.
    try {
      instrument_ = create_instance<IInstrument>(clsid_from_progid(kInstrumentProgId));
    } catch (const hresult_error&) {
      throw std::runtime_error("cannot create " + std::string(kInstrumentProgId) + ": " +
                               describe_current_error() +
                               " (is libKNInstrumentSvr.so registered?)");
    }
    check(instrument_->Connect(bstr(host).get()));
  }
  // Close's HRESULT is ignored, so destruction never throws.
  ~connected_instrument() { instrument_->Close(); }
  connected_instrument(const connected_instrument&) = delete;
  connected_instrument& operator=(const connected_instrument&) = delete;
  IInstrument* operator->() const { return instrument_.get(); }
  const com_ptr<IInstrument>& get() const { return instrument_; }

 private:
  com_ptr<IInstrument> instrument_;
};

// The lines of the instrument's reply to "modules", asked through a gateway session of its own.
std::vector<std::string> module_reply_lines(const std::string& host) {
  const auto gateway = create_instance<IKNGatewayTrace>(clsid_from_progid(kGatewayProgId));
  check(gateway->Open(bstr(host).get()));
  safearray reply;
  const HRESULT hr = gateway->SendCommand(bstr("modules").get(), reply.put());
  // The gateway is closed before the send result is checked, so it is closed even when SendCommand
  // fails; a failed Open throws before there is anything to close.
  gateway->Close();
  check(hr);
  return strings_of(reply.get());
}

// The collection skips a module line it cannot read, as a macro sees it; the command line does
// not: a list shorter than the instrument's reply is a problem, named by its first line that
// holds none of the modules read.
std::optional<std::string> module_lines_problem(const std::string& host, IModules* modules,
                                                LONG count) {
  const std::vector<std::string> lines = module_reply_lines(host);
  // A negative count is treated as zero modules read.
  const std::size_t read = static_cast<std::size_t>(std::max<LONG>(count, 0));
  // No more reply lines than modules read means nothing was dropped, e.g. 4 lines and a count of
  // 4; a count of zero is still a problem, even with an empty reply.
  if (lines.size() <= read) {
    if (count > 0) return std::nullopt;
    // A frame holds at least one module: an empty list hides nothing only when it is no list.
    return "The instrument's module list holds no module that could be read (its reply to "
           "\"modules\" is malformed or empty)";
  }
  // Example: a count of 3 against 5 reply lines gives " (2 of the 5 module lines of the
  // instrument's reply could not be read)".
  const std::string counts = " (" + std::to_string(lines.size() - read) + " of the " +
                             std::to_string(lines.size()) +
                             " module lines of the instrument's reply could not be read)";
  std::vector<std::string> names;
  // Each name is wrapped in double quotes, so a reply line counts as known only when it contains
  // the name between quotes.
  for (LONG i = 0; i < count; ++i) {
    com_ptr<IModule> module;
    check(modules->get_Item(variant(i), module.put()));
    names.push_back('"' + text_of(module.get(), &IModule::get_Name) + '"');
  }
  // The first reply line that contains none of the quoted names is reported as malformed.
  for (const std::string& line : lines) {
    const bool known = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return line.find(name) != std::string::npos;
    });
    if (!known) return "Malformed module line '" + line + "'" + counts;
  }
  // Reached when every line names a module that was read, yet there are more lines than modules,
  // e.g. two lines naming the same module.
  return "The instrument's module list lacks modules of its reply" + counts;
}

void list_modules(const std::string& host, std::ostream& out) {
  connected_instrument instrument(host);
  com_ptr<IModules> modules;
  check(instrument->get_Modules(modules.put()));
  LONG count = 0;
  check(modules->get_Count(&count));
  // The check runs before any output, so a short list fails the command instead of printing a
  // partial table.
  if (auto problem = module_lines_problem(host, modules.get(), count))
    throw std::runtime_error(*problem);
  std::vector<std::string> names = {"Slot", "Type", "Active", "Name", "Model", "Description"};
  std::vector<std::vector<std::string>> cells(names.size());
  // cells holds one vector per column, in the order of names, and each module appends one row
  // across all six.
  for (LONG i = 0; i < count; ++i) {
    com_ptr<IModule> module;
    check(modules->get_Item(variant(i), module.put()));
    cells[0].push_back(text_of(module.get(), &IModule::get_Slot));
    cells[1].push_back(text_of(module.get(), &IModule::get_Type));
    VARIANT_BOOL active = VARIANT_FALSE;
    check(module->get_Active(&active));
    cells[2].push_back(active ? "yes" : "no");
    cells[3].push_back(text_of(module.get(), &IModule::get_Name));
    cells[4].push_back(text_of(module.get(), &IModule::get_Model));
    cells[5].push_back(text_of(module.get(), &IModule::get_Description));
  }
  std::vector<typed_column> columns;
  // Each column's cells are moved into its typed_column; cells is not used afterwards.
  for (auto& c : cells) columns.emplace_back(std::move(c));
  write_columns(names, columns, column_format::table, out);
}

// "S..E" with either end negative; whole text or nothing.
template <class T>
std::pair<T, T> parse_range(const std::string& text, const char* what) {
  // The search starts at index 1, so the separator is the first ".." after the first character:
  // "-5..10" gives -5 and 10, "3..-2" gives 3 and -2, and "..5" fails.
  const std::size_t dots = text.find("..", 1);
  auto number = [&](std::string_view part, T& value) {
    const char* end = part.data() + part.size();
    auto [p, ec] = std::from_chars(part.data(), end, value);
    // A part counts only when it is non-empty and from_chars consumed all of it, so "1x..2" is
    // rejected.
    return ec == std::errc() && p == end && !part.empty();
  };
  std::pair<T, T> range{};
  if (dots == std::string::npos || !number(std::string_view(text).substr(0, dots), range.first) ||
      !number(std::string_view(text).substr(dots + 2), range.second)) {
    throw std::runtime_error(std::string("--") + what + " wants FIRST..LAST, got '" + text + "'");
  }
  return range;
}

struct data_options {
  target_options target;
  std::string module;
  std::vector<std::string> labels;  // empty: every label of the acquisition
  std::string states;               // "S..E"; neither this nor times: the whole acquisition
  std::string times;                // "T0..T1", seconds
};

void fetch_data(const data_options& options, const std::string& host, column_sink& sink,
                transfer_progress& progress) {
  // CLI11 also excludes the two options at parse time; this check keeps the rule for any caller of
  // fetch_data.
  if (!options.states.empty() && !options.times.empty())
    throw std::runtime_error("--states and --times exclude each other");
  client::instrument_data_request request;
  request.module = options.module;
  request.labels = options.labels;
  // When neither range is given, the request leaves both unset, which asks for the whole
  // acquisition.
  if (!options.times.empty()) {
    request.times = parse_range<double>(options.times, "times");
  } else if (!options.states.empty()) {
    request.states = parse_range<LONG>(options.states, "states");
  }
  connected_instrument instrument(host);
  // A module the list lacks may be one whose line the collection skipped: say so rather than
  // that there is no such module.
  com_ptr<IModules> modules;
  com_ptr<IModule> module;
  check(instrument->get_Modules(modules.put()));
  // A failed lookup is an error here only when the module list is short, and the message then
  // carries the list's problem; otherwise execution goes on to instrument_data with the request
  // unchanged.
  if (FAILED(modules->get_Item(variant(options.module), module.put()))) {
    LONG count = 0;
    check(modules->get_Count(&count));
    if (auto problem = module_lines_problem(host, modules.get(), count))
      throw std::runtime_error("Module '" + options.module +
                               "' not found, and the module list lacks lines of the "
                               "instrument's reply: " +
                               *problem);
  }
  client::instrument_data(instrument.get(), request, sink, progress);
}

}  // namespace

void add_instrument_commands(CLI::App& app) {
  auto host = std::make_shared<target_options>();
  CLI::App* modules = app.add_subcommand("modules", "The instrument's modules");
  add_target_options(*modules, *host);
  modules->callback([host] {
    // The target is resolved first, the session is prepared inside explained, and only then does
    // the listing run inside described.
    const instrument_target target = host->resolve();
    explained(target, [&] {
      prepare_session(target);
      described([&] { list_modules(target.address, std::cout); });
    });
  });

  auto options = std::make_shared<data_options>();
  auto output = std::make_shared<output_options>();
  CLI::App* data = app.add_subcommand("data", "Label data of a module's acquisition");
  add_target_options(*data, options->target);
  data->add_option("MODULE", options->module, "Module name or slot letter")->required();
  add_labels_option(*data, options->labels, "Labels, in this order (default: all)");
  auto* states = data->add_option("--states", options->states,
                                  "States FIRST..LAST (default: the whole acquisition)");
  auto* times = data->add_option("--times", options->times, "Times T0..T1 in seconds");
  // Passing both --states and --times is rejected while parsing, before the callback runs.
  states->excludes(times);
  add_output_options(*data, *output);
  data->callback([options, output] {
    const instrument_target target = options->target.resolve();
    explained(target, [&] {
      prepare_session(target);
      described([&] {
        auto sink = make_column_sink(*output, std::cout);
        terminal_progress progress;
        counting_sink counted(*sink, progress);
        fetch_data(*options, target.address, counted, progress);
        // The progress display is cleared before the transfer summary is printed.
        progress.clear();
        report_summary(counted);
      });
    });
  });
}

}  // namespace kn::cli
