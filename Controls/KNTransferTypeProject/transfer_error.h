// Error conventions of the transfer-type classes: descriptions that locate a failed library call,
// and failures of another object passed on under one of our interfaces.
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

// Throws hresult_error(hr, the thread's error description set by the failed call, iid). Call
// right after a peer's member failed; `generation` is error_info_generation() taken before the
// call, so that stale error information is not mistaken for the peer's.
[[noreturn]] void rethrow_peer_failure(HRESULT hr, const IID& iid, unsigned long long generation);

}  // namespace kn::transfer
