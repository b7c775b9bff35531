// Runs `knlumen eval` statements late-bound against automation objects, like a macro's
// immediate window: GetIDsOfNames + Invoke for every member, variables kept between statements.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/error.h"
#include "client/value_format.h"
#include "platform/com/invoke.h"
#include "tools/knlumen/eval_parser.h"

namespace kn::cli {

// The texts of values and errors are the client library's.
using client::format_error;
using client::format_value;
using client::hresult_text;
using client::json_string;
using client::output_style;
using client::shortest_text;
using client::vt_name;

// What one statement gave: its value (a put gives VT_EMPTY), or the error that stopped it.
struct outcome {
  bool ok = true;
  kn::variant value;
  kn::error_details error;
};

// Creates an object by ProgID and hands out its IDispatch (null on failure, with the thread's
// error information as the class left it).
using object_creator = std::function<HRESULT(std::string_view progid, IDispatch** out)>;

// CLSIDFromProgID + CoCreateInstance of an in-process server, asking for IDispatch.
HRESULT create_registered_object(std::string_view progid, IDispatch** out) noexcept;

inline constexpr std::string_view default_object_progid = "KNLumen.Instrument";

// The source our own errors (syntax, unbound names, values that are not objects) carry.
inline constexpr std::string_view eval_error_source = "knlumen";

class evaluator {
 public:
  explicit evaluator(object_creator create = create_registered_object,
                     std::string default_progid = std::string(default_object_progid));
  evaluator(const evaluator&) = delete;
  evaluator& operator=(const evaluator&) = delete;
  ~evaluator();

  // Parses and runs one statement. Never throws: every failure is the outcome's error.
  outcome run(std::string_view statement);

  // The value bound to a variable (names are case-insensitive); null when unbound.
  const VARIANT* variable(std::string_view name) const;

 private:
  kn::variant evaluate(const expression& e);
  kn::variant evaluate_head(const expression& e);
  // to_default: the arguments go to the object's default member (dispatch id 0); the call's
  // name only names it in errors.
  kn::variant invoke(const com_ptr<IDispatch>& object, const call& member, WORD flags,
                     const expression* put_value, bool to_default = false);
  com_ptr<IDispatch> variable_object(const call& c);
  kn::variant call_member(const com_ptr<IDispatch>& object, kn::member_ref target,
                          const std::string& shown, WORD flags, std::span<const VARIANT> args,
                          bool put, int depth);
  com_ptr<IDispatch> default_member_value(const com_ptr<IDispatch>& object, kn::member_ref target,
                                          const std::string& shown);
  void put(const statement& s);
  com_ptr<IDispatch> default_object();
  com_ptr<IDispatch> create(std::string_view progid);
  VARIANT* bound(std::string_view name);

  object_creator create_;
  std::string default_progid_;
  com_ptr<IDispatch> default_;
  std::map<std::string, kn::variant> variables_;  // by lower-case name; nodes never move
};

// The statement's line: its value, or its error (also when the value cannot be shown, which then
// turns the outcome into a failure).
std::string outcome_line(outcome& o, output_style style);

// How statements' lines are printed. A value is one line on out. A failure is one line on err,
// `knlumen eval: WHERE: error ...` (WHERE is "statement 2" or "macro.txt:7"); with --json its
// error object also goes to out, so that out keeps one object per statement.
struct statement_printer {
  output_style style = output_style::plain;
  std::ostream& out;
  std::ostream& err;
  int failed = 0;

  // Runs one statement and prints its line; false when it failed.
  bool run(evaluator& eval, std::string_view text, const std::string& where);
  // Prints what a statement gave; false when it failed.
  bool print(outcome& o, const std::string& where);
};

// Runs the statements in order; returns how many failed.
int run_statements(evaluator& eval, const std::vector<std::string>& statements,
                   statement_printer& printer);

// The longest line a macro may hold.
inline constexpr std::size_t max_macro_line = 1 << 20;

// Runs a macro as it is read: one statement a line, blank lines and lines of nothing but a
// ' comment skipped, a CR before the line end and a UTF-8 byte order mark at the start left out.
// A line longer than max_macro_line is a failed statement. `name` names the text in errors.
// Returns how many statements failed; throws std::runtime_error when the text cannot be read.
int run_macro(evaluator& eval, std::istream& in, const std::string& name,
              statement_printer& printer);

}  // namespace kn::cli
