/*
 * Implements the shared helpers: mapping core error kinds to HRESULTs and throwing them,
 * converting BSTR and VARIANT values at the boundary, sending lines through the gateway, and
 * resolving a collection key to a position. Every gateway call goes through SendCommand inside
 * check, so a gateway failure is thrown undescribed. run_command and send_for_lines are built on
 * send_for_array. find_item wraps the item readers as the per-position callbacks lookup_item
 * takes.
 */
#include "instrument/object_model.h"

#include <new>

#include "instrument/core/messages.h"
#include "platform/automation/array_data.h"
#include "platform/automation/text.h"

namespace kn::inst {

HRESULT hresult_of(error_kind kind) noexcept {
  // Only invalid_argument maps to E_INVALIDARG; every other kind becomes E_FAIL.
  return kind == error_kind::invalid_argument ? E_INVALIDARG : E_FAIL;
}

void raise(const error_info& e) {
  throw hresult_error(hresult_of(e.kind), e.text);
}

void raise_as(const error_source& src, std::string_view text, HRESULT hr) {
  // The error is reported first and then thrown without text, so the catching guard leaves this
  // report in place instead of replacing it.
  report_error(src, text, hr);
  throw hresult_error(hr);
}

std::string text_of(BSTR s) {
  return to_utf8(s);
}

BSTR new_bstr(std::string_view utf8) {
  // detach gives the string to the caller, who frees it as an [out] value. A null result is
  // treated as out of memory.
  BSTR s = bstr(utf8).detach();
  if (!s) throw std::bad_alloc();
  return s;
}

item_key item_key_of(const VARIANT& v) {
  switch (v.vt) {
    case VT_I2:
      // VT_I2 is widened, so a short and a long index select the same item.
      return std::int32_t{v.iVal};
    case VT_I4:
      return std::int32_t{v.lVal};
    case VT_BSTR:
      return text_of(v.bstrVal);
    default:
      return other_type{};
  }
}

range_bound range_bound_of(const VARIANT& v) {
  // Unlike item_key_of, VT_I2 is not accepted here and falls to other_type.
  if (v.vt == VT_I4) return std::int32_t{v.lVal};
  if (v.vt == VT_R8) return v.dblVal;
  return other_type{};
}

void send_command(IKNGatewayTrace* gateway, std::string_view line) {
  bstr command(line);
  check(gateway->SendCommand(command.get(), nullptr));
}

kn::safearray send_for_array(IKNGatewayTrace* gateway, std::string_view line) {
  bstr command(line);
  kn::safearray lines;
  check(gateway->SendCommand(command.get(), lines.put()));
  return lines;
}

std::vector<std::string> send_for_lines(IKNGatewayTrace* gateway, std::string_view line) {
  kn::safearray lines = send_for_array(gateway, line);
  return kn::strings_of(lines.get());
}

std::string run_command(IKNGatewayTrace* gateway, std::string_view line,
                        std::string_view reporter_progid) {
  kn::safearray lines = send_for_array(gateway, line);
  // The starting bounds make a null array count as empty (high -1 below low 0) without touching
  // it.
  LONG low = 0, high = -1;
  if (lines) {
    check(SafeArrayGetLBound(lines.get(), 1, &low));
    check(SafeArrayGetUBound(lines.get(), 1, &high));
  }
  if (high < low) {
    raise_as({reporter_progid, IInstrument::iid}, kCommandOutputExpected, E_FAIL);
  }
  BSTR first = nullptr;
  // The element at the lower bound is read, whatever the array's base. SafeArrayGetElement hands
  // back a copy of the BSTR, which is freed once converted.
  check(SafeArrayGetElement(lines.get(), &low, &first));
  std::string text = text_of(first);
  SysFreeString(first);
  return text;
}

std::size_t find_item(const item_list& items, collection_kind kind, const VARIANT& key,
                      const std::function<std::string(IDispatch*)>& name_of,
                      const std::function<std::string(IDispatch*)>& slot_of) {
  // The callbacks capture items and the readers by reference. They are used only inside the
  // lookup_item call below.
  item_text names = [&](std::size_t i) -> result<std::string> { return name_of(items.at(i)); };
  item_text slots;
  // Without a slot reader, slots stays empty, so lookup_item has no slot to match.
  if (slot_of) slots = [&](std::size_t i) -> result<std::string> { return slot_of(items.at(i)); };
  return checked(lookup_item(kind, item_key_of(key), items.size(), names, slots));
}

}  // namespace kn::inst
