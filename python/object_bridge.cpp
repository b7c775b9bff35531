// The object bridge of the knlumen module: automation objects as Python objects whose attributes
// are their members, late-bound, with what the objects' type information declares (parameter
// names, [out] parameters, kinds); collections as iterables; creation by ProgID and unloading.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/describe.h"
#include "platform/automation/guid.h"
#include "platform/automation/hresult.h"
#include "platform/com/enum.h"
#include "platform/com/error.h"
#include "platform/com/invoke.h"
#include "platform/com/server.h"
#include "platform/com/type_info.h"
#include "python/bridge.h"
#include "python/values.h"

namespace kn::py_bridge {
namespace {

inline constexpr HRESULT CO_E_OBJNOTCONNECTED = static_cast<HRESULT>(0x800401FD);

// The bridge's own refusal of a call's arguments, before the object sees them: hr tells which
// (DISP_E_BADPARAMCOUNT, DISP_E_PARAMNOTFOUND, DISP_E_PARAMNOTOPTIONAL, DISP_E_TYPEMISMATCH).
[[noreturn]] void raise_arguments(std::string_view member, const std::string& what,
                                  HRESULT hr = DISP_E_BADPARAMCOUNT) {
  raise(argument_error_type, hr, "", what, std::string(member) + "(): " + what);
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// ---- type information -------------------------------------------------------------------------

// A member as a Python attribute resolves to: its dispatch id and declared kinds.
struct resolved {
  DISPID id = DISPID_UNKNOWN;
  std::string name;  // as declared (or as asked, without type information)
  const described_member* method = nullptr;
  const described_member* get = nullptr;
  const described_member* put = nullptr;
};

// The members of an object's dual interface, as its type information declares them, and the
// Python attributes resolved so far, once per name as written.
struct object_type {
  bool declared = false;  // false: the object gave no type information
  std::string name;       // the interface's
  std::vector<described_member> members;
  PyObject* cls = nullptr;  // its Python class, made at first use; kept for the process
  std::unordered_map<std::string, resolved> names;

  const described_member* find(DISPID id, INVOKEKIND kind) const {
    for (const described_member& m : members)
      if (m.id == id && m.kind == kind) return &m;
    return nullptr;
  }
  bool has(std::string_view name) const {
    return std::any_of(members.begin(), members.end(),
                       [&](const described_member& m) { return same_name(m.name, name); });
  }
};

// The type of an object: read from its type information once per interface, which is then
// released (it would keep its library loaded). Null for an object without type information.
object_type* type_of(IDispatch* object) {
  static std::map<std::string, object_type> types;  // by interface id
  UINT count = 0;
  com_ptr<ITypeInfo> info;
  if (FAILED(object->GetTypeInfoCount(&count)) || count == 0 ||
      FAILED(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put())) || !info)
    return nullptr;
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr)) || !attr) return nullptr;
  const std::string key = guid_to_string(attr->guid);
  info->ReleaseTypeAttr(attr);
  auto known = types.find(key);
  if (known != types.end()) return &known->second;
  object_type type;
  try {
    described_type described = describe_type(info.get());
    type.name = std::move(described.name);
    type.members = std::move(described.members);
  } catch (const hresult_error&) {
    return nullptr;  // type information that fails is none
  }
  type.declared = true;
  return &types.emplace(key, std::move(type)).first->second;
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
    // Without type information the names resolve per object: another object may number them
    // otherwise.
    if (!type) {
      own_type = std::make_unique<object_type>();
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
  object_type* type;
  std::unique_ptr<object_type> own_type;
  std::string progid;  // what created it, when known
};

// What a new Object is made of, handed to the Object class (or its interface's) to construct.
// Python code cannot make one: only the bridge constructs objects.
struct pending_object {
  com_ptr<IDispatch> ptr;
  std::string progid;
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
  r.method = self.type->find(id, INVOKE_FUNC);
  r.get = self.type->find(id, INVOKE_PROPERTYGET);
  r.put = self.type->find(id, INVOKE_PROPERTYPUT);
  for (const described_member* m : {r.method, r.get, r.put})
    if (m) r.name = m->name;
  return self.type->names[std::string(name)] = std::move(r);
}

// The declared parameters a Python call fills, and the [out] values it returns (after the
// [retval], which the type information gives as the member's result).
bool takes_argument(const described_param& p) {
  return (p.flags & PARAMFLAG_FIN) != 0;
}
bool gives_out(const described_param& p) {
  return (p.flags & PARAMFLAG_FOUT) != 0;
}
bool required(const described_param& p) {
  return takes_argument(p) && !(p.flags & PARAMFLAG_FOPT);
}

// Calls a member with Python arguments. With its declaration, [out] parameters are passed by
// reference and come back after the return value: nothing, the one value, or a tuple.
py::object call(object& self, const resolved& r, const described_member* m, WORD flags,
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

  const std::vector<described_param>& params = m->params;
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

  // Declared order. targets hold [out] values (by reference).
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
    if (given[k] || gives_out(params[k])) count = k + 1;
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
  if (m->result != VT_VOID) results.push_back(to_python(out.value));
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

// The declaration a bound member calls: null for an undeclared member.
const described_member* declaration_of(const bound_member& b) {
  return b.flags == DISPATCH_METHOD        ? b.member->method
         : b.flags == DISPATCH_PROPERTYGET ? b.member->get
         : b.flags == DISPATCH_PROPERTYPUT ? b.member->put
                                           : nullptr;
}

object& object_of_handle(py::handle h) {
  return h.cast<object&>();
}

py::object get_attribute(py::handle self_handle, const std::string& name) {
  object& self = object_of_handle(self_handle);
  // pywin32's convention for a property put with parameters: SetName(params..., value).
  if (name.size() > 3 && name.compare(0, 3, "Set") == 0 && self.type->declared) {
    auto plain = self.type->names.find(name);
    if (plain == self.type->names.end() && self.type->has(std::string_view(name).substr(3)) &&
        !self.type->has(name)) {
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
  r.get = self.type->find(DISPID_VALUE, INVOKE_PROPERTYGET);
  r.method = self.type->find(DISPID_VALUE, INVOKE_FUNC);
  if (r.get) r.name = r.get->name;
  if (r.method) return call(self, r, r.method, DISPATCH_METHOD, args, kwargs);
  return call(self, r, r.get, static_cast<WORD>(DISPATCH_METHOD | DISPATCH_PROPERTYGET), args,
              kwargs);
}

// ---- classes ------------------------------------------------------------------------------------

// Python's part of the classes: members as functions and properties that only describe (an
// instance's attributes are its members, late-bound, whatever the class holds), and signatures.
constexpr const char* classes_source = R"(
import inspect as _inspect
import keyword as _keyword

def _signature(params, with_self):
    """inspect.Signature of (name, has_default, default) triples."""
    kind = _inspect.Parameter.POSITIONAL_OR_KEYWORD
    out = [_inspect.Parameter("self", kind)] if with_self else []
    taken = {"self"} if with_self else set()
    for name, has_default, default in params:
        if not name.isidentifier() or _keyword.iskeyword(name):
            name = "_" + "".join(c if c.isalnum() else "_" for c in name)
        while name in taken:
            name += "_"
        taken.add(name)
        out.append(_inspect.Parameter(name, kind, default=default if has_default
                                      else _inspect.Parameter.empty))
    return _inspect.Signature(out)

def _member_function(name, doc, signature):
    def member(self, *args, **kwargs):
        return getattr(self, name)(*args, **kwargs)
    member.__name__ = member.__qualname__ = name
    member.__doc__ = doc
    member.__signature__ = signature
    return member

def _member_property(name, doc, readable, writable):
    fget = (lambda self: getattr(self, name)) if readable else None
    fset = (lambda self, value: setattr(self, name, value)) if writable else None
    return property(fget, fset, None, doc)
)";

py::object module_helper(const char* name) {
  return py::module_::import("knlumen").attr(name);
}

// The signature a Python call of a member has: its [in] parameters, [out]-only ones left out, with
// their defaults (None for an optional one without); one before the last required has none.
py::object signature_of(const described_member& m, bool with_self) {
  std::vector<std::size_t> in_slots;
  for (std::size_t k = 0; k < m.params.size(); ++k)
    if (takes_argument(m.params[k])) in_slots.push_back(k);
  std::size_t needed = 0;
  for (std::size_t s = 0; s < in_slots.size(); ++s)
    if (required(m.params[in_slots[s]])) needed = s + 1;
  py::list params;
  for (std::size_t s = 0; s < in_slots.size(); ++s) {
    const described_param& p = m.params[in_slots[s]];
    py::object fallback = py::none();
    if ((p.flags & PARAMFLAG_FHASDEFAULT) && p.default_value) {
      variant copy(*p.default_value);
      fallback = to_python(copy);
    }
    params.append(py::make_tuple(p.name.empty() ? "arg" + std::to_string(in_slots[s] + 1) : p.name,
                                 s >= needed, fallback));
  }
  return module_helper("_signature")(params, with_self);
}

// The help text of a member: its help string.
std::string help_of(const resolved& r) {
  for (const described_member* m : {r.method, r.get, r.put})
    if (m && !m->help.empty()) return m->help;
  return {};
}

// The Python class of an interface: a subclass of Object named after it, with a function for each
// method (and each property that takes parameters) and a property for each other property, for
// help(), dir() and completion. Reading the class sends nothing to the object.
py::object class_of(object_type& type) {
  if (type.cls) return py::reinterpret_borrow<py::object>(type.cls);
  py::dict ns;
  ns["__slots__"] = py::tuple();
  ns["__module__"] = "knlumen";
  ns["__doc__"] = "The automation interface " + type.name + ": its members, late-bound.";
  std::vector<std::string> done;
  for (const described_member& m : type.members) {
    if (m.hidden || python_attribute(m.name) ||
        std::find(done.begin(), done.end(), m.name) != done.end())
      continue;
    done.push_back(m.name);
    resolved r;
    r.name = m.name;
    for (const described_member& other : type.members) {
      if (other.name != m.name) continue;
      if (other.kind == INVOKE_FUNC) r.method = &other;
      if (other.kind == INVOKE_PROPERTYGET) r.get = &other;
      if (other.kind == INVOKE_PROPERTYPUT) r.put = &other;
    }
    const std::string help = help_of(r);
    const described_member* callable = r.method;
    if (!callable && r.get && std::any_of(r.get->params.begin(), r.get->params.end(), required))
      callable = r.get;
    if (callable)
      ns[py::str(m.name)] =
          module_helper("_member_function")(m.name, help, signature_of(*callable, true));
    else
      ns[py::str(m.name)] =
          module_helper("_member_property")(m.name, help, r.get != nullptr, r.put != nullptr);
  }
  py::object base = py::type::of<object>();
  py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
      type.name.empty() ? "Object" : type.name, py::make_tuple(base), ns);
  type.cls = cls.inc_ref().ptr();  // kept: objects of the interface come and go
  return cls;
}

std::string repr_of(object& self) {
  std::string out = "<knlumen.";
  out += self.type->declared && !self.type->name.empty() ? self.type->name : "Object";
  out += " object";
  if (!self.progid.empty()) out += " (" + self.progid + ")";
  if (!self.ptr) out += ", unloaded";
  return out + ">";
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

// ---- creation and unloading ---------------------------------------------------------------------

py::object dispatch(const std::string& progid) {
  try {
    // "{class id}" as it is, else a ProgID.
    const std::optional<GUID> id =
        progid.starts_with('{') ? guid_from_string(progid) : std::nullopt;
    const CLSID clsid = id ? *id : clsid_from_progid(progid);
    return wrap_object(create_instance<IDispatch>(clsid).get(), id ? std::string() : progid);
  } catch (const hresult_error& e) {
    std::string description = e.described() ? e.description() : std::string();
    if (description.empty()) description = "Cannot create '" + progid + "' (" + hex(e.code()) + ")";
    raise(error_type, e.code(), e.source(), description, description);
  }
}

// Disconnects every Object (later use raises knlumen.Error) and every event connection, and
// unloads the libraries nothing holds any more.
void unload_libraries() {
  disconnect_events();
  std::vector<object*> all(live_objects().begin(), live_objects().end());
  for (object* o : all) o->ptr.reset();
  CoFreeUnusedLibraries();
}
}  // namespace

py::object wrap_object(IDispatch* p, const std::string& progid) {
  if (!p) return py::none();
  pending_object pending{com_ptr<IDispatch>::copy_from(p), progid};
  object_type* type = type_of(p);
  py::object cls = type ? class_of(*type) : py::type::of<object>();
  return cls(py::cast(std::move(pending)));
}

IDispatch* unwrap_object(py::handle value) {
  if (!py::isinstance<object>(value)) return nullptr;
  return value.cast<object&>().get();
}

void define_objects(py::module_& m) {
  m.attr("__version__") = KN_VERSION;
  py::exec(classes_source, m.attr("__dict__"));
  py::class_<pending_object>(m, "_PendingObject");
  py::class_<object>(m, "Object", py::custom_type_setup([](PyHeapTypeObject* heap) {
                       heap->ht_type.tp_getattro = object_getattro;
                       heap->ht_type.tp_setattro = object_setattro;
                     }))
      .def(py::init([](pending_object& pending) {
             auto made = std::make_unique<object>(std::move(pending.ptr));
             made->progid = std::move(pending.progid);
             return made;
           }),
           py::arg("pending"))
      .def("__repr__", &repr_of)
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
             com_ptr<IUnknown> a, b;
             self.get()->QueryInterface(IUnknown::iid, a.put_void());
             o->QueryInterface(IUnknown::iid, b.put_void());
             return a.get() == b.get();
           })
      .def("__hash__",
           [](object& self) {
             com_ptr<IUnknown> a;
             self.get()->QueryInterface(IUnknown::iid, a.put_void());
             return reinterpret_cast<std::uintptr_t>(a.get());
           })
      .def("__dir__", [](object& self) {
        std::vector<std::string> names;
        for (const described_member& mi : self.type->members)
          if (!mi.hidden && std::find(names.begin(), names.end(), mi.name) == names.end())
            names.push_back(mi.name);
        return names;
      });

  py::class_<bound_member>(m, "Member")
      .def("__call__",
           [](bound_member& b, py::args args, py::kwargs kwargs) {
             return call(b.owner.cast<object&>(), *b.member, declaration_of(b), b.flags, args,
                         kwargs);
           })
      .def("__repr__", [](bound_member& b) { return "<knlumen member " + b.member->name + ">"; })
      .def_property_readonly("__doc__", [](bound_member& b) { return help_of(*b.member); })
      .def_property_readonly("__signature__", [](bound_member& b) -> py::object {
        const described_member* mi = declaration_of(b);
        if (!mi) return py::none();  // undeclared: any arguments
        return signature_of(*mi, false);
      });

  py::class_<enumerator>(m, "Enumerator")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &enumerator::next);

  m.def("Dispatch", &dispatch, py::arg("progid"),
        "Creates an object by ProgID or class id text ({...}); its members are late-bound.");
  m.def(
      "describe",
      [](py::handle value, std::optional<std::string> what) {
        IDispatch* target = unwrap_object(value);
        if (!target) throw py::type_error("describe: the value is no knlumen.Object");
        const object& self = value.cast<object&>();
        if (!what) what = !self.progid.empty() ? self.progid : self.type->name;
        try {
          return client::describe_object(target, *what);
        } catch (const hresult_error& e) {
          raise_error(e, "describe");
        } catch (const std::runtime_error& e) {
          raise(error_type, E_FAIL, "knlumen", e.what(), e.what());
        }
      },
      py::arg("object"), py::arg("what") = py::none(),
      "The object's members as its type information lists them, as `knlumen describe` prints "
      "them; what names the object in the head line (default: its ProgID, else its interface).");
  m.def("unload_libraries", &unload_libraries,
        "Disconnects every object and unloads the libraries no longer used; objects used after "
        "raise knlumen.Error.");
}

}  // namespace kn::py_bridge
