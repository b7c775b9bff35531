// The knlumen Python module: late-bound automation objects, their values as Python and numpy
// values, events through connection points, and label data as numpy arrays.
#include <pybind11/pybind11.h>
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tools/vcd/vcd_output.h"
#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "gateway/KNGatewaySvr.h"
#include "instrument/KNInstrumentSvr.h"
#include "platform/automation/guid.h"
#include "platform/automation/hresult.h"
#include "platform/automation/text.h"
#include "platform/com/connection.h"
#include "platform/com/enum.h"
#include "platform/com/error.h"
#include "platform/com/implements.h"
#include "platform/com/invoke.h"
#include "platform/com/server.h"
#include "python/values.h"
#include "tests/testlib/KNTestSvr.h"
#include "tools/knlumen/file_data.h"

namespace kn::py_bridge {
namespace {

// ---- errors -----------------------------------------------------------------------------------

PyObject* error_type = nullptr;           // knlumen.Error
PyObject* argument_error_type = nullptr;  // knlumen.ArgumentError (also a TypeError)

inline constexpr HRESULT CO_E_OBJNOTCONNECTED = static_cast<HRESULT>(0x800401FD);

std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

[[noreturn]] void raise(PyObject* type, HRESULT hr, const std::string& source,
                        const std::string& description, const std::string& message) {
  py::object error = py::reinterpret_borrow<py::object>(type)(message);
  error.attr("hresult") = static_cast<long long>(static_cast<unsigned>(hr));
  error.attr("source") = source;
  error.attr("description") = description;
  PyErr_SetObject(type, error.ptr());
  throw py::error_already_set();
}

bool is_argument_failure(HRESULT hr) {
  return hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL || hr == DISP_E_TYPEMISMATCH ||
         hr == DISP_E_BADVARTYPE || hr == DISP_E_OVERFLOW;
}

// Raises the failure of a call of `member` as knlumen.Error (an argument the callee refused as
// knlumen.ArgumentError, which is a TypeError too).
[[noreturn]] void raise_failure(const call_outcome& out, std::string_view member) {
  std::string description = out.description;
  if (is_argument_failure(out.hr)) {
    std::string message = std::string(member) + "(): ";
    message += description.empty() ? "wrong arguments (" + hex(out.hr) + ")" : description;
    if (out.arg_err != UINT_MAX) message += " (argument " + std::to_string(out.arg_err + 1) + ")";
    raise(argument_error_type, out.code, out.source, description, message);
  }
  raise(error_type, out.code, out.source, description,
        description.empty() ? std::string(member) + ": automation error " + hex(out.code)
                            : description);
}

// The bridge's own refusal of a call's arguments, before the object sees them: hr tells which
// (DISP_E_BADPARAMCOUNT, DISP_E_PARAMNOTFOUND, DISP_E_PARAMNOTOPTIONAL, DISP_E_TYPEMISMATCH).
[[noreturn]] void raise_arguments(std::string_view member, const std::string& what,
                                  HRESULT hr = DISP_E_BADPARAMCOUNT) {
  raise(argument_error_type, hr, "", what, std::string(member) + "(): " + what);
}

// ---- type library metadata --------------------------------------------------------------------

struct known_interface {
  IID iid;
  const dispatch_table& (*table)();
};

template <class... I>
std::vector<known_interface> interfaces() {
  return {known_interface{I::iid, &I::dispatch}...};
}

// Every dual interface of the type libraries this module knows (the test deliverable's too, so
// that its tests see [out] parameters as users do). Their dispatch metadata names the [out]
// parameters that come back in the result tuple.
const std::vector<known_interface>& known_interfaces() {
  static const std::vector<known_interface> all =
      interfaces<IModule, IModules, IAnalyzerModule, IScopeModule, IEmulatorModule, IPattgenModule,
                 IAcquisitionLabel, IAcquisitionLabels, IAcquisition, ITool, ITools, IListingTool,
                 IFileoutTool, ICompareLabelPair, ICompareLabelPairs, ICompareTool, IInstrument,
                 IKNGatewayTrace, IKNGatewayEmul, IKNApplicationDataTransferType,
                 IKNGridApplicationDataTransferType, IKNRawDataEventSink, IKNTransferType,
                 IKNTransferRawDataType, IKNTransferBroker, IKNCategoryIDUtil, IKNTestWidget>();
  return all;
}

// The names of the events of the outgoing interfaces this module knows, by dispatch id.
struct known_events {
  IID iid;
  std::vector<std::pair<DISPID, const char*>> names;
};
const std::vector<known_events>& event_names() {
  static const std::vector<known_events> all = {
      {_IKNTestWidgetEvents::iid, {{DISPID_KNTestWidget_Pinged, "Pinged"}}},
      {_IKNRawDataEventSinkEvents::iid,
       {{DISPID_NumSelectedItemsModified, "NumSelectedItemsModified"}}},
  };
  return all;
}

// A member as a Python attribute resolves to: its dispatch id and declared kinds.
struct resolved {
  DISPID id = DISPID_UNKNOWN;
  std::string name;  // as declared (or as asked, without metadata)
  const member_info* method = nullptr;
  const member_info* get = nullptr;
  const member_info* put = nullptr;
};

// The members of one dual interface as Python attributes, resolved once per name as written.
struct type_info {
  const dispatch_table* table = nullptr;
  std::unordered_map<std::string, resolved> names;
};

// The metadata of an object: of the most derived known interface it answers; null for an
// object of no known interface.
type_info* type_of(IDispatch* object) {
  static std::unordered_map<const dispatch_table*, type_info> types;
  const dispatch_table* best = nullptr;
  for (const known_interface& k : known_interfaces()) {
    com_ptr<IUnknown> answer;
    if (FAILED(object->QueryInterface(k.iid, answer.put_void()))) continue;
    const dispatch_table& t = k.table();
    if (!best || t.members().size() > best->members().size()) best = &t;
  }
  if (!best) return nullptr;
  type_info& info = types[best];
  info.table = best;
  return &info;
}

// ---- objects ----------------------------------------------------------------------------------

struct object;
// Every live Object, so that unloading the libraries can disconnect them first.
std::unordered_set<object*>& live_objects() {
  static std::unordered_set<object*> all;
  return all;
}

struct object {
  explicit object(com_ptr<IDispatch> p) : ptr(std::move(p)), type(type_of(ptr.get())) {
    // Without metadata the names resolve per object: another object may number them otherwise.
    if (!type) {
      own_type = std::make_unique<type_info>();
      type = own_type.get();
    }
    live_objects().insert(this);
  }
  ~object() { live_objects().erase(this); }
  object(const object&) = delete;
  object& operator=(const object&) = delete;

  IDispatch* get() const {
    if (!ptr)
      raise(error_type, CO_E_OBJNOTCONNECTED, "", "The object's library has been unloaded",
            "The object's library has been unloaded");
    return ptr.get();
  }
  com_ptr<IDispatch> ptr;
  type_info* type;
  std::unique_ptr<type_info> own_type;
};

// A member of an object, resolved; raises AttributeError when the object has none of that name.
const resolved& resolve(object& self, std::string_view name) {
  auto found = self.type->names.find(std::string(name));
  if (found != self.type->names.end()) return found->second;
  call_outcome out;
  DISPID id = DISPID_UNKNOWN;
  try {
    id = dispid_of(self.get(), name);
  } catch (const hresult_error& e) {
    if (e.code() == DISP_E_UNKNOWNNAME || e.code() == E_NOTIMPL) {
      PyErr_SetString(PyExc_AttributeError,
                      ("object has no member '" + std::string(name) + "'").c_str());
      throw py::error_already_set();
    }
    out.hr = out.code = e.code();
    out.description = e.description();
    out.source = e.source();
    raise_failure(out, name);
  }
  resolved r;
  r.id = id;
  r.name = std::string(name);
  if (const dispatch_table* t = self.type->table) {
    r.method = t->find(id, member_kind::method);
    r.get = t->find(id, member_kind::propget);
    r.put = t->find(id, member_kind::propput);
    for (const member_info* m : {r.method, r.get, r.put})
      if (m) r.name = m->name;
  }
  return self.type->names[std::string(name)] = std::move(r);
}

// The declared parameters a Python call fills, and the [out] values it returns.
bool takes_argument(const param_info& p) {
  return (p.flags & pf_in) && !(p.flags & pf_retval);
}
bool gives_out(const param_info& p) {
  return (p.flags & pf_out) && !(p.flags & pf_retval);
}
bool required(const param_info& p) {
  return takes_argument(p) && !(p.flags & pf_optional);
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Calls a member with Python arguments. With its declaration, [out] parameters are passed by
// reference and come back after the return value: nothing, the one value, or a tuple.
py::object call(object& self, const resolved& r, const member_info* m, WORD flags,
                const py::args& args, const py::kwargs& kwargs) {
  IDispatch* target = self.get();
  if (!m) {
    if (kwargs && py::len(kwargs))
      raise_arguments(r.name, "keyword arguments need the member's declaration",
                      DISP_E_PARAMNOTFOUND);
    std::vector<variant> values;
    values.reserve(args.size());
    for (py::handle a : args) values.push_back(from_python(a));
    std::vector<VARIANT> lent(values.begin(), values.end());
    call_outcome out = try_invoke(target, r.id, flags, lent);
    if (!out.ok()) raise_failure(out, r.name);
    return to_python(out.value);
  }

  const std::vector<param_info>& params = m->params;
  std::vector<std::size_t> in_slots;  // declared positions a Python argument fills
  for (std::size_t k = 0; k < params.size(); ++k)
    if (takes_argument(params[k])) in_slots.push_back(k);
  std::size_t needed = 0;
  for (std::size_t s = 0; s < in_slots.size(); ++s)
    if (required(params[in_slots[s]])) needed = s + 1;
  if (args.size() > in_slots.size() || args.size() < needed) {
    std::string what = "takes ";
    what += needed == in_slots.size()
                ? std::to_string(needed)
                : std::to_string(needed) + " to " + std::to_string(in_slots.size());
    what += in_slots.size() == 1 && needed == 1 ? " argument" : " arguments";
    what += " (" + std::to_string(args.size()) + " given)";
    if (args.size() >= needed) raise_arguments(r.name, what);
    // Keyword arguments may fill the rest; checked below.
    if (!kwargs || py::len(kwargs) == 0) raise_arguments(r.name, what);
  }

  // Declared order; the retval is not passed. targets hold [out] values (by reference).
  std::vector<std::optional<variant>> given(params.size());
  try {
    for (std::size_t s = 0; s < args.size(); ++s) given[in_slots[s]] = from_python(args[s]);
    if (kwargs) {
      for (auto [key, value] : kwargs) {
        const std::string k = py::str(key);
        auto slot = std::find_if(in_slots.begin(), in_slots.end(),
                                 [&](std::size_t p) { return same_name(params[p].name, k); });
        if (slot == in_slots.end())
          raise_arguments(r.name, "has no parameter '" + k + "'", DISP_E_PARAMNOTFOUND);
        if (given[*slot]) raise_arguments(r.name, "got parameter '" + k + "' twice");
        given[*slot] = from_python(value);
      }
    }
  } catch (const py::type_error& e) {
    raise_arguments(r.name, e.what(), DISP_E_TYPEMISMATCH);
  }
  for (std::size_t p : in_slots)
    if (required(params[p]) && !given[p])
      raise_arguments(r.name, "missing parameter '" + params[p].name + "'",
                      DISP_E_PARAMNOTOPTIONAL);

  std::vector<variant> targets(params.size());
  std::size_t count = 0;  // arguments passed: through the last given or [out] one
  for (std::size_t k = 0; k < params.size(); ++k)
    if (!(params[k].flags & pf_retval) && (given[k] || gives_out(params[k]))) count = k + 1;
  std::vector<VARIANT> lent(count);
  for (std::size_t k = 0; k < count; ++k) {
    if (gives_out(params[k])) {
      if (given[k]) targets[k] = std::move(*given[k]);
      lent[k] = by_ref(targets[k]);
    } else if (given[k]) {
      lent[k] = *given[k];
    } else {
      lent[k] = variant::missing();
    }
  }
  call_outcome out = try_invoke(target, r.id, flags, lent);
  if (!out.ok()) raise_failure(out, r.name);

  std::vector<py::object> results;
  const bool has_retval = std::any_of(
      params.begin(), params.end(), [](const param_info& p) { return (p.flags & pf_retval) != 0; });
  if (has_retval) results.push_back(to_python(out.value));
  for (std::size_t k = 0; k < count; ++k)
    if (gives_out(params[k])) results.push_back(to_python(targets[k]));
  if (results.empty()) return py::none();
  if (results.size() == 1) return results.front();
  py::tuple t(results.size());
  for (std::size_t i = 0; i < results.size(); ++i) t[i] = results[i];
  return t;
}

// A method (or a property with parameters) of an object, bound, as attribute access gives it.
struct bound_member {
  py::object owner;  // the knlumen.Object
  const resolved* member;
  WORD flags;
};

object& object_of_handle(py::handle h) {
  return h.cast<object&>();
}

py::object get_attribute(py::handle self_handle, const std::string& name) {
  object& self = object_of_handle(self_handle);
  // pywin32's convention for a property put with parameters: SetName(params..., value).
  if (name.size() > 3 && name.compare(0, 3, "Set") == 0 && self.type->table) {
    auto plain = self.type->names.find(name);
    if (plain == self.type->names.end() &&
        self.type->table->id_of(std::string_view(name).substr(3)) != DISPID_UNKNOWN &&
        self.type->table->id_of(std::string_view(name)) == DISPID_UNKNOWN) {
      const resolved& r = resolve(self, std::string_view(name).substr(3));
      if (r.put)
        return py::cast(bound_member{py::reinterpret_borrow<py::object>(self_handle), &r,
                                     DISPATCH_PROPERTYPUT});
    }
  }
  const resolved& r = resolve(self, name);
  if (r.method)
    return py::cast(
        bound_member{py::reinterpret_borrow<py::object>(self_handle), &r, DISPATCH_METHOD});
  if (r.get) {
    const bool needs_args = std::any_of(r.get->params.begin(), r.get->params.end(), required);
    if (needs_args)
      return py::cast(
          bound_member{py::reinterpret_borrow<py::object>(self_handle), &r, DISPATCH_PROPERTYGET});
    return call(self, r, r.get, DISPATCH_PROPERTYGET, py::args(), py::kwargs());
  }
  if (r.put) {
    PyErr_SetString(PyExc_AttributeError, ("property '" + r.name + "' is write-only").c_str());
    throw py::error_already_set();
  }
  // No declaration: a property read, else the member as something to call.
  call_outcome out = try_invoke(self.get(), r.id, DISPATCH_PROPERTYGET, {});
  if (out.ok()) return to_python(out.value);
  if (out.hr == DISP_E_BADPARAMCOUNT || out.hr == DISP_E_PARAMNOTOPTIONAL ||
      out.hr == DISP_E_MEMBERNOTFOUND)
    return py::cast(bound_member{py::reinterpret_borrow<py::object>(self_handle), &r,
                                 static_cast<WORD>(DISPATCH_METHOD | DISPATCH_PROPERTYGET)});
  raise_failure(out, r.name);
}

void set_attribute(object& self, const std::string& name, py::handle value) {
  const resolved& r = resolve(self, name);
  variant v;
  try {
    v = from_python(value);
  } catch (const py::type_error& e) {
    raise_arguments(r.name, e.what(), DISP_E_TYPEMISMATCH);
  }
  const VARIANT arg = v;
  call_outcome out = try_invoke(self.get(), r.id, DISPATCH_PROPERTYPUT, {&arg, 1});
  if (!out.ok()) raise_failure(out, r.name);
}

bool python_attribute(const std::string& name) {
  return name.size() > 1 && name[0] == '_' && name[1] == '_';
}

PyObject* object_getattro(PyObject* self, PyObject* name) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name, &size);
  if (!text) return nullptr;
  std::string n(text, static_cast<std::size_t>(size));
  if (python_attribute(n)) return PyObject_GenericGetAttr(self, name);
  try {
    return get_attribute(self, n).release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const hresult_error& e) {
    PyErr_SetString(error_type, e.what());
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return nullptr;
}

int object_setattro(PyObject* self, PyObject* name, PyObject* value) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name, &size);
  if (!text) return -1;
  std::string n(text, static_cast<std::size_t>(size));
  if (python_attribute(n)) return PyObject_GenericSetAttr(self, name, value);
  if (!value) {
    PyErr_SetString(PyExc_AttributeError, "automation members cannot be deleted");
    return -1;
  }
  try {
    set_attribute(py::handle(self).cast<object&>(), n, value);
    return 0;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
  return -1;
}

// The default member (DISPID_VALUE) with arguments, as a call or an index.
py::object call_default(object& self, const py::args& args, const py::kwargs& kwargs) {
  static resolved value{DISPID_VALUE, "Item", nullptr, nullptr, nullptr};
  resolved r = value;
  if (const dispatch_table* t = self.type->table) {
    r.get = t->find(DISPID_VALUE, member_kind::propget);
    r.method = t->find(DISPID_VALUE, member_kind::method);
    if (r.get) r.name = r.get->name;
  }
  if (r.method) return call(self, r, r.method, DISPATCH_METHOD, args, kwargs);
  return call(self, r, r.get, static_cast<WORD>(DISPATCH_METHOD | DISPATCH_PROPERTYGET), args,
              kwargs);
}

// ---- collections ------------------------------------------------------------------------------

struct enumerator {
  com_ptr<IEnumVARIANT> items;
  py::object next() {
    variant item;
    ULONG fetched = 0;
    HRESULT hr = items->Next(1, &item, &fetched);
    if (FAILED(hr)) {
      call_outcome out;
      out.hr = out.code = hr;
      raise_failure(out, "_NewEnum");
    }
    if (fetched == 0) throw py::stop_iteration();
    return to_python(item);
  }
};

enumerator iterate(object& self) {
  call_outcome out = try_invoke(self.get(), DISPID_NEWENUM,
                                static_cast<WORD>(DISPATCH_METHOD | DISPATCH_PROPERTYGET), {});
  if (!out.ok()) {
    if (out.hr == DISP_E_MEMBERNOTFOUND || out.hr == DISP_E_UNKNOWNNAME)
      throw py::type_error("the object is not a collection (it has no _NewEnum)");
    raise_failure(out, "_NewEnum");
  }
  IUnknown* unknown =
      out.value.vt == VT_UNKNOWN || out.value.vt == VT_DISPATCH ? out.value.punkVal : nullptr;
  enumerator e;
  if (!unknown || FAILED(unknown->QueryInterface(IEnumVARIANT::iid, e.items.put_void())))
    throw py::type_error("the object's _NewEnum gave no enumerator");
  return e;
}

Py_ssize_t length(object& self) {
  py::object count = get_attribute(py::cast(&self, py::return_value_policy::reference), "Count");
  return count.cast<Py_ssize_t>();
}

// ---- events -----------------------------------------------------------------------------------

// Receives the events of one outgoing interface and calls the handler's On<Event> (or <Event>)
// methods with the event's arguments.
class event_sink final : public implements<event_sink, IDispatch> {
 public:
  event_sink(const IID& iid, py::object handler, const known_events* names)
      : iid_(iid), handler_(std::move(handler)), names_(names) {}
  ~event_sink() override {
    py::gil_scoped_acquire gil;
    handler_ = py::object();
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
    if (ppv && riid == iid_) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return implements::QueryInterface(riid, ppv);
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) noexcept override {
    if (result) VariantInit(result);
    py::gil_scoped_acquire gil;
    try {
      std::string name = "Event" + std::to_string(id);
      if (names_)
        for (const auto& [event_id, event_name] : names_->names)
          if (event_id == id) name = event_name;
      py::object fn;
      for (const std::string& candidate : {"On" + name, name})
        if (py::hasattr(handler_, candidate.c_str())) {
          fn = handler_.attr(candidate.c_str());
          break;
        }
      if (!fn) return S_OK;  // the handler takes no interest in this event
      py::tuple args(params ? params->cArgs : 0);
      for (UINT i = 0; params && i < params->cArgs; ++i)
        args[i] = to_python(params->rgvarg[params->cArgs - 1 - i]);
      fn(*args);
      return S_OK;
    } catch (py::error_already_set& e) {
      // A handler's exception cannot cross into the caller: report it as Python reports
      // exceptions it cannot raise.
      e.discard_as_unraisable("knlumen event handler");
    } catch (const std::exception&) {
    }
    return DISP_E_EXCEPTION;
  }

 private:
  IID iid_;
  py::object handler_;
  const known_events* names_;
};

// What WithEvents returns: the advised connection, kept while it lives; attributes not its
// own are the object's.
struct connection;
std::unordered_set<connection*>& live_connections() {
  static std::unordered_set<connection*> all;
  return all;
}

struct connection {
  connection() { live_connections().insert(this); }
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;
  py::object source;  // the knlumen.Object
  py::object handler;
  com_ptr<IConnectionPoint> point;
  DWORD cookie = 0;
  void disconnect() {
    if (point && cookie) point->Unadvise(cookie);
    point.reset();
    cookie = 0;
  }
  ~connection() {
    disconnect();
    live_connections().erase(this);
  }
};

std::unique_ptr<connection> with_events(py::object source, py::object handler) {
  object& self = source.cast<object&>();
  if (py::isinstance<py::type>(handler)) handler = handler();
  com_ptr<IConnectionPointContainer> container;
  if (FAILED(self.get()->QueryInterface(IConnectionPointContainer::iid, container.put_void())))
    throw py::type_error("the object sends no events (it has no connection points)");
  com_ptr<IConnectionPoint> chosen;
  const known_events* names = nullptr;
  IID chosen_iid{};
  // The outgoing interfaces this module names the events of first; else the first the object
  // lists (its events then reach the handler as Event<dispid>).
  for (const known_events& k : event_names()) {
    if (SUCCEEDED(container->FindConnectionPoint(k.iid, chosen.put()))) {
      names = &k;
      chosen_iid = k.iid;
      break;
    }
  }
  com_ptr<IEnumConnectionPoints> points;
  if (!chosen && SUCCEEDED(container->EnumConnectionPoints(points.put()))) {
    ULONG fetched = 0;
    if (points->Next(1, chosen.put(), &fetched) != S_OK || fetched == 0 ||
        FAILED(chosen->GetConnectionInterface(&chosen_iid)))
      chosen.reset();
  }
  if (!chosen) throw py::type_error("the object sends no events (it has no connection points)");
  auto sink = make_self<event_sink>(chosen_iid, handler, names);
  auto c = std::make_unique<connection>();
  HRESULT hr = chosen->Advise(sink->unknown(), &c->cookie);
  if (FAILED(hr)) {
    call_outcome out;
    out.hr = out.code = hr;
    raise_failure(out, "Advise");
  }
  c->source = source;
  c->handler = handler;
  c->point = chosen;
  return c;
}

// ---- creation and unloading ---------------------------------------------------------------------

py::object dispatch(const std::string& progid) {
  try {
    // "{class id}" as it is, else a ProgID.
    const std::optional<GUID> id =
        progid.starts_with('{') ? guid_from_string(progid) : std::nullopt;
    const CLSID clsid = id ? *id : clsid_from_progid(progid);
    return wrap_object(create_instance<IDispatch>(clsid).get());
  } catch (const hresult_error& e) {
    std::string description = e.described() ? e.description() : std::string();
    if (description.empty()) description = "Cannot create '" + progid + "' (" + hex(e.code()) + ")";
    raise(error_type, e.code(), e.source(), description, description);
  }
}

// Disconnects every Object (later use raises knlumen.Error) and every event connection, and
// unloads the libraries nothing holds any more.
void unload_libraries() {
  std::vector<connection*> connections(live_connections().begin(), live_connections().end());
  for (connection* c : connections) c->disconnect();
  std::vector<object*> all(live_objects().begin(), live_objects().end());
  for (object* o : all) o->ptr.reset();
  CoFreeUnusedLibraries();
}

// ---- label data -------------------------------------------------------------------------------

// Collects the columns a Rapid Block transfer sends.
class collecting_sink final : public cli::column_sink {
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
  cli::file_data_options options;
  options.file = path;
  options.dataset = dataset;
  if (labels) options.labels = *labels;
  options.start = start;
  options.count = count;
  collecting_sink sink;
  quiet_progress progress;
  try {
    py::gil_scoped_release unlocked;  // the file is read without Python objects
    cli::file_data(options, sink, progress);
  } catch (const hresult_error& e) {
    raise(error_type, e.code(), e.source(), e.description(), e.what());
  } catch (const std::exception& e) {
    raise(error_type, E_FAIL, "", e.what(), e.what());
  }
  py::object out = make_columns();
  for (auto& [name, column] : sink.columns())
    out[py::str(name)] = column_to_numpy(std::move(column));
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
    std::string description = e.described() ? e.description() : std::string();
    raise(error_type, e.code(), e.source(), description,
          description.empty() ? std::string(member) + ": automation error " + hex(e.code())
                              : description);
  }
}

py::object acquire(const std::string& host, const std::string& module,
                   std::optional<std::vector<std::string>> labels,
                   std::optional<std::pair<LONG, LONG>> states,
                   std::optional<std::pair<double, double>> times) {
  if (states && times) throw py::value_error("states and times exclude each other");
  std::vector<std::pair<std::string, variant>> fetched;
  checked("acquire", [&] {
    // The instrument is asked without Python objects: other Python threads run meanwhile.
    py::gil_scoped_release unlocked;
    auto instrument = create_instance<IInstrument>(clsid_from_progid("KNLumen.Instrument"));
    check(instrument->Connect(bstr(host).get()));
    com_ptr<IModules> modules;
    check(instrument->get_Modules(modules.put()));
    com_ptr<IModule> mod;
    check(modules->get_Item(variant(module), mod.put()));
    com_ptr<IAcquisition> acquisition;
    if (auto analyzer = mod.try_as<IAnalyzerModule>())
      check(analyzer->get_Acquisition(acquisition.put()));
    else if (auto scope = mod.try_as<IScopeModule>())
      check(scope->get_Acquisition(acquisition.put()));
    else
      throw hresult_error(E_INVALIDARG,
                          "Module '" + module + "' acquires no data (only analyzers and scopes)");
    variant first, last;
    if (times) {
      first = variant(times->first);
      last = variant(times->second);
    } else if (states) {
      first = variant(states->first);
      last = variant(states->second);
    } else {
      LONG s = 0, e = 0;
      check(acquisition->get_StartState(&s));
      check(acquisition->get_EndState(&e));
      first = variant(s);
      last = variant(e);
    }
    std::vector<std::string> names;
    if (labels) {
      names = *labels;
    } else {
      com_ptr<IAcquisitionLabels> all;
      check(acquisition->get_AcquisitionLabels(all.put()));
      LONG n = 0;
      check(all->get_Count(&n));
      for (LONG i = 0; i < n; ++i) {
        com_ptr<IAcquisitionLabel> label;
        check(all->get_Item(variant(i), label.put()));
        bstr name;
        check(label->get_Name(name.put()));
        names.push_back(to_utf8(name.get()));
      }
    }
    auto typed = acquisition.as<IinitAcquisition>();
    for (const std::string& name : names) {
      variant values;
      check(typed->GetTypedLabelData(bstr(name).get(), first, last, &values));
      fetched.emplace_back(name, std::move(values));
    }
    check(instrument->Close());
  });
  py::object out = make_columns();
  for (auto& [name, values] : fetched) out[py::str(name)] = to_python(values);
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

py::object wrap_object(IDispatch* p) {
  if (!p) return py::none();
  return py::cast(std::make_unique<object>(com_ptr<IDispatch>::copy_from(p)));
}

IDispatch* unwrap_object(py::handle value) {
  if (!py::isinstance<object>(value)) return nullptr;
  return value.cast<object&>().get();
}

}  // namespace kn::py_bridge

PYBIND11_MODULE(knlumen, m) {
  using namespace kn::py_bridge;
  m.doc() = "Late-bound automation objects of knlumen, and label data as numpy arrays";

  error_type = PyErr_NewExceptionWithDoc(
      "knlumen.Error", "An automation failure: hresult, source and description (the message).",
      nullptr, nullptr);
  py::tuple bases = py::make_tuple(py::handle(error_type), py::handle(PyExc_TypeError));
  argument_error_type = PyErr_NewExceptionWithDoc(
      "knlumen.ArgumentError", "Wrong arguments for a member: its name is in the message.",
      bases.ptr(), nullptr);
  m.add_object("Error", py::handle(error_type));
  m.add_object("ArgumentError", py::handle(argument_error_type));

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const kn::hresult_error& e) {
      const std::string description = e.described() ? e.description() : std::string();
      try {
        raise(error_type, e.code(), e.source(), description,
              description.empty() ? "automation error " + hex(e.code()) : description);
      } catch (py::error_already_set& raised) {
        raised.restore();
      }
    }
  });

  py::class_<object>(m, "Object", py::custom_type_setup([](PyHeapTypeObject* heap) {
                       heap->ht_type.tp_getattro = object_getattro;
                       heap->ht_type.tp_setattro = object_setattro;
                     }))
      .def("__call__", &call_default)
      .def("__getitem__",
           [](object& self, py::object key) { return call_default(self, py::make_tuple(key), {}); })
      .def("__iter__", &iterate)
      .def("__len__", &length)
      .def("__bool__", [](object&) { return true; })
      .def("__eq__",
           [](object& self, py::object other) {
             IDispatch* o = unwrap_object(other);
             if (!o) return false;
             kn::com_ptr<IUnknown> a, b;
             self.get()->QueryInterface(IUnknown::iid, a.put_void());
             o->QueryInterface(IUnknown::iid, b.put_void());
             return a.get() == b.get();
           })
      .def("__hash__",
           [](object& self) {
             kn::com_ptr<IUnknown> a;
             self.get()->QueryInterface(IUnknown::iid, a.put_void());
             return reinterpret_cast<std::uintptr_t>(a.get());
           })
      .def("__dir__", [](object& self) {
        std::vector<std::string> names;
        if (self.type->table)
          for (const kn::member_info& mi : self.type->table->members())
            if (!mi.hidden && std::find(names.begin(), names.end(), mi.name) == names.end())
              names.push_back(mi.name);
        return names;
      });

  py::class_<bound_member>(m, "Member")
      .def("__call__",
           [](bound_member& b, py::args args, py::kwargs kwargs) {
             object& self = b.owner.cast<object&>();
             const kn::member_info* mi = b.flags == DISPATCH_METHOD        ? b.member->method
                                         : b.flags == DISPATCH_PROPERTYGET ? b.member->get
                                         : b.flags == DISPATCH_PROPERTYPUT ? b.member->put
                                                                           : nullptr;
             return call(self, *b.member, mi, b.flags, args, kwargs);
           })
      .def("__repr__", [](bound_member& b) { return "<knlumen member " + b.member->name + ">"; });

  py::class_<enumerator>(m, "Enumerator")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &enumerator::next);

  py::class_<connection>(m, "Connection")
      .def_readonly("object", &connection::source)
      .def_readonly("handler", &connection::handler)
      .def("disconnect", &connection::disconnect)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](connection& c, py::args) { c.disconnect(); })
      .def("__getattr__",
           [](connection& c, const std::string& name) { return c.source.attr(name.c_str()); });

  m.def("Dispatch", &dispatch, py::arg("progid"),
        "Creates an object by ProgID or class id text ({...}); its members are late-bound.");
  m.def("WithEvents", &with_events, py::arg("object"), py::arg("handler"),
        "Connects the handler's On<Event> methods to the object's events; keep the result.");
  m.def("unload_libraries", &unload_libraries,
        "Disconnects every object and unloads the libraries no longer used; objects used after "
        "raise knlumen.Error.");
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
