// knlumen describe: the members of an object as its type information lists them.
#include <algorithm>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/automation/hresult_error.h"
#include "platform/automation/text.h"
#include "platform/com/server.h"
#include "client/describe.h"
#include "tools/knlumen/commands.h"
#include "tools/knlumen/eval_runner.h"

namespace kn::cli {
namespace {

// A ProgID candidate needs at least one dot and only ASCII letters, digits, underscores and dots.
// "KNLumen.Instrument" passes, while "Modules(0)" fails on its parentheses and so never reaches
// the registry.
bool looks_like_progid(const std::string& text) {
  if (text.find('.') == std::string::npos) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.';
  });
}

// The object to describe: a registered ProgID's new object, else what the expression yields.
kn::com_ptr<IDispatch> object_for(evaluator& eval, const std::string& target) {
  // The registry lookup only tells a ProgID from an expression. When CLSIDFromProgID fails, the
  // text falls through to the evaluator, so a dotted expression such as "x.Name" still works.
  if (looks_like_progid(target)) {
    CLSID clsid{};
    std::u16string name = kn::to_utf16(target);
    if (SUCCEEDED(CLSIDFromProgID(name.c_str(), &clsid))) {
      kn::com_ptr<IDispatch> object;
      HRESULT hr = create_registered_object(target, object.put());
      if (FAILED(hr)) {
        kn::error_details d = kn::take_error_info(hr);
        throw std::runtime_error("cannot create '" + target + "': " +
                                 (d.description.empty() ? kn::hresult_message(hr) : d.description));
      }
      return object;
    }
  }
  outcome o = eval.run(target);
  if (!o.ok) {
    std::string error = format_error(o.error, output_style::plain);
    // If the text looked like a ProgID but was neither registered nor a valid expression, the
    // message names both attempts.
    if (looks_like_progid(target))
      throw std::runtime_error("'" + target +
                               "' is no registered ProgID, and as an expression: " + error);
    throw std::runtime_error(target + ": " + error);
  }
  // object_of throws hresult_error for a value that is not an object; here that becomes a message
  // naming the value's variant type.
  try {
    return kn::object_of(o.value);
  } catch (const kn::hresult_error&) {
    throw std::runtime_error(target + " gives " + vt_name(o.value.vt) + ", not an object");
  }
}

}  // namespace

void add_describe_command(CLI::App& app) {
  auto args = std::make_shared<std::vector<std::string>>();
  CLI::App* cmd = app.add_subcommand(
      "describe", "List an object's members: dispatch ids, kinds, parameters and help strings");
  cmd->add_option("target", *args,
                  "A ProgID, or an expression as eval reads it; statements before it run first "
                  "(such as Connect(\"host\"))")
      ->required();
  cmd->footer(
      "Examples: knlumen describe KNLumen.Instrument; knlumen describe 'Connect(\"host\")' "
      "'Modules(0)'. Parameters in [ ] are optional, = gives the default.");
  cmd->callback([args] {
    evaluator eval;
    // Every argument but the last runs first, in order, in the same evaluator. Bindings and
    // connections made there are seen by the target, and the first failure stops the command.
    for (std::size_t i = 0; i + 1 < args->size(); ++i) {
      outcome o = eval.run((*args)[i]);
      if (!o.ok)
        throw std::runtime_error((*args)[i] + ": " + format_error(o.error, output_style::plain));
    }
    const std::string& target = args->back();
    kn::com_ptr<IDispatch> object = object_for(eval, target);
    std::cout << client::describe_object(object.get(), target) << std::flush;
  });
}

}  // namespace kn::cli
