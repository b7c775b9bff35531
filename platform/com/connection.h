// Connection points: outgoing event interfaces, and the objects a class uses to fire them.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/com/dispatch.h"
#include "platform/com/enum.h"
#include "platform/com/implements.h"
#include "platform/com/type_info.h"

struct IConnectionPoint;
struct IConnectionPointContainer;

struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
  static constexpr IID iid = kn::make_guid("{B196B287-BAB4-101A-B69C-00AA00341D07}");
  using base = IUnknown;
  virtual HRESULT Next(ULONG count, CONNECTDATA* items, ULONG* fetched) noexcept = 0;
  virtual HRESULT Skip(ULONG count) noexcept = 0;
  virtual HRESULT Reset() noexcept = 0;
  virtual HRESULT Clone(IEnumConnections** out) noexcept = 0;
};

struct IEnumConnectionPoints : IUnknown {
  static constexpr IID iid = kn::make_guid("{B196B285-BAB4-101A-B69C-00AA00341D07}");
  using base = IUnknown;
  virtual HRESULT Next(ULONG count, IConnectionPoint** items, ULONG* fetched) noexcept = 0;
  virtual HRESULT Skip(ULONG count) noexcept = 0;
  virtual HRESULT Reset() noexcept = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** out) noexcept = 0;
};

struct IConnectionPointContainer : IUnknown {
  static constexpr IID iid = kn::make_guid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
  using base = IUnknown;
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) noexcept = 0;
  // CONNECT_E_NOCONNECTION when the object fires no such interface.
  virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) noexcept = 0;
};

struct IConnectionPoint : IUnknown {
  static constexpr IID iid = kn::make_guid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
  using base = IUnknown;
  virtual HRESULT GetConnectionInterface(IID* iid) noexcept = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) noexcept = 0;
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) noexcept = 0;
  virtual HRESULT Unadvise(DWORD cookie) noexcept = 0;
  virtual HRESULT EnumConnections(IEnumConnections** out) noexcept = 0;
};

// The type information of a connection point's outgoing interface: the names, dispatch ids and
// parameters of the events its sinks receive, for a client that reaches sinks of its own by the
// events' names (where a client elsewhere looks the interface up in the type library). Every
// connection point of the platform answers it.
struct IConnectionPointTypeInfo : IUnknown {
  static constexpr IID iid = kn::make_guid("{CC6BEF9E-01D6-41FF-BB20-81FB3A795B5E}");
  using base = IUnknown;
  // TYPE_E_ELEMENTNOTFOUND when the outgoing interface declares no events; E_UNEXPECTED once the
  // container is gone. The type information keeps the container alive.
  virtual HRESULT GetConnectionTypeInfo(ITypeInfo** out) noexcept = 0;
};

namespace kn {
// One event of an outgoing interface, with the types of the arguments it passes, for the table
// that the interface's type library header declares beside its identifier:
//   struct _IFooEvents : IDispatch {
//     static constexpr IID iid = ...;
//     static const kn::dispatch_table& events() {
//       static const kn::dispatch_table table({kn::event<LONG>(1, "Changed", "help",
//       {{"count"}})}); return table;
//     }
//   };
// The table only describes: sinks receive the events through their own Invoke.
template <class... A>
member_info event(DISPID id, const char* name, const char* help = "",
                  std::initializer_list<param_decl> params = {}) {
  return detail::make_member(id, name, member_kind::method, help,
                             std::vector<VARTYPE>{detail::param_vt<A>()...}, params, nullptr,
                             false);
}

// The events an outgoing interface declares; null when it declares none.
template <class Events>
const dispatch_table* events_of() noexcept {
  if constexpr (requires { Events::events(); }) {
    return &Events::events();
  } else {
    return nullptr;
  }
}

// The connection point of one outgoing dispatch interface. Sinks are called through
// IDispatch::Invoke, so a sink may answer the event interface itself or only IDispatch (a
// dispinterface sink).
//
// The container owns its points; a point refers back to it without a reference (a counted one
// would keep the container alive forever), so the container calls detach() as it goes.
class connection_point final
    : public implements<connection_point, IConnectionPoint, IConnectionPointTypeInfo> {
 public:
  // declared: the events of the interface (see events_of), null when it declares none; name:
  // the interface's name in its type information.
  connection_point(REFIID events, IConnectionPointContainer* container,
                   const dispatch_table* declared = nullptr, std::string_view name = {})
      : events_(events), container_(container), declared_(declared), name_(name) {}

  HRESULT GetConnectionInterface(IID* iid) noexcept override;
  // E_UNEXPECTED once the container is gone.
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) noexcept override;
  // Cookies count from 1 in order of connection. CONNECT_E_CANNOTCONNECT when the sink answers
  // neither the event interface nor IDispatch; E_UNEXPECTED once the container is gone.
  HRESULT Advise(IUnknown* sink, DWORD* cookie) noexcept override;
  // CONNECT_E_NOCONNECTION for a cookie that is not connected.
  HRESULT Unadvise(DWORD cookie) noexcept override;
  HRESULT EnumConnections(IEnumConnections** out) noexcept override;
  HRESULT GetConnectionTypeInfo(ITypeInfo** out) noexcept override;

  // Invokes member `id` as a method with args (in declaration order) on every connected sink,
  // in connection order, with the user-default locale. Each sink gets its own copy of the
  // arguments. A sink disconnected by an earlier sink's handler is not called. Returns S_OK when
  // there is no sink or all succeeded, else the first sink's failure (the others still run).
  HRESULT invoke_all(DISPID id, std::span<const variant> args) noexcept;
  template <class... A>
  HRESULT fire(DISPID id, A&&... args) noexcept {
    return guard(source(), [&] {
      const std::array<variant, sizeof...(A)> v{variant(std::forward<A>(args))...};
      return invoke_all(id, v);
    });
  }

  std::size_t connections() const noexcept { return sinks_.size(); }
  // Drops every sink and forgets the container.
  void detach() noexcept;

 private:
  struct connection {
    DWORD cookie;
    com_ptr<IDispatch> sink;
  };
  bool connected(DWORD cookie) const noexcept;

  IID events_;
  IConnectionPointContainer* container_;
  const dispatch_table* declared_;
  std::string name_;
  std::vector<connection> sinks_;
  DWORD next_cookie_ = 1;
};

// IConnectionPointContainer for the event interfaces Events... (structs with an iid). List it
// among a class's interfaces:
//   class CFoo : public kn::implements<CFoo, IFoo, kn::connection_points<_IFooEvents>> {
//     ... fire<_IFooEvents>(1, LONG{n}); ...
//   };
template <class... Events>
class connection_points : public IConnectionPointContainer {
  static_assert(sizeof...(Events) > 0);

 public:
  // The points in the order of Events..., the first the object's default event interface.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guard({}, [&] {
      std::vector<com_ptr<IConnectionPoint>> all;
      for (const auto& p : points_) all.push_back(com_ptr<IConnectionPoint>::copy_from(p.get()));
      *out =
          make_list_enum<IEnumConnectionPoints, interface_items<IConnectionPoint>>(std::move(all))
              .detach();
      return S_OK;
    });
  }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const IID ids[] = {Events::iid...};
    for (std::size_t i = 0; i < sizeof...(Events); ++i) {
      if (ids[i] == riid) {
        *out = points_[i].get();
        (*out)->AddRef();
        return S_OK;
      }
    }
    return CONNECT_E_NOCONNECTION;
  }

  template <class E>
  connection_point& point() noexcept {
    return *points_[index_of<E>()].get();
  }
  template <class E, class... A>
  HRESULT fire(DISPID id, A&&... args) noexcept {
    // Holding the point lets a handler release the object that fires.
    com_ptr<connection_point> p = points_[index_of<E>()];
    return p->fire(id, std::forward<A>(args)...);
  }

 protected:
  connection_points()
      : points_{make_self<connection_point>(Events::iid, this, events_of<Events>(),
                                            type_name<Events>())...} {}
  ~connection_points() {
    for (auto& p : points_) p->detach();
  }

 private:
  template <class E>
  static constexpr std::size_t index_of() noexcept {
    constexpr bool match[] = {std::is_same_v<E, Events>...};
    for (std::size_t i = 0; i < sizeof...(Events); ++i)
      if (match[i]) return i;
    static_assert((std::is_same_v<E, Events> || ...), "not an event interface of this class");
    return 0;
  }

  std::array<com_ptr<connection_point>, sizeof...(Events)> points_;
};
}  // namespace kn
