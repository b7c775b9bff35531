/*
 * Keeps each thread's current error information: an error object that stores a GUID, source,
 * description, help file and help context, and one per-thread slot that holds it. report_error
 * fills such an object and installs it in the slot. take_error_info removes it and converts its
 * texts to UTF-8. SetErrorInfo and clear_error_info bump error_generation, while GetErrorInfo
 * empties the slot without bumping it.
 */
#include "platform/com/error.h"

#include "platform/automation/text.h"
#include "platform/com/implements.h"

namespace {
class CErrorInfo final : public kn::implements<CErrorInfo, IErrorInfo, ICreateErrorInfo> {
 public:
  HRESULT GetGUID(GUID* guid) noexcept override {
    if (!guid) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* s) noexcept override { return copy_out(source_, s); }
  HRESULT GetDescription(BSTR* s) noexcept override { return copy_out(description_, s); }
  HRESULT GetHelpFile(BSTR* s) noexcept override { return copy_out(help_file_, s); }
  HRESULT GetHelpContext(DWORD* c) noexcept override {
    if (!c) return E_INVALIDARG;
    *c = help_context_;
    return S_OK;
  }
  HRESULT SetGUID(REFGUID guid) noexcept override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR s) noexcept override { return assign(source_, s); }
  HRESULT SetDescription(LPOLESTR s) noexcept override { return assign(description_, s); }
  HRESULT SetHelpFile(LPOLESTR s) noexcept override { return assign(help_file_, s); }
  HRESULT SetHelpContext(DWORD c) noexcept override {
    help_context_ = c;
    return S_OK;
  }

 private:
  // A field that was never set reads back as a null BSTR with S_OK. A set field is copied, and a
  // failed copy yields E_OUTOFMEMORY.
  static HRESULT copy_out(const kn::bstr& from, BSTR* to) noexcept {
    if (!to) return E_INVALIDARG;
    *to = nullptr;
    if (from.null()) return S_OK;
    *to = from.copy();
    return *to ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT assign(kn::bstr& to, LPOLESTR s) noexcept {
    // Building the bstr may throw, so guard with an empty source turns that into an HRESULT and
    // the noexcept setter never throws.
    return kn::guard({}, [&] {
      to = kn::bstr(s);
      return S_OK;
    });
  }

  GUID guid_ = GUID_NULL;
  kn::bstr source_;
  kn::bstr description_;
  kn::bstr help_file_;
  DWORD help_context_ = 0;
};

// The error information belongs to the calling thread, as the platform keeps it.
thread_local kn::com_ptr<IErrorInfo> t_error_info;
}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  try {
    *out = kn::make<CErrorInfo>().as<ICreateErrorInfo>().detach();
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
  ++kn::error_generation;
  t_error_info = kn::com_ptr<IErrorInfo>::copy_from(info);
  return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** out) {
  if (!out) return E_INVALIDARG;
  *out = t_error_info.detach();
  return *out ? S_OK : S_FALSE;
}

namespace kn {
HRESULT report_error(const error_source& src, std::string_view description, HRESULT hr) noexcept {
  try {
    com_ptr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.put()))) return hr;
    create->SetGUID(src.iid);
    bstr source(src.progid);
    bstr text(description);
    create->SetSource(source.get());
    create->SetDescription(text.get());
    // The setters' results are ignored, so an object whose source or description could not be
    // stored is still installed.
    SetErrorInfo(0, create.as<IErrorInfo>().get());
  } catch (...) {
    // Out of memory while describing the error: the HRESULT still goes back.
  }
  return hr;
}

void clear_error_info() noexcept {
  ++kn::error_generation;
  t_error_info = nullptr;
}

thread_local unsigned long long error_generation = 0;

error_details take_error_info(HRESULT hr) noexcept {
  error_details d;
  d.hr = hr;
  com_ptr<IErrorInfo> info;
  // Without error information, d carries only hr, with empty texts and GUID_NULL.
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return d;
  try {
    bstr s, t;
    info->GetSource(s.put());
    info->GetDescription(t.put());
    info->GetGUID(&d.iid);
    d.source = s.utf8();
    d.description = t.utf8();
  } catch (...) {
  }
  return d;
}

HRESULT exception_to_hresult(const error_source& src, exception_translator translate) noexcept {
  try {
    throw;
  } catch (const hresult_error& e) {
    // A bare hresult_error clears any stale information, and an undescribed one returns its code
    // without installing any. For example, a described error with no iid of its own is reported
    // under src.iid.
    if (e.is_bare()) clear_error_info();
    if (!e.described()) return e.code();
    return report_error({src.progid, e.iid().value_or(src.iid)}, e.description(), e.code());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    if (translate) {
      // A translator that returns nullopt falls through to the generic DISP_E_EXCEPTION report.
      if (const std::optional<HRESULT> hr = translate(src)) return *hr;
    }
    return report_error(src, "Unknown Error!", DISP_E_EXCEPTION);
  }
}
}  // namespace kn
