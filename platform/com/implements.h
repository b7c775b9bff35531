// The one base that carries reference counting, QueryInterface and IDispatch for every class.
#pragma once

#include <atomic>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/error.h"
#include "platform/com/type_info.h"
#include "platform/com/unknown.h"

namespace kn {
// Live objects and server locks of the shared object this header is compiled into. Hidden
// visibility gives every library a count of its own, which its can-unload entry point reads.
struct module_state {
  std::atomic<long> objects{0};
  std::atomic<long> locks{0};
  bool idle() const noexcept { return objects.load() == 0 && locks.load() == 0; }
};
[[gnu::visibility("hidden")]] inline module_state this_module;

namespace detail {
template <class... I>
struct first_dual {
  using type = void;
};
template <class H, class... T>
struct first_dual<H, T...> {
  using type =
      std::conditional_t<std::is_base_of_v<IDispatch, H>, H, typename first_dual<T...>::type>;
};
template <class H, class... T>
struct first_of {
  using type = H;
};
// A dual interface declares its members in a dispatch table; an outgoing (event) interface
// declares none, and its sink's own Invoke receives the events.
template <class I>
concept has_dispatch_table = requires {
  I::dispatch();
};
// The interface a dual interface type stands for in type information: itself, or for a helper
// class that implements an interface's members on a class's behalf, the interface it names as
// `facade_of`.
template <class T>
struct named_interface {
  using type = T;
};
template <class T>
requires requires {
  typename T::facade_of;
}
struct named_interface<T> {
  using type = typename T::facade_of;
};
}  // namespace detail

// D: the implementation class; I...: the interfaces it answers, main interface first. An event
// sink names the outgoing interface it receives and overrides Invoke:
//   class sink final : public kn::implements<sink, _IFooEvents> {
//     HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
//                    UINT*) noexcept override;
//   };
// D may declare `static constexpr std::string_view progid` (its versioned ProgID), used as the
// source of its error information.
template <class D, class... I>
class implements : public I... {
 public:
  using main_interface = typename detail::first_of<I...>::type;
  using dual_interface = typename detail::first_dual<I...>::type;

  HRESULT QueryInterface(REFIID riid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = find(riid);
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() noexcept { return ++refs_; }
  ULONG Release() noexcept {
    ULONG n = --refs_;
    if (n == 0) delete static_cast<D*>(this);
    return n;
  }

  // Type information of the dual interface, from its dispatch table; none for an event sink.
  HRESULT GetTypeInfoCount(UINT* count) noexcept {
    if (!count) return E_POINTER;
    *count = detail::has_dispatch_table<dual_interface> ? 1 : 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** info) noexcept {
    if (!info) return E_POINTER;
    *info = nullptr;
    if constexpr (detail::has_dispatch_table<dual_interface>) {
      if (index != 0) return DISP_E_BADINDEX;
      return guard(source(), [&] {
        *info = make_type_info(dual_interface::dispatch(), dual_interface::iid,
                               type_name<typename detail::named_interface<dual_interface>::type>(),
                               unknown())
                    .detach();
        return S_OK;
      });
    } else {
      return index == 0 ? E_NOTIMPL : DISP_E_BADINDEX;
    }
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) noexcept {
    if constexpr (detail::has_dispatch_table<dual_interface>) {
      return dual_interface::dispatch().get_ids_of_names(names, count, ids);
    } else {
      return E_NOTIMPL;
    }
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* arg_err) noexcept {
    if constexpr (detail::has_dispatch_table<dual_interface>) {
      return dual_interface::dispatch().invoke(static_cast<dual_interface*>(this), id, flags,
                                               params, result, excep, arg_err);
    } else {
      return E_NOTIMPL;
    }
  }
  // ISupportErrorInfo: our own main interface only.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept {
    return riid == main_interface::iid ? S_OK : S_FALSE;
  }

  static error_source source() noexcept {
    if constexpr (requires { D::progid; }) {
      return {D::progid, main_interface::iid};
    } else {
      return {std::string_view{}, main_interface::iid};
    }
  }

  // The object's IUnknown identity.
  IUnknown* unknown() noexcept { return static_cast<main_interface*>(this); }

 protected:
  implements() noexcept { ++this_module.objects; }
  virtual ~implements() { --this_module.objects; }
  implements(const implements&) = delete;
  implements& operator=(const implements&) = delete;

 private:
  template <class J>
  bool try_one(REFIID riid, void*& out) noexcept {
    if (!out && answers<J>(riid)) out = static_cast<J*>(this);
    return out != nullptr;
  }
  void* find(REFIID riid) noexcept {
    void* out = nullptr;
    if (riid == IUnknown::iid) return static_cast<main_interface*>(this);
    (try_one<I>(riid, out) || ...);
    return out;
  }

  std::atomic<ULONG> refs_{1};
};

// Creates an object; the returned pointer holds the only reference.
template <class D, class... Args>
com_ptr<D> make_self(Args&&... args) {
  com_ptr<D> p;
  p.attach(new D(std::forward<Args>(args)...));
  return p;
}
// Creates an object and returns its main interface.
template <class D, class... Args>
com_ptr<typename D::main_interface> make(Args&&... args) {
  com_ptr<typename D::main_interface> p;
  p.attach(static_cast<typename D::main_interface*>(new D(std::forward<Args>(args)...)));
  return p;
}
}  // namespace kn
