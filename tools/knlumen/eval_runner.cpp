/*
 * Runs parsed statements against automation objects through IDispatch late binding. evaluator::run
 * parses a text, evaluates heads and member chains, and keeps case-insensitive variables. It also
 * creates, on first need, a default object whose members stand for unqualified names. Every
 * failure in between travels as an hresult_error caught once in run, which turns it into an
 * outcome. call_member hands refused arguments on to default members, and statement_printer turns
 * outcomes into output and error lines. run_statements and run_macro feed the printer from a list
 * or a stream and return their failure counts.
 */
#include "tools/knlumen/eval_runner.h"

#include <climits>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/automation/text.h"
#include "platform/com/invoke.h"
#include "platform/com/server.h"

namespace kn::cli {

namespace {

// Variables are keyed by ASCII-lowercased names, so "X" and "x" find the same binding.
std::string lower(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The system's text for hr without its line end; empty when there is none.
std::string system_text(HRESULT hr) {
  std::string text = kn::hresult_message(hr);
  // Trailing blanks and CR/LF are trimmed so the text fits inside one output line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

std::string with_system_text(std::string prefix, HRESULT hr) {
  std::string text = system_text(hr);
  // For a code the system has no text for, a prefix "Foo: " gives "Foo: failed".
  return text.empty() ? prefix + "failed" : prefix + text;
}

// A failure with its text, as the named source raised it; caught once in run().
[[noreturn]] void fail_from(HRESULT hr, std::string description, std::string source) {
  throw kn::hresult_error(hr, std::move(description)).with_source(std::move(source));
}

[[noreturn]] void fail(HRESULT hr, std::string description) {
  fail_from(hr, std::move(description), std::string(eval_error_source));
}

// A failed call of `member` without a description of its own gets the system's text, naming the
// argument the member refused where the failure is about one argument.
[[noreturn]] void fail_call(const kn::hresult_error& e, UINT arg_err, std::size_t args, bool put,
                            const std::string& member) {
  std::string description = e.description();
  if (description.empty()) {
    std::string where = member + ": ";
    const HRESULT hr = e.code();
    // Only these codes are taken as being about one argument. arg_err starts at UINT_MAX in
    // call_member, so the bound check below skips cases where no argument was named.
    bool per_argument =
        hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND || hr == DISP_E_OVERFLOW;
    if (per_argument && arg_err < args) {
      // A put passes its value last, so the index args - 1 is reported as the assigned value;
      // other indexes become 1-based argument numbers.
      if (put && arg_err == args - 1)
        where += "the value assigned: ";
      else
        where += "argument " + std::to_string(arg_err + 1) + ": ";
    }
    description = with_system_text(where, hr);
  }
  fail_from(e.code(), std::move(description), e.source());
}

}  // namespace

HRESULT create_registered_object(std::string_view progid, IDispatch** out) noexcept {
  // The out pointer is cleared first, so callers see null on every failure path.
  if (!out) return E_POINTER;
  *out = nullptr;
  return kn::guard({}, [&] {
    std::u16string name = kn::to_utf16(progid);
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(name.c_str(), &clsid);
    if (FAILED(hr)) return hr;
    // Only in-process servers are requested, so a ProgID registered just as a local server fails
    // here.
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                            reinterpret_cast<void**>(out));
  });
}

evaluator::evaluator(object_creator create, std::string default_progid)
    : create_(std::move(create)), default_progid_(std::move(default_progid)) {}

// Variables may hold the last references to objects of loaded libraries: release them before
// the default object, in a defined order.
evaluator::~evaluator() {
  variables_.clear();
  default_ = nullptr;
}

const VARIANT* evaluator::variable(std::string_view name) const {
  auto it = variables_.find(lower(name));
  return it == variables_.end() ? nullptr : &it->second;
}

VARIANT* evaluator::bound(std::string_view name) {
  auto it = variables_.find(lower(name));
  return it == variables_.end() ? nullptr : &it->second;
}

outcome evaluator::run(std::string_view text) {
  outcome o;
  try {
    // A syntax error becomes E_INVALIDARG carrying the parser's column text, and takes the same
    // catch path as a runtime failure.
    auto parsed = parse_statement(text);
    if (auto* e = std::get_if<parse_error>(&parsed)) fail(E_INVALIDARG, e->text());
    const statement& s = std::get<statement>(parsed);
    switch (s.type) {
      case statement::kind::evaluate:
        o.value = evaluate(s.target);
        break;
      case statement::kind::bind: {
        // The value goes into the outcome before it is moved into the variable, so the line
        // printed shows what was bound.
        kn::variant value = evaluate(s.target);
        o.value = value;
        variables_[lower(s.name)] = std::move(value);
        break;
      }
      case statement::kind::put:
        put(s);
        break;
    }
  } catch (const kn::hresult_error& e) {
    o.ok = false;
    o.error.hr = e.code();
    // The error's own source and description are kept only when it carries a description;
    // otherwise the evaluator's source name and the system's text for the code are used.
    o.error.source = e.described() ? e.source() : std::string(eval_error_source);
    o.error.description = e.described() ? e.description() : system_text(e.code());
  } catch (const std::bad_alloc&) {
    o.ok = false;
    o.error.hr = E_OUTOFMEMORY;
    o.error.description = system_text(E_OUTOFMEMORY);
  } catch (const std::exception& e) {
    o.ok = false;
    o.error.hr = E_FAIL;
    o.error.source = std::string(eval_error_source);
    o.error.description = e.what();
  }
  // A failed statement never leaves a partial value in its outcome.
  if (!o.ok) o.value.clear();
  return o;
}

namespace {

// The object whose member `.name` is wanted from value v.
com_ptr<IDispatch> object_of(const VARIANT& v, const std::string& name) {
  const VARIANT* p = &v;
  // One level of VT_BYREF|VT_VARIANT is followed, which is the form a variable passed by reference
  // takes.
  if (p->vt == (VT_BYREF | VT_VARIANT) && p->pvarVal) p = p->pvarVal;
  IUnknown* unknown = nullptr;
  if (p->vt == VT_DISPATCH || p->vt == VT_UNKNOWN)
    unknown = p->punkVal;
  else if ((p->vt == (VT_BYREF | VT_DISPATCH) || p->vt == (VT_BYREF | VT_UNKNOWN)) && p->ppunkVal)
    unknown = *p->ppunkVal;
  else
    fail(DISP_E_TYPEMISMATCH, "." + name + " needs an object, but the value is " + vt_name(p->vt));
  if (!unknown) fail(E_POINTER, "." + name + " needs an object, but the value is Nothing");
  com_ptr<IDispatch> object;
  // The object is reached through QueryInterface, so a VT_UNKNOWN holding an automation object
  // also works; a success with a null pointer counts as failure.
  if (FAILED(unknown->QueryInterface(IDispatch::iid, object.put_void())) || !object)
    fail(E_NOINTERFACE, "." + name + ": the object has no automation interface");
  return object;
}

VARTYPE conversion_type(conversion c) {
  switch (c) {
    case conversion::cint:
      return VT_I2;
    case conversion::clng:
      return VT_I4;
    case conversion::cdbl:
      return VT_R8;
    case conversion::cbyte:
      return VT_UI1;
  }
  return VT_EMPTY;
}

const char* conversion_name(conversion c) {
  static constexpr const char* names[] = {"CInt", "CLng", "CDbl", "CByte"};
  return names[static_cast<int>(c)];
}

kn::variant literal_value(const literal& l) {
  switch (l.type) {
    case literal::kind::string:
      return kn::variant(l.text);
    case literal::kind::integer:
      return kn::variant(static_cast<LONG>(l.integer));
    case literal::kind::short_integer:
      return kn::variant(static_cast<SHORT>(l.integer));
    case literal::kind::number:
      return kn::variant(l.number);
    case literal::kind::boolean:
      return kn::variant(l.boolean);
    case literal::kind::empty:
      break;
  }
  return kn::variant();
}

}  // namespace

kn::variant evaluator::evaluate(const expression& e) {
  kn::variant v = evaluate_head(e);
  for (const call& member : e.members) {
    com_ptr<IDispatch> object = object_of(v, member.name);
    // Each member works on the object the previous one returned. Passing both METHOD and
    // PROPERTYGET lets one syntax call methods and read properties.
    v = invoke(object, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr);
  }
  return v;
}

kn::variant evaluator::evaluate_head(const expression& e) {
  if (const auto* l = std::get_if<literal>(&e.head)) return literal_value(*l);
  if (const auto* g = std::get_if<group>(&e.head)) return evaluate(*g->inner);
  if (const auto* c = std::get_if<call>(&e.head)) {
    // A bound variable shadows a default-object member of the same name: "x" yields the variable's
    // value, while "x(1)" calls the default member of the object it holds.
    if (const VARIANT* var = bound(c->name)) {
      if (!c->parenthesized) return kn::variant(*var);
      return invoke(variable_object(*c), *c, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, true);
    }
    return invoke(default_object(), *c, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr);
  }
  if (const auto* co = std::get_if<create_object>(&e.head)) {
    kn::variant value = evaluate(*co->progid);
    kn::variant progid;
    // The ProgID may come from any expression that converts to text, such as a variable holding a
    // string.
    if (FAILED(VariantChangeType(&progid, &value, 0, VT_BSTR)))
      fail(DISP_E_TYPEMISMATCH,
           "CreateObject needs a ProgID text, but the value is " + vt_name(value.vt));
    com_ptr<IDispatch> object = create(kn::to_utf8(progid.bstrVal));
    return kn::variant(object.get());
  }
  // Every other head alternative returned above, so only a conversion remains here.
  const auto& conv = std::get<converted>(e.head);
  kn::variant value = evaluate(*conv.value);
  kn::variant out;
  // The standard variant coercion decides the result, and its failure code is kept: CByte(300)
  // fails with the coercion's overflow code and the system's text for it.
  HRESULT hr = VariantChangeType(&out, &value, 0, conversion_type(conv.to));
  if (FAILED(hr))
    fail(hr, with_system_text(
                 std::string(conversion_name(conv.to)) + " of " + vt_name(value.vt) + ": ", hr));
  return out;
}

// The object in a variable written with arguments, whose default member takes them.
com_ptr<IDispatch> evaluator::variable_object(const call& c) {
  // Both callers check bound(c.name) first, so v is never null here.
  const VARIANT* v = bound(c.name);
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  // This check exists to give a message explaining that a variable needs an object to take
  // arguments; object_of alone would give a generic one.
  if (v->vt != VT_DISPATCH && v->vt != VT_UNKNOWN)
    fail(DISP_E_TYPEMISMATCH, "'" + c.name + "' holds " + vt_name(v->vt) +
                                  "; only an object takes arguments (for its default member)");
  return object_of(*v, c.name);
}

com_ptr<IDispatch> evaluator::create(std::string_view progid) {
  // Error info left by an earlier call is cleared, so take_error_info reports only this creation's
  // details.
  kn::clear_error_info();
  com_ptr<IDispatch> object;
  HRESULT hr = E_UNEXPECTED;
  try {
    // The creator is supplied by the caller; a bad_alloc from it becomes E_OUTOFMEMORY, and other
    // exceptions reach run.
    hr = create_(progid, object.put());
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  // A success that yields no object is treated as a failure, so this function never returns null.
  if (SUCCEEDED(hr) && !object) hr = E_POINTER;
  if (FAILED(hr)) {
    object = nullptr;
    kn::error_details d = kn::take_error_info(hr);
    if (d.description.empty())
      d.description = with_system_text("cannot create \"" + std::string(progid) + "\": ", hr);
    fail_from(hr, std::move(d.description), std::move(d.source));
  }
  return object;
}

com_ptr<IDispatch> evaluator::default_object() {
  // A failed creation is tried again by the next statement that needs it.
  if (!default_) default_ = create(default_progid_);
  return default_;
}

kn::variant evaluator::invoke(const com_ptr<IDispatch>& object, const call& member, WORD flags,
                              const expression* put_value, bool to_default) {
  // A variable alone is passed by reference, so [out] parameters land in it; a put's value
  // comes last.
  const std::size_t count = member.args.size() + (put_value ? 1 : 0);
  // values owns the evaluated arguments, and args holds the VARIANTs actually passed; both live
  // until call_member returns.
  std::vector<kn::variant> values(count);
  std::vector<VARIANT> args(count);
  for (std::size_t i = 0; i < member.args.size(); ++i) {
    const expression* arg = member.args[i].value.get();
    if (!arg) {
      // An empty argument becomes the missing-argument marker, so the server applies its own
      // default.
      values[i] = kn::variant::missing();
    } else if (const call* name_only = arg->bare_name(); name_only && bound(name_only->name)) {
      // For a by-reference argument, values[i] stays empty, and args[i] points into the variable's
      // stored VARIANT.
      args[i] = kn::by_ref(*bound(name_only->name));
      continue;
    } else {
      values[i] = evaluate(*arg);
    }
    args[i] = values[i];
  }
  if (put_value) {
    values.back() = evaluate(*put_value);
    args.back() = values.back();
  }
  const bool put = put_value != nullptr;
  if (to_default)
    return call_member(object, DISPID_VALUE, member.name + "'s default member", flags, args, put,
                       0);
  return call_member(object, member.name, member.name, flags, args, put, 0);
}

// How many default members deep arguments are handed on (an object may be its own default).
constexpr int max_default_depth = 8;

kn::variant evaluator::call_member(const com_ptr<IDispatch>& object, kn::member_ref target,
                                   const std::string& shown, WORD flags,
                                   std::span<const VARIANT> args, bool put, int depth) {
  UINT arg_err = UINT_MAX;
  kn::clear_error_info();
  try {
    return kn::invoke(object.get(), target, flags, args, &arg_err);
  } catch (const kn::hresult_error& e) {
    // As Basic does, arguments given to a property that takes none (or that cannot be written at
    // all, for a put) go to its value's default member: `Modules(0)` is `Modules.Item(0)`.
    const bool refused =
        e.code() == DISP_E_BADPARAMCOUNT || (put && e.code() == DISP_E_MEMBERNOTFOUND);
    // A retry needs arguments to hand on (a put's value alone does not count), and the depth limit
    // stops an object whose default member returns itself. For "Modules(0)", Modules refuses one
    // argument with DISP_E_BADPARAMCOUNT, is read with none, and its value's default member
    // receives the 0.
    if (refused && args.size() > (put ? 1u : 0u) && depth < max_default_depth) {
      if (auto value = default_member_value(object, target, shown))
        return call_member(value, DISPID_VALUE, shown + "'s default member", flags, args, put,
                           depth + 1);
    }
    // When no retry applies, or no default object was found, the original error is reported with
    // its argument index.
    fail_call(e, arg_err, args.size(), put, shown);
  }
}

// The object a property holds, read without arguments; null when there is no such property or
// its value is no object. Only a property is read: a method that refused the arguments is not
// run without them. A property that exists but fails to give its value fails the statement with
// its own error ("not connected" says more than "invalid number of parameters").
com_ptr<IDispatch> evaluator::default_member_value(const com_ptr<IDispatch>& object,
                                                   kn::member_ref target,
                                                   const std::string& shown) {
  kn::call_outcome plain = kn::try_invoke(object.get(), target, DISPATCH_PROPERTYGET, {});
  if (!plain.ok()) {
    const HRESULT hr = plain.code;
    // These codes mean there is no property readable without arguments; null lets the caller
    // report the original refusal instead.
    if (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTFOUND)
      return nullptr;
    std::string description =
        plain.description.empty() ? with_system_text(shown + ": ", hr) : plain.description;
    fail_from(hr, std::move(description), plain.source);
  }
  try {
    return kn::object_of(plain.value);
  } catch (const kn::hresult_error&) {
    return nullptr;  // not an object: the arguments' own error stands
  }
}

void evaluator::put(const statement& s) {
  const expression& target = s.target;
  com_ptr<IDispatch> object;
  const call* property = nullptr;
  // With no members, the parser's assignable rule guarantees the head is a call.
  if (target.members.empty()) {
    property = &std::get<call>(target.head);
    if (bound(property->name)) {
      // A put to a bare variable name is refused instead of being sent to a default-object
      // property of that name.
      if (!property->parenthesized)
        fail(E_INVALIDARG, "'" + property->name + "' is a variable; bind it with " +
                               property->name + " := value");
      invoke(variable_object(*property), *property, DISPATCH_PROPERTYPUT, &s.value, true);
      return;
    }
    object = default_object();
  } else {
    // All members but the last are read as usual; the last one is the property written on the
    // object that the chain yields.
    kn::variant v = evaluate_head(target);
    for (std::size_t i = 0; i + 1 < target.members.size(); ++i)
      v = invoke(object_of(v, target.members[i].name), target.members[i],
                 DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr);
    property = &target.members.back();
    object = object_of(v, property->name);
  }
  invoke(object, *property, DISPATCH_PROPERTYPUT, &s.value);
}

std::string outcome_line(outcome& o, output_style style) {
  if (o.ok) {
    try {
      // Formatting may throw for a value it cannot show; the outcome then becomes a failure, and
      // the line becomes its error text.
      return format_value(o.value, style);
    } catch (const kn::hresult_error& e) {
      o.ok = false;
      o.error.hr = e.code();
      o.error.source = std::string(eval_error_source);
      o.error.description = e.description();
    }
  }
  return format_error(o.error, style);
}

bool statement_printer::run(evaluator& eval, std::string_view text, const std::string& where) {
  outcome o = eval.run(text);
  return print(o, where);
}

bool statement_printer::print(outcome& o, const std::string& where) {
  std::string line = outcome_line(o, style);
  // In plain style, only successes go to out. In JSON every outcome is a line on out, and failures
  // are also repeated in plain text on err.
  if (o.ok || style == output_style::json) out << line << '\n' << std::flush;
  if (o.ok) return true;
  ++failed;
  if (style == output_style::json) line = format_error(o.error, output_style::plain);
  err << "knlumen eval: " << where << ": " << line << '\n' << std::flush;
  return false;
}

int run_statements(evaluator& eval, const std::vector<std::string>& statements,
                   statement_printer& printer) {
  const int before = printer.failed;
  for (std::size_t i = 0; i < statements.size(); ++i)
    printer.run(eval, statements[i], "statement " + std::to_string(i + 1));
  // printer.failed accumulates across calls, so the difference gives the failures of this batch
  // alone.
  return printer.failed - before;
}

int run_macro(evaluator& eval, std::istream& in, const std::string& name,
              statement_printer& printer) {
  const int before = printer.failed;
  std::string line;
  for (std::size_t number = 1;; ++number) {
    // Read by hand so that a line without an end cannot take all memory.
    line.clear();
    bool too_long = false, ended = false;
    // Bytes past max_macro_line are read and dropped, so the next line starts at the right place;
    // the long line is then reported rather than run.
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
      if (c == '\n') {
        ended = true;
        break;
      }
      if (line.size() < max_macro_line)
        line += static_cast<char>(c);
      else
        too_long = true;
    }
    if (in.bad())
      throw std::runtime_error("cannot read " + name + " (line " + std::to_string(number) + ")");
    // End of input with nothing read ends the loop, while a last line without a newline is still
    // handled below.
    if (!ended && line.empty() && !too_long) break;
    // A UTF-8 byte order mark at the start of the first line is removed so it never reaches the
    // parser.
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    // One trailing CR is removed, so CRLF files read like LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string where = name + ":" + std::to_string(number);
    if (too_long) {
      outcome o;
      o.ok = false;
      o.error.hr = E_INVALIDARG;
      o.error.source = std::string(eval_error_source);
      o.error.description = "line longer than " + std::to_string(max_macro_line) + " bytes";
      printer.print(o, where);
    } else if (!is_blank_statement(line)) {
      printer.run(eval, line, where);
    }
    // A line ended by end of input rather than a newline is the last one.
    if (!ended) break;
  }
  return printer.failed - before;
}

}  // namespace kn::cli
