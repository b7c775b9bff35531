// The conventions every class of the object model follows: error reporting, sending a command
// through the gateway (RunCommand), the values passed at the automation boundary, and the
// collection of items with `_NewEnum`, `Count` and the index-or-name `Item`.
//
// Member bodies run inside kn::guard. The helpers here throw kn::hresult_error: a described one
// for our own texts (reported as the class whose guard catches it), and an undescribed one for a
// failure that already carries its error information (the gateway's, another object's), which
// the guard passes on unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "instrument/KNInstrumentSvr.h"
#include "instrument/core/commands.h"
#include "instrument/core/lookup.h"
#include "instrument/core/result.h"
#include "platform/automation/safearray.h"
#include "platform/com/collection.h"
#include "platform/com/com_ptr.h"
#include "platform/com/enum.h"
#include "platform/com/error.h"

namespace kn::inst {

// The registered class's versioned ProgID; every other class reports with an empty source.
inline constexpr std::string_view kInstrumentProgId = "KNLumen.Instrument.1";

// ---- Errors

HRESULT hresult_of(error_kind kind) noexcept;
// Throws a core error as a described hresult_error (E_INVALIDARG or E_FAIL with its text).
[[noreturn]] void raise(const error_info& e);
template <class T>
T checked(result<T> r) {
  if (!r) raise(r.error());
  return std::move(r).value();
}
inline void checked(const result<void>& r) {
  if (!r) raise(r.error());
}
// Reports `text` as `src` now and throws the HRESULT without a description, so that an outer
// guard passes it on as it stands (an error that names another class or interface).
[[noreturn]] void raise_as(const error_source& src, std::string_view text, HRESULT hr);

// ---- Values at the boundary

std::string text_of(BSTR s);
// A new BSTR for an [out] parameter; throws std::bad_alloc when memory runs out.
BSTR new_bstr(std::string_view utf8);

// Item's key as the caller passed it: VT_I2/VT_I4 index, VT_BSTR name, anything else (VT_BYREF
// forms included) is of another type.
item_key item_key_of(const VARIANT& v);
// A data request's range end: VT_I4 state, VT_R8 time, anything else.
range_bound range_bound_of(const VARIANT& v);

// ---- Commands through the gateway

// SendCommand without a result array (RunCommand without output).
void send_command(IKNGatewayTrace* gateway, std::string_view line);
// SendCommand with a result array: the array as the gateway made it (null for no lines).
kn::safearray send_for_array(IKNGatewayTrace* gateway, std::string_view line);
// The same, as text lines (empty for no lines).
std::vector<std::string> send_for_lines(IKNGatewayTrace* gateway, std::string_view line);
// RunCommand with output: the first line. A reply without lines is reported as "Command output
// expected" with the interface IInstrument and `reporter_progid` as source.
std::string run_command(IKNGatewayTrace* gateway, std::string_view line,
                        std::string_view reporter_progid = {});

// ---- Collections

// The ordered items of a collection, in the instrument's order.
using item_list = kn::dispatch_list;

// `Item`: the position of items that `key` selects (an index, a name, then for modules a
// one-character slot). `name_of` and `slot_of` read the text of an item and throw on failure.
// Lookup failures are thrown described (E_INVALIDARG with the collection's text).
std::size_t find_item(const item_list& items, collection_kind kind, const VARIANT& key,
                      const std::function<std::string(IDispatch*)>& name_of,
                      const std::function<std::string(IDispatch*)>& slot_of = {});

// Reads a BSTR property of an item through interface I (get_Name, get_Slot).
template <class I>
std::string read_text(IDispatch* item, HRESULT (I::*getter)(BSTR*) noexcept) {
  com_ptr<I> typed = com_ptr<IDispatch>::copy_from(item).template as<I>();
  BSTR value = nullptr;
  check((typed.get()->*getter)(&value));
  std::string text = text_of(value);
  SysFreeString(value);
  return text;
}

}  // namespace kn::inst
