// Connection points: outgoing event interfaces, and the objects a class uses to fire them.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/com/dispatch.h"
#include "platform/com/implements.h"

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

namespace kn {
// The connection point of one outgoing dispatch interface. Sinks are called through
// IDispatch::Invoke, so a sink may answer the event interface itself or only IDispatch (a
// dispinterface sink).
//
// The container owns its points; a point refers back to it without a reference (a counted one
// would keep the container alive forever), so the container calls detach() as it goes.
class connection_point final : public implements<connection_point, IConnectionPoint> {
 public:
  connection_point(REFIID events, IConnectionPointContainer* container) noexcept
      : events_(events), container_(container) {}

  HRESULT GetConnectionInterface(IID* iid) noexcept override;
  // E_UNEXPECTED once the container is gone.
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) noexcept override;
  // Cookies count from 1 in order of connection. CONNECT_E_CANNOTCONNECT when the sink answers
  // neither the event interface nor IDispatch; E_UNEXPECTED once the container is gone.
  HRESULT Advise(IUnknown* sink, DWORD* cookie) noexcept override;
  // CONNECT_E_NOCONNECTION for a cookie that is not connected.
  HRESULT Unadvise(DWORD cookie) noexcept override;
  HRESULT EnumConnections(IEnumConnections** out) noexcept override;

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
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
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
  connection_points() : points_{make_self<connection_point>(Events::iid, this)...} {}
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
