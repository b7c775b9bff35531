// Events of the knlumen module: WithEvents connects a Python handler to an object's outgoing
// interface through its connection points, and names the events as that interface's type
// information declares them.
#include <pybind11/pybind11.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/com/connection.h"
#include "platform/com/implements.h"
#include "platform/com/type_info.h"
#include "python/bridge.h"
#include "python/values.h"

namespace kn::py_bridge {
namespace {

// Receives the events of one outgoing interface and calls the handler's On<Event> (or <Event>)
// methods with the event's arguments.
class event_sink final : public implements<event_sink, IDispatch> {
 public:
  event_sink(const IID& iid, py::object handler, std::map<DISPID, std::string> names)
      : iid_(iid), handler_(std::move(handler)), names_(std::move(names)) {}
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
      auto named = names_.find(id);
      const std::string name = named != names_.end() ? named->second : "Event" + std::to_string(id);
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
  std::map<DISPID, std::string> names_;  // by dispatch id, as the interface declares them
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

// The events a connection point's outgoing interface declares, by dispatch id; none when its
// type information is not to be had (its events then reach the handler as Event<dispid>).
std::map<DISPID, std::string> event_names(IConnectionPoint* point) {
  std::map<DISPID, std::string> names;
  com_ptr<IConnectionPointTypeInfo> typed;
  com_ptr<ITypeInfo> info;
  if (FAILED(point->QueryInterface(IConnectionPointTypeInfo::iid, typed.put_void())) ||
      FAILED(typed->GetConnectionTypeInfo(info.put())) || !info)
    return names;
  try {
    for (const described_member& m : describe_type(info.get()).members) names[m.id] = m.name;
  } catch (const hresult_error&) {
    names.clear();
  }
  return names;
}

// Connects the handler to the object's first outgoing interface (the default one), the one that
// its connection points list first.
std::unique_ptr<connection> with_events(py::object source, py::object handler) {
  IDispatch* object = unwrap_object(source);
  if (!object) throw py::type_error("WithEvents: the object is no knlumen.Object");
  if (py::isinstance<py::type>(handler)) handler = handler();
  com_ptr<IConnectionPointContainer> container;
  com_ptr<IEnumConnectionPoints> points;
  com_ptr<IConnectionPoint> chosen;
  IID chosen_iid{};
  ULONG fetched = 0;
  if (FAILED(object->QueryInterface(IConnectionPointContainer::iid, container.put_void())) ||
      FAILED(container->EnumConnectionPoints(points.put())) ||
      points->Next(1, chosen.put(), &fetched) != S_OK || fetched == 0 || !chosen ||
      FAILED(chosen->GetConnectionInterface(&chosen_iid)))
    throw py::type_error("the object sends no events (it has no connection points)");
  auto sink = make_self<event_sink>(chosen_iid, handler, event_names(chosen.get()));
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
}  // namespace

void disconnect_events() {
  std::vector<connection*> connections(live_connections().begin(), live_connections().end());
  for (connection* c : connections) c->disconnect();
}

void define_events(py::module_& m) {
  py::class_<connection>(m, "Connection")
      .def_readonly("object", &connection::source)
      .def_readonly("handler", &connection::handler)
      .def("disconnect", &connection::disconnect)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](connection& c, py::args) { c.disconnect(); })
      .def("__getattr__",
           [](connection& c, const std::string& name) { return c.source.attr(name.c_str()); });

  m.def("WithEvents", &with_events, py::arg("object"), py::arg("handler"),
        "Connects the handler's On<Event> methods to the object's events; keep the result.");
}

}  // namespace kn::py_bridge
