// The toolbar control's stream, as a document hands it back: Load must fail cleanly or give
// settings whose saved stream loads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Controls/KNLumenDataCtl/ControlStream.h"

namespace {
using kn::lumen::CConnectDlg;
using kn::lumen::CGetDataDlg;
using kn::lumen::load_control_stream;
using kn::lumen::save_control_stream;
std::vector<BYTE> save(const CConnectDlg& connect, const CGetDataDlg& get_data,
                       const kn::extent& e) {
  auto s = kn::make_memory_stream();
  save_control_stream(s.get(), connect, get_data, e);
  return kn::stream_bytes(s.get());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CConnectDlg connect;
  CGetDataDlg get_data;
  kn::extent e;
  try {
    load_control_stream(kn::make_memory_stream({data, size}).get(), connect, get_data, e);
  } catch (const kn::hresult_error&) {
    return 0;
  }
  const std::vector<BYTE> once = save(connect, get_data, e);
  CConnectDlg connect2;
  CGetDataDlg getData2;
  kn::extent e2;
  load_control_stream(kn::make_memory_stream(once).get(), connect2, getData2, e2);
  if (save(connect2, getData2, e2) != once) std::abort();
  return 0;
}
