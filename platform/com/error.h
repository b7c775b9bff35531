// The thread's error information and the one place where exceptions become HRESULTs.
#pragma once

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/automation/bstr.h"
#include "platform/automation/hresult_error.h"
#include "platform/com/unknown.h"

struct IErrorInfo : IUnknown {
  static constexpr IID iid = kn::make_guid("{1CF2B120-547D-101B-8E65-08002B2BD119}");
  using base = IUnknown;
  virtual HRESULT GetGUID(GUID* guid) noexcept = 0;
  virtual HRESULT GetSource(BSTR* source) noexcept = 0;
  virtual HRESULT GetDescription(BSTR* description) noexcept = 0;
  virtual HRESULT GetHelpFile(BSTR* file) noexcept = 0;
  virtual HRESULT GetHelpContext(DWORD* context) noexcept = 0;
};

struct ICreateErrorInfo : IUnknown {
  static constexpr IID iid = kn::make_guid("{22F03340-547D-101B-8E65-08002B2BD119}");
  using base = IUnknown;
  virtual HRESULT SetGUID(REFGUID guid) noexcept = 0;
  virtual HRESULT SetSource(LPOLESTR source) noexcept = 0;
  virtual HRESULT SetDescription(LPOLESTR description) noexcept = 0;
  virtual HRESULT SetHelpFile(LPOLESTR file) noexcept = 0;
  virtual HRESULT SetHelpContext(DWORD context) noexcept = 0;
};

struct ISupportErrorInfo : IUnknown {
  static constexpr IID iid = kn::make_guid("{DF0B3D60-548F-101B-8E65-08002B2BD119}");
  using base = IUnknown;
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) noexcept = 0;
};

HRESULT CreateErrorInfo(ICreateErrorInfo** out);
// Installs info (may be null) as the thread's current error information.
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Takes the thread's error information (S_FALSE and null when there is none) and clears it.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** out);

namespace kn {
// Who reports an error: the source text (a class's versioned ProgID, or empty) and the interface.
struct error_source {
  std::string_view progid;
  IID iid;
};

// Sets the thread's error information (interface, source, description, no help file) and returns
// hr. Never throws.
HRESULT report_error(const error_source& src, std::string_view description, HRESULT hr) noexcept;
void clear_error_info() noexcept;
// A failure that goes back without error information: clears any that is set and returns hr.
inline HRESULT bare_failure(HRESULT hr) noexcept {
  clear_error_info();
  return hr;
}
// Counts the error information installed on this thread; a change across a call tells that the
// callee set (or cleared) it.
[[gnu::tls_model("initial-exec")]] extern thread_local unsigned long long error_generation;
inline unsigned long long error_info_generation() noexcept {
  return error_generation;
}

// The error information in readable form, as a caller collects it after a failure.
struct error_details {
  HRESULT hr = S_OK;
  std::string source;
  std::string description;
  IID iid = GUID_NULL;
};
// Takes (and clears) the thread's error information for a failure hr.
error_details take_error_info(HRESULT hr) noexcept;

// Turns an exception of a type the platform does not know (a component's own, such as the
// window wrappers' errors) into HRESULT + error information reported as src. Called inside a
// catch block with the exception being handled, which it rethrows to look at; returns
// std::nullopt for a type it does not know either. Never throws.
using exception_translator = std::optional<HRESULT> (*)(const error_source& src) noexcept;

// Maps the exception being handled to an HRESULT, reporting it as src. Call only inside catch.
// An hresult_error is reported as it says (see hresult_error), out of memory is E_OUTOFMEMORY,
// a type that translate (when given) knows is reported as it says, and anything else is
// DISP_E_EXCEPTION "Unknown Error!".
HRESULT exception_to_hresult(const error_source& src,
                             exception_translator translate = nullptr) noexcept;

// The one boundary of every interface member, Invoke, factory and exported entry point: runs
// body (which returns an HRESULT) and turns whatever it throws into HRESULT + error information,
// asking translate (when given) about the exception types of the component's own. Argument
// conversion and everything else that may throw belongs inside body.
template <class F>
HRESULT guard(const error_source& src, exception_translator translate, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return exception_to_hresult(src, translate);
  }
}
template <class F>
HRESULT guard(const error_source& src, F&& body) noexcept {
  return guard(src, nullptr, std::forward<F>(body));
}
}  // namespace kn
