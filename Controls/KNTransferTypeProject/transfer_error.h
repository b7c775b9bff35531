// Error conventions of the transfer-type classes: descriptions that locate a failed library call,
// failures of another object passed on under one of our interfaces, and the member boundary.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/error.h"

namespace kn::transfer {
// Source paths named in the descriptions of each class.
inline constexpr std::string_view path_grid_view =
    "Controls\\KNTransferTypeProject\\KNGridTransferView";
inline constexpr std::string_view path_excel =
    "Controls\\KNTransferTypeProject\\KNExcelDataTransferType";
inline constexpr std::string_view path_broker = "Controls\\KNTransferTypeProject\\KNTransferBroker";
inline constexpr std::string_view path_category_util =
    "Controls\\KNTransferTypeProject\\KNCategoryIDUtil";

// text + "in File: " + path + ", Line: " + the line of the failing check (the caller's line).
// The text runs straight into "in File: ", as the system has always written it.
std::string failed_in(std::string_view text, std::string_view path, int line = __builtin_LINE());

// A failure reported with its own description and code but against another interface than the
// reporting class's main one (a peer's failure passed on, or a protocol check of a derived
// interface).
class interface_error : public hresult_error {
 public:
  interface_error(HRESULT hr, std::string description, const IID& iid)
      : hresult_error(hr, std::move(description)), iid_(iid) {}
  const IID& iid() const noexcept { return iid_; }

 private:
  IID iid_;
};

// Throws interface_error(hr, the thread's error description set by the failed call, iid). Call
// right after a peer's member failed; `generation` is error_info_generation() taken before the
// call, so that stale error information is not mistaken for the peer's.
[[noreturn]] void rethrow_peer_failure(HRESULT hr, const IID& iid, unsigned long long generation);

// The member boundary of this module: as kn::guard, and an interface_error is reported against
// its own interface.
template <class F>
HRESULT boundary(const error_source& src, F&& body) noexcept {
  try {
    return body();
  } catch (const interface_error& e) {
    return report_error({src.progid, e.iid()}, e.description(), e.code());
  } catch (...) {
    return exception_to_hresult(src);
  }
}

// A failure without a description: no error information goes with it.
inline HRESULT bare(HRESULT hr) noexcept {
  clear_error_info();
  return hr;
}
}  // namespace kn::transfer
