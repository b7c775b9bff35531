/*
 * Implements one connection point: Advise queries a sink for the event interface, or else
 * IDispatch, and stores it under a fresh cookie; Unadvise and detach remove sinks; invoke_all
 * calls each connected sink's Invoke. Clearing the container pointer in detach makes Advise,
 * GetConnectionPointContainer and GetConnectionTypeInfo answer E_UNEXPECTED from then on.
 */
#include "platform/com/connection.h"

#include <algorithm>

namespace kn {
HRESULT connection_point::GetConnectionInterface(IID* iid) noexcept {
  if (!iid) return E_POINTER;
  *iid = events_;
  return S_OK;
}

HRESULT connection_point::GetConnectionPointContainer(IConnectionPointContainer** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!container_) return E_UNEXPECTED;
  container_->AddRef();
  *out = container_;
  return S_OK;
}

HRESULT connection_point::Advise(IUnknown* sink, DWORD* cookie) noexcept {
  // The cookie is zeroed before any check, so the caller sees 0 after every failure.
  if (cookie) *cookie = 0;
  if (!sink || !cookie) return E_POINTER;
  if (!container_) return E_UNEXPECTED;
  return guard(source(), [&] {
    // A dispinterface sink answers only IDispatch; either way it is called through Invoke.
    void* p = nullptr;
    if (FAILED(sink->QueryInterface(events_, &p)) || !p) {
      p = nullptr;
      if (FAILED(sink->QueryInterface(IDispatch::iid, &p)) || !p) return CONNECT_E_CANNOTCONNECT;
    }
    com_ptr<IDispatch> d;
    // attach takes over the reference QueryInterface added, so the stored sink owns exactly one
    // reference.
    d.attach(static_cast<IDispatch*>(p));
    // Growing the vector before the cookie is taken means an allocation failure leaves
    // next_cookie_ unchanged, and push_back no longer needs to allocate.
    sinks_.reserve(sinks_.size() + 1);
    // After 0xFFFFFFFF the counter wraps to 0, which is skipped here.
    if (next_cookie_ == 0) next_cookie_ = 1;  // 0 never names a connection
    *cookie = next_cookie_++;
    sinks_.push_back({*cookie, std::move(d)});
    return S_OK;
  });
}

HRESULT connection_point::Unadvise(DWORD cookie) noexcept {
  auto it = std::find_if(sinks_.begin(), sinks_.end(),
                         [&](const connection& c) { return c.cookie == cookie; });
  if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
  // Released only after the list is consistent again: the sink's release may call back here.
  com_ptr<IDispatch> gone = std::move(it->sink);
  sinks_.erase(it);
  return S_OK;
}

HRESULT connection_point::EnumConnections(IEnumConnections** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  return E_NOTIMPL;
}

HRESULT connection_point::GetConnectionTypeInfo(ITypeInfo** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!container_) return E_UNEXPECTED;
  if (!declared_) return TYPE_E_ELEMENTNOTFOUND;
  return guard(source(), [&] {
    *out = make_type_info(*declared_, events_, name_, container_).detach();
    return S_OK;
  });
}

bool connection_point::connected(DWORD cookie) const noexcept {
  return std::any_of(sinks_.begin(), sinks_.end(),
                     [&](const connection& c) { return c.cookie == cookie; });
}

HRESULT connection_point::invoke_all(DISPID id, std::span<const variant> args) noexcept {
  return guard(source(), [&] {
    // Handlers may connect, disconnect or drop the last reference to the firing object.
    com_ptr<connection_point> self = com_ptr<connection_point>::copy_from(this);
    // The copy holds its own references, so a sink that a handler unadvises stays alive until its
    // call returns; connected() skips sinks removed after the copy was taken.
    const std::vector<connection> snapshot = sinks_;
    HRESULT first = S_OK;
    std::vector<VARIANT> argv(args.size());
    for (const connection& c : snapshot) {
      if (!connected(c.cookie)) continue;
      HRESULT hr = S_OK;
      std::size_t made = 0;
      // made counts every slot that was initialised, including one whose copy failed, so the
      // clearing loop below frees exactly those.
      for (; made < args.size() && SUCCEEDED(hr); ++made) {
        VariantInit(&argv[made]);
        // DISPPARAMS lists arguments last-first: args {a, b} become argv {b, a}.
        hr = VariantCopy(&argv[made], &args[args.size() - 1 - made]);
      }
      if (SUCCEEDED(hr)) {
        DISPPARAMS params{argv.data(), nullptr, static_cast<UINT>(argv.size()), 0};
        hr = c.sink->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                            nullptr, nullptr);
      }
      for (std::size_t i = 0; i < made; ++i) VariantClear(&argv[i]);
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
  });
}

void connection_point::detach() noexcept {
  container_ = nullptr;
  std::vector<connection> gone;
  // Swapping into a local empties sinks_ before any sink is released, so a release that calls back
  // finds an empty list.
  gone.swap(sinks_);
}
}  // namespace kn
