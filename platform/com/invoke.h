// Late-bound calls as a script host makes them: a member by dispatch id or by name, typed
// arguments in, a kn::variant out, and the callee's error information turned into an
// hresult_error.
#pragma once

#include <climits>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/automation/hresult_error.h"
#include "platform/automation/variant.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"

namespace kn {
// A member of an object: its dispatch id, or its name (looked up case-insensitively through
// GetIDsOfNames on each call).
struct member_ref {
  member_ref(DISPID id) noexcept : id(id) {}
  member_ref(const char* name) noexcept : name(name) {}
  member_ref(std::string_view name) noexcept : name(name) {}
  member_ref(const std::string& name) noexcept : name(name) {}
  DISPID id = DISPID_UNKNOWN;
  std::string_view name;
};

// The dispatch id of `name`; throws hresult_error (DISP_E_UNKNOWNNAME and the callee's
// description, or the member name and the system's text when there is none).
DISPID dispid_of(IDispatch* object, std::string_view name);

// What one late-bound call gave, failure included.
struct call_outcome {
  HRESULT hr = S_OK;    // what GetIDsOfNames or Invoke returned
  HRESULT code = S_OK;  // the failure's own code: for DISP_E_EXCEPTION the exception's
  std::string source;   // the callee's error source and description, when it gave them
  std::string description;
  UINT arg_err = UINT_MAX;  // an argument the callee refused (declaration order), else UINT_MAX
  variant value;            // the result; a by-reference result as the value it refers to
  bool ok() const noexcept { return SUCCEEDED(hr); }
};

// The call of `invoke` below without the throw: a failure of the callee is in the outcome.
// Throws only when our own side fails (out of memory).
call_outcome try_invoke(IDispatch* object, member_ref member, WORD flags,
                        std::span<const VARIANT> args);

// Invokes `member` with `args` in declaration order (for a property put, the new value last,
// passed as the named DISPID_PROPERTYPUT). The arguments are lent to the callee, not copied; a
// VT_BYREF argument receives what the callee writes. A by-reference result comes back as the
// value it refers to. A failure throws hresult_error, always with a description (empty when
// the callee gave none) and the callee's source: DISP_E_EXCEPTION with the exception's code
// (scode, else a wCode in Basic's numbering), any other failure with its own HRESULT and the
// thread's error information when the callee set some during the call. arg_err, when given,
// receives the position (declaration order) of an argument the callee refused, or stays
// UINT_MAX.
variant invoke(IDispatch* object, member_ref member, WORD flags, std::span<const VARIANT> args,
               UINT* arg_err = nullptr);

namespace detail {
// Lends an argument: a VARIANT as it is (the caller keeps owning it), anything else through a
// kn::variant kept in `holder` for the call.
template <class T>
VARIANT lend_arg(T&& value, variant& holder) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_base_of_v<VARIANT, V>) {
    return static_cast<const VARIANT&>(value);
  } else {
    holder = variant(std::forward<T>(value));
    return holder;
  }
}
template <class... A, std::size_t... K>
variant invoke_typed(IDispatch* object, member_ref member, WORD flags, std::index_sequence<K...>,
                     A&&... args) {
  variant holders[sizeof...(A) ? sizeof...(A) : 1];
  const VARIANT lent[sizeof...(A) ? sizeof...(A) : 1] = {
      lend_arg(std::forward<A>(args), holders[K])...};
  return invoke(object, member, flags, std::span<const VARIANT>(lent, sizeof...(A)));
}
}  // namespace detail

// Typed forms: each argument is a VARIANT (lent as it is) or a value kn::variant takes.
template <class... A>
variant call(IDispatch* object, member_ref member, A&&... args) {
  return detail::invoke_typed(object, member, DISPATCH_METHOD, std::index_sequence_for<A...>{},
                              std::forward<A>(args)...);
}
template <class... A>
variant get(IDispatch* object, member_ref member, A&&... args) {
  return detail::invoke_typed(object, member, DISPATCH_PROPERTYGET, std::index_sequence_for<A...>{},
                              std::forward<A>(args)...);
}
// The new value is the last argument.
template <class... A>
void put(IDispatch* object, member_ref member, A&&... args) {
  detail::invoke_typed(object, member, DISPATCH_PROPERTYPUT, std::index_sequence_for<A...>{},
                       std::forward<A>(args)...);
}

// The object a result holds (VT_DISPATCH, or VT_UNKNOWN queried for IDispatch, also through a
// VT_BYREF | VT_VARIANT); throws hresult_error(DISP_E_TYPEMISMATCH) for anything else, a null
// object included.
com_ptr<IDispatch> object_of(const VARIANT& result);
// The object queried for the interface `iid`, as an IDispatch; null when it does not answer.
com_ptr<IDispatch> query_dispatch(IUnknown* object, const IID& iid) noexcept;

// Lends an array as an argument: VT_ARRAY | its element type, owned by the caller.
VARIANT lend_array(SAFEARRAY* a) noexcept;

// A VT_BYREF | VT_VARIANT argument that refers to `target`, for [out] and [in, out] parameters.
inline VARIANT by_ref(VARIANT& target) noexcept {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_VARIANT;
  v.pvarVal = &target;
  return v;
}
}  // namespace kn
