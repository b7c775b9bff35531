// kn::variant, the owning wrapper of VARIANT.
#include "platform/automation/variant.h"

#include <cstring>
#include <string_view>

#include "platform/automation/hresult.h"
#include "platform/automation/hresult_error.h"
#include "platform/automation/interfaces.h"

namespace kn {
namespace {
void check_copy(HRESULT hr) {
  if (FAILED(hr)) throw hresult_error(hr);
}
}  // namespace

variant::variant(const variant& o) {
  // VariantCopy clears dst first, so the union must hold VT_EMPTY before this object is used as
  // its destination.
  VariantInit(this);
  check_copy(VariantCopy(this, &o));
}

variant::variant(variant&& o) noexcept {
  // The bytes, owned pointers included, move as they are; the source is reset to VT_EMPTY so that
  // its destructor releases nothing.
  std::memcpy(static_cast<VARIANT*>(this), static_cast<const VARIANT*>(&o), sizeof(VARIANT));
  VariantInit(&o);
}

variant::variant(const VARIANT& o) {
  VariantInit(this);
  check_copy(VariantCopy(this, &o));
}

variant& variant::operator=(const variant& o) {
  // Self-copy is skipped: VariantCopy clears dst first, which here would free the very value being
  // copied.
  if (this != &o) check_copy(VariantCopy(this, &o));
  return *this;
}

variant& variant::operator=(variant&& o) noexcept {
  if (this != &o) {
    // The old value is released before its bytes are overwritten, otherwise it would leak.
    VariantClear(this);
    std::memcpy(static_cast<VARIANT*>(this), static_cast<const VARIANT*>(&o), sizeof(VARIANT));
    VariantInit(&o);
  }
  return *this;
}

variant::variant(LONG v) noexcept {
  VariantInit(this);
  vt = VT_I4;
  lVal = v;
}

variant::variant(SHORT v) noexcept {
  VariantInit(this);
  vt = VT_I2;
  iVal = v;
}

variant::variant(double v) noexcept {
  VariantInit(this);
  vt = VT_R8;
  dblVal = v;
}

variant::variant(VARIANT_BOOL v) noexcept {
  VariantInit(this);
  vt = VT_BOOL;
  // Any nonzero value is normalised to VARIANT_TRUE (-1), e.g. 1 becomes -1.
  boolVal = v != VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
}

variant::variant(BYTE v) noexcept {
  VariantInit(this);
  vt = VT_UI1;
  bVal = v;
}

variant::variant(LONGLONG v) noexcept {
  VariantInit(this);
  vt = VT_I8;
  llVal = v;
}

variant::variant(ULONGLONG v) noexcept {
  VariantInit(this);
  vt = VT_UI8;
  ullVal = v;
}

variant::variant(const char* utf8) {
  VariantInit(this);
  vt = VT_BSTR;
  // A temporary bstr converts the UTF-8 and hands its string to the union, which then owns it.
  bstrVal = utf8 ? bstr(std::string_view(utf8)).detach() : nullptr;
}

variant::variant(const std::string& utf8) {
  VariantInit(this);
  vt = VT_BSTR;
  bstrVal = bstr(std::string_view(utf8)).detach();
}

variant::variant(std::u16string_view s) {
  VariantInit(this);
  vt = VT_BSTR;
  bstrVal = bstr(s).detach();
}

variant::variant(const OLECHAR* s) {
  VariantInit(this);
  vt = VT_BSTR;
  bstrVal = s ? bstr(std::u16string_view(s)).detach() : nullptr;
}

variant::variant(bstr&& s) noexcept {
  VariantInit(this);
  vt = VT_BSTR;
  bstrVal = s.detach();
}

variant::variant(IDispatch* p) noexcept {
  VariantInit(this);
  vt = VT_DISPATCH;
  pdispVal = p;
  // The variant holds its own reference, released by VariantClear.
  if (p) p->AddRef();
}

variant::variant(IUnknown* p) noexcept {
  VariantInit(this);
  vt = VT_UNKNOWN;
  punkVal = p;
  if (p) p->AddRef();
}

variant variant::error(SCODE sc) noexcept {
  variant v;
  v.vt = VT_ERROR;
  v.scode = sc;
  return v;
}

variant variant::attach(VARIANT& v) noexcept {
  variant r;
  std::memcpy(static_cast<VARIANT*>(&r), &v, sizeof(VARIANT));
  VariantInit(&v);
  return r;
}

void variant::detach(VARIANT* dst) noexcept {
  std::memcpy(dst, static_cast<VARIANT*>(this), sizeof(VARIANT));
  VariantInit(this);
}

void variant::change_type(VARTYPE to) {
  // The variant is both source and destination; VariantChangeType leaves it as it was on failure,
  // so a throw keeps the old value.
  if (HRESULT hr = VariantChangeType(this, this, 0, to); FAILED(hr)) throw hresult_error(hr);
}
}  // namespace kn
