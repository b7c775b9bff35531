/*
 * failed_in passes on to the shared DescribeFailure, and rethrow_peer_failure throws the peer's
 * code, with a description only when error information changed since `generation`.
 */
#include "Controls/KNTransferTypeProject/transfer_error.h"

#include "Controls/common/ErrorReporting.h"

namespace kn::transfer {
std::string failed_in(std::string_view text, std::string_view path, int line) {
  return kn::controls::DescribeFailure(text, path, line);
}

void rethrow_peer_failure(HRESULT hr, const IID& iid, unsigned long long generation) {
  std::string description;
  if (error_info_generation() != generation) description = take_error_info(hr).description;
  throw hresult_error(hr, std::move(description), iid);
}
}  // namespace kn::transfer
