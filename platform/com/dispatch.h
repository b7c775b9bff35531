// The dispatch metadata from which Invoke, GetIDsOfNames and the help strings of every dual
// interface are served (IDispatch itself is declared in automation/interfaces.h).
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/automation/interfaces.h"
#include "platform/automation/safearray.h"
#include "platform/automation/variant.h"
#include "platform/com/unknown.h"

namespace kn {
enum class member_kind : WORD {
  method = DISPATCH_METHOD,
  propget = DISPATCH_PROPERTYGET,
  propput = DISPATCH_PROPERTYPUT,
  propputref = DISPATCH_PROPERTYPUTREF,
};

// Parameter attributes as the type library states them. [in] is assumed for non-pointers.
enum param_flag : BYTE {
  pf_in = 1,
  pf_out = 2,
  pf_retval = 4,
  pf_optional = 8,
};

// One parameter as declared: name, attributes, and for an optional parameter its default value
// as text (coerced to the parameter's type); an optional VARIANT without default receives
// VT_ERROR DISP_E_PARAMNOTFOUND.
struct param_decl {
  const char* name;
  BYTE flags = 0;
  const char* default_value = nullptr;
};

struct param_info {
  std::string name;
  VARTYPE vt = VT_EMPTY;  // VT_BYREF marks a pointer parameter
  BYTE flags = 0;
  const char* default_value = nullptr;
};

// The value an optional parameter takes when the caller leaves it out: its declared default as
// type vt (for a VARIANT parameter a VT_I4 when the text is a number, else the text). out is
// initialised first; DISP_E_PARAMNOTFOUND when there is no default.
HRESULT declared_default(const param_info& p, VARTYPE vt, VARIANT* out);

struct member_info;
// Outcome of a call through the metadata: the HRESULT, and whether the member itself ran (a
// failure before that is the dispatcher's own, such as a type mismatch of an argument).
struct call_result {
  HRESULT hr;
  bool ran;
};
using invoker_fn = call_result (*)(void* itf, const member_info& m, DISPPARAMS* params,
                                   VARIANT* result, UINT* arg_err);

struct member_info {
  DISPID id;
  std::string name;
  member_kind kind;
  std::string help;
  std::vector<param_info> params;
  invoker_fn call;
  bool hidden = false;
};

// The members of one dual interface.
class dispatch_table {
 public:
  explicit dispatch_table(std::vector<member_info> members);
  // A derived interface's table: its base's members, then its own.
  dispatch_table(const dispatch_table& base, std::initializer_list<member_info> own)
      : dispatch_table(base.members(), own) {}
  // Members shared with other interfaces, then the interface's own.
  dispatch_table(std::vector<member_info> shared, std::initializer_list<member_info> own);
  const std::vector<member_info>& members() const noexcept { return members_; }
  // Case-insensitive, as automation clients expect; DISPID_UNKNOWN when absent.
  DISPID id_of(std::u16string_view name) const noexcept;
  DISPID id_of(std::string_view name) const noexcept;
  const member_info* find(DISPID id, member_kind kind) const noexcept;
  // The help string of the member with this id (first declared kind); empty when unknown.
  std::string_view help(DISPID id) const noexcept;

  HRESULT get_ids_of_names(LPOLESTR* names, UINT count, DISPID* ids) const noexcept;
  // Resolves the member by id and flags, calls it on itf, and turns a failure of the member
  // into DISP_E_EXCEPTION with excep filled from the thread's error information (when excep is
  // given).
  HRESULT invoke(void* itf, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* arg_err) const noexcept;

 private:
  // Members by dispatch id for the common small ids (-8 .. 119) and kind, for a lookup without a
  // search; -1 where there is none.
  static constexpr DISPID first_fast_id = -8;
  static constexpr std::size_t fast_ids = 128;
  int slot(DISPID id, member_kind kind) const noexcept;
  std::vector<member_info> members_;
  std::vector<std::int16_t> fast_;  // fast_ids x 4 kinds
};

// ---- typed invocation -------------------------------------------------------------------------

namespace detail {
template <class T>
struct vt_of;  // VARTYPE of an [in] parameter type
template <>
struct vt_of<BSTR> : std::integral_constant<VARTYPE, VT_BSTR> {};
template <>
struct vt_of<LONG> : std::integral_constant<VARTYPE, VT_I4> {};
template <>
struct vt_of<SHORT> : std::integral_constant<VARTYPE, VT_I2> {};
template <>
struct vt_of<BYTE> : std::integral_constant<VARTYPE, VT_UI1> {};
template <>
struct vt_of<ULONG> : std::integral_constant<VARTYPE, VT_UI4> {};
template <>
struct vt_of<LONGLONG> : std::integral_constant<VARTYPE, VT_I8> {};
template <>
struct vt_of<ULONGLONG> : std::integral_constant<VARTYPE, VT_UI8> {};
template <>
struct vt_of<DOUBLE> : std::integral_constant<VARTYPE, VT_R8> {};
template <>
struct vt_of<FLOAT> : std::integral_constant<VARTYPE, VT_R4> {};
template <>
struct vt_of<VARIANT_BOOL> : std::integral_constant<VARTYPE, VT_BOOL> {};
template <>
struct vt_of<VARIANT> : std::integral_constant<VARTYPE, VT_VARIANT> {};
// Any interface: a dual one travels late-bound as VT_DISPATCH, any other as VT_UNKNOWN.
template <class T>
requires std::is_base_of_v<IUnknown, T>
struct vt_of<T*>
    : std::integral_constant<VARTYPE, std::is_base_of_v<IDispatch, T> ? VT_DISPATCH : VT_UNKNOWN> {
};
// An enumeration of the type library travels as VT_I4.
template <class T>
requires(std::is_enum_v<T> && sizeof(T) == 4) struct vt_of<T>
    : std::integral_constant<VARTYPE, VT_I4> {
};

template <class T>
constexpr bool is_interface_pointer =
    std::is_pointer_v<T>&& std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>;
// An interface of its own (not IUnknown or IDispatch): a caller's object is queried for it.
template <class T>
constexpr bool is_specific_interface =
    is_interface_pointer<T> && !std::is_same_v<T, IDispatch*> && !std::is_same_v<T, IUnknown*>;
template <>
struct vt_of<SAFEARRAY*> : std::integral_constant<VARTYPE, VT_ARRAY> {};
template <>
struct vt_of<DECIMAL> : std::integral_constant<VARTYPE, VT_DECIMAL> {};

template <class T>
constexpr VARTYPE param_vt() {
  if constexpr (std::is_pointer_v<T> && !std::is_same_v<T, BSTR> && !is_interface_pointer<T> &&
                !std::is_same_v<T, SAFEARRAY*>) {
    return static_cast<VARTYPE>(VT_BYREF | vt_of<std::remove_pointer_t<T>>::value);
  } else {
    return vt_of<T>::value;
  }
}

// Slot that turns one VARIANT argument (null when the argument is missing) into the C++ value
// the member takes, and for pointer parameters writes the result back. Implemented per type in
// dispatch.cpp through the untyped helpers below.
struct arg_state {
  VARIANT* arg = nullptr;  // the caller's argument, or null when missing
  VARIANT temp;            // our own value when the argument had to be converted
  bool use_temp = false;
  const param_info* info = nullptr;
  IUnknown* queried = nullptr;  // the caller's object as the interface the member takes
};

// Prepares an [in] value of type vt (scalar, BSTR, interface, array, VARIANT) into s.temp or
// points at the caller's value; returns the address of the value to pass.
HRESULT prepare_in(arg_state& s, VARTYPE vt, void** value);
// Prepares a pointer parameter: the caller's VT_BYREF storage when it has the exact type,
// otherwise s.temp (initialised from the argument for [in, out]).
HRESULT prepare_out(arg_state& s, VARTYPE vt_byref, void** ptr);
// After a successful call: writes s.temp back into a VT_BYREF|VT_VARIANT argument.
void finish_out(arg_state& s, VARTYPE vt_byref);
void release_state(arg_state& s) noexcept;

template <class T>
struct arg_traits {
  static constexpr VARTYPE vt = param_vt<T>();
  static constexpr bool is_pointer = (vt & VT_BYREF) != 0;
};

// Queries the caller's object in an [in] parameter of interface `iid` into s.queried and points
// `value` there; a null object stays null. The query's failure is the call's.
HRESULT query_in(arg_state& s, const IID& iid, void** value);

template <class T>
T arg_value(void* p) {
  if constexpr (is_specific_interface<T>) {
    return static_cast<T>(*static_cast<IUnknown**>(p));
  } else if constexpr (std::is_same_v<T, VARIANT>) {
    return *static_cast<VARIANT*>(p);
  } else if constexpr (std::is_pointer_v<T> && arg_traits<T>::is_pointer) {
    return static_cast<T>(p);
  } else {
    return *static_cast<T*>(p);
  }
}

// states and values have one slot per parameter of m.
call_result invoke_prologue(const member_info& m, DISPPARAMS* params, UINT* arg_err,
                            arg_state* states, void** values);
call_result invoke_epilogue(const member_info& m, HRESULT hr, arg_state* states, VARIANT* result);

template <class I, class... A, std::size_t... K>
HRESULT call_with(I* itf, HRESULT (I::*fn)(A...) noexcept, void** values,
                  std::index_sequence<K...>) {
  return (itf->*fn)(arg_value<A>(values[K])...);
}

// Types a late-bound call can hand over without conversion when the caller passes exactly them.
template <class T>
constexpr bool plain_in = !arg_traits<T>::is_pointer && !std::is_same_v<T, SAFEARRAY*> &&
                          !std::is_same_v<T, DECIMAL> && !is_specific_interface<T>;
template <class T>
constexpr bool is_plain_retval() {
  if constexpr (arg_traits<T>::is_pointer) {
    using V = std::remove_pointer_t<T>;
    return plain_in<V> && !std::is_same_v<V, VARIANT>;
  } else {
    return false;
  }
}
template <class T>
constexpr bool plain_retval = is_plain_retval<T>();

template <class T>
T exact_value(VARIANT& v) {
  if constexpr (std::is_same_v<T, VARIANT>) {
    return v;
  } else {
    T value;
    std::memcpy(&value, &v.llVal, sizeof value);  // the union member of type T
    return value;
  }
}
template <class T>
bool exact_type(const VARIANT& v) {
  if constexpr (std::is_same_v<T, VARIANT>) {
    return true;
  } else {
    return v.vt == vt_of<T>::value;
  }
}

template <class... A>
struct fast_call {
  static constexpr std::size_t count = sizeof...(A);
  // Every parameter a plain [in] value: no retval.
  static constexpr bool all_in = (plain_in<A> && ...);
};

template <auto Fn>
struct invoker;
template <class I, class... A, HRESULT (I::*Fn)(A...) noexcept>
struct invoker<Fn> {
  using interface_type = I;
  static std::vector<VARTYPE> types() { return {arg_traits<A>::vt...}; }

  template <std::size_t... K>
  static bool exact_args(DISPPARAMS* p, std::index_sequence<K...>) {
    return (exact_type<A>(p->rgvarg[p->cArgs - 1 - K]) && ...);
  }
  template <std::size_t... K>
  static HRESULT call_exact(I* itf, DISPPARAMS* p, std::index_sequence<K...>) {
    return (itf->*Fn)(exact_value<A>(p->rgvarg[p->cArgs - 1 - K])...);
  }

  template <std::size_t... K>
  static HRESULT query_interfaces(arg_state* states, void** values, std::index_sequence<K...>) {
    HRESULT hr = S_OK;
    ((hr = SUCCEEDED(hr) ? query_one<A>(states[K], values[K]) : hr), ...);
    return hr;
  }
  template <class T>
  static HRESULT query_one(arg_state& s, void*& value) {
    if constexpr (is_specific_interface<T> && !arg_traits<T>::is_pointer)
      return query_in(s, std::remove_pointer_t<T>::iid, &value);
    return S_OK;
  }

  static call_result call(void* itf, const member_info& m, DISPPARAMS* params, VARIANT* result,
                          UINT* arg_err) {
    // The common case of exactly typed [in] arguments, or a property read with no argument,
    // goes straight through.
    if constexpr (fast_call<A...>::all_in) {
      if (params->cNamedArgs == 0 && params->cArgs == sizeof...(A) &&
          exact_args(params, std::index_sequence_for<A...>{}))
        return {call_exact(static_cast<I*>(itf), params, std::index_sequence_for<A...>{}), true};
    } else if constexpr (sizeof...(A) == 1 && (plain_retval<A> && ...)) {
      if (params->cArgs == 0 && (m.params[0].flags & pf_retval)) {
        using T = std::remove_pointer_t<std::tuple_element_t<0, std::tuple<A...>>>;
        T value{};
        HRESULT hr = (static_cast<I*>(itf)->*Fn)(&value);
        if (SUCCEEDED(hr) && result) {
          result->vt = vt_of<T>::value;
          std::memcpy(&result->llVal, &value, sizeof value);
        } else if constexpr (std::is_same_v<T, BSTR>) {
          SysFreeString(value);
        } else if constexpr (is_interface_pointer<T>) {
          if (value) value->Release();
        }
        return {hr, true};
      }
    }
    // Fixed-size slots on the stack: a late-bound call allocates nothing of its own.
    constexpr std::size_t n = sizeof...(A) > 0 ? sizeof...(A) : 1;
    arg_state states[n];
    void* values[n] = {};
    call_result pre = invoke_prologue(m, params, arg_err, states, values);
    if (SUCCEEDED(pre.hr))
      pre.hr = query_interfaces(states, values, std::index_sequence_for<A...>{});
    if (FAILED(pre.hr)) {
      for (auto& s : states) release_state(s);
      return pre;
    }
    HRESULT hr = call_with(static_cast<I*>(itf), Fn, values, std::index_sequence_for<A...>{});
    return invoke_epilogue(m, hr, states, result);
  }
};

member_info make_member(DISPID id, const char* name, member_kind kind, const char* help,
                        std::vector<VARTYPE> types, std::initializer_list<param_decl> params,
                        invoker_fn call, bool hidden);
}  // namespace detail

// Declarations, one per member, in the interface's dispatch table:
//   kn::method<&IFoo::Bar>(1, "Bar", "help", {{"x"}, {"y", kn::pf_optional, "0"}})
// The parameter types come from the C++ signature; the declaration adds names and attributes.
template <member_kind Kind, auto Fn>
struct member_declarer {
  member_info operator()(DISPID id, const char* name, const char* help,
                         std::initializer_list<param_decl> params = {}, bool hidden = false) const {
    using inv = detail::invoker<Fn>;
    return detail::make_member(id, name, Kind, help, inv::types(), params, &inv::call, hidden);
  }
};
template <auto Fn>
inline constexpr member_declarer<member_kind::method, Fn> method{};
template <auto Fn>
inline constexpr member_declarer<member_kind::propget, Fn> propget{};
template <auto Fn>
inline constexpr member_declarer<member_kind::propput, Fn> propput{};

// The members every collection interface I declares: the hidden _NewEnum, Count (id 1) and the
// default Item (id 0) with its one key parameter.
template <class I>
std::vector<member_info> collection_members(const char* count_help, const char* item_help,
                                            const char* key_name) {
  return {
      propget<&I::get__NewEnum>(DISPID_NEWENUM, "_NewEnum", "", {}, true),
      propget<&I::get_Count>(1, "Count", count_help),
      propget<&I::get_Item>(DISPID_VALUE, "Item", item_help, {{key_name}}),
  };
}
}  // namespace kn
