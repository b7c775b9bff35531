/*
 * Keeps a SAFEARRAY's data accessed for the lifetime of an array_data, so that strings_of can copy
 * BSTR elements out as UTF-8 and bstr_array can fill a new zero-based BSTR vector. The access is
 * given back when the array_data is destroyed, and that includes unwinding after a throw.
 */
#include "platform/automation/array_data.h"

#include <algorithm>

#include "platform/automation/bstr.h"
#include "platform/automation/hresult_error.h"
#include "platform/automation/text.h"

namespace kn {

// Reuses the noexcept constructor and then throws; in that case array_ is still null, so nothing
// is given back.
array_data::array_data(SAFEARRAY* array) : array_data(array, 0) {
  if (FAILED(failure_)) throw hresult_error(failure_);
}

array_data::array_data(SAFEARRAY* array, int) noexcept {
  failure_ = SafeArrayAccessData(array, &data_);
  // array_ is set only on success, so release() does nothing after a failed access.
  if (SUCCEEDED(failure_)) array_ = array;
}

HRESULT array_data::release() noexcept {
  if (!array_) return S_OK;
  SAFEARRAY* array = array_;
  // Fields are cleared before unaccessing, so a second release() returns S_OK.
  array_ = nullptr;
  data_ = nullptr;
  return SafeArrayUnaccessData(array);
}

std::size_t array_data::count() const noexcept {
  // A zero-dimension array counts 0; a 3 by 4 array counts 12.
  if (!array_ || array_->cDims == 0) return 0;
  std::size_t n = 1;
  for (USHORT d = 0; d < array_->cDims; ++d) n *= array_->rgsabound[d].cElements;
  return n;
}

std::vector<std::string> strings_of(SAFEARRAY* array) {
  std::vector<std::string> out;
  if (!array) return out;
  VARTYPE vt = VT_EMPTY;
  check(SafeArrayGetVartype(array, &vt));
  if (vt != VT_BSTR) throw hresult_error(DISP_E_TYPEMISMATCH);
  LONG low = 0, high = -1;
  check(SafeArrayGetLBound(array, 1, &low));
  check(SafeArrayGetUBound(array, 1, &high));
  array_data data(array);
  const BSTR* strings = data.as<const BSTR>();
  // The 64-bit arithmetic keeps extreme bounds from overflowing; an empty array (upper = lower -
  // 1) gives 0.
  const std::int64_t count = std::int64_t{high} - low + 1;
  out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
  for (std::int64_t i = 0; i < count; ++i) {
    const BSTR s = strings[i];
    // A null element reads as empty text, because SysStringLen(null) is 0.
    out.push_back(to_utf8(std::u16string_view(s ? s : u"", SysStringLen(s))));
  }
  return out;
}

safearray bstr_array(std::span<const std::string> texts) {
  safearray array(SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size())));
  if (!array) throw hresult_error(E_OUTOFMEMORY);
  array_data data(array.get());
  BSTR* strings = data.as<BSTR>();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // detach hands each new string to the array slot.
    strings[i] = bstr(texts[i]).detach();
    if (!strings[i]) throw hresult_error(E_OUTOFMEMORY);
  }
  return array;
}

}  // namespace kn
