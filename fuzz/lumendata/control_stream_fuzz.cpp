// The toolbar control's stream, as a document hands it back: Load must fail cleanly or give
// settings whose saved stream loads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Controls/KNLumenDataCtl/ControlStream.h"

namespace {
using kn::lumen::CConnectDlg;
using kn::lumen::CGetDataDlg;
using kn::lumen::LoadControlStream;
using kn::lumen::SaveControlStream;
std::vector<BYTE> save(const CConnectDlg& connect, const CGetDataDlg& getData,
                       const kn::extent& e) {
  auto s = kn::make_memory_stream();
  SaveControlStream(s.get(), connect, getData, e);
  return kn::stream_bytes(s.get());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CConnectDlg connect;
  CGetDataDlg getData;
  kn::extent e;
  try {
    LoadControlStream(kn::make_memory_stream({data, size}).get(), connect, getData, e);
  } catch (const kn::hresult_error&) {
    return 0;
  }
  const std::vector<BYTE> once = save(connect, getData, e);
  CConnectDlg connect2;
  CGetDataDlg getData2;
  kn::extent e2;
  LoadControlStream(kn::make_memory_stream(once).get(), connect2, getData2, e2);
  if (save(connect2, getData2, e2) != once) std::abort();
  return 0;
}
