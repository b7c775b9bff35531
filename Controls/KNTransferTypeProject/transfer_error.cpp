#include "Controls/KNTransferTypeProject/transfer_error.h"

namespace kn::transfer {
std::string failed_in(std::string_view text, std::string_view path, int line) {
  std::string s(text);
  s += "in File: ";
  s += path;
  s += ", Line: ";
  s += std::to_string(line);
  return s;
}

void rethrow_peer_failure(HRESULT hr, const IID& iid, unsigned long long generation) {
  std::string description;
  if (error_info_generation() != generation) description = take_error_info(hr).description;
  throw hresult_error(hr, std::move(description), iid);
}
}  // namespace kn::transfer
