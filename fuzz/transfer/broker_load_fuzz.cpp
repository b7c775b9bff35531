// The transfer broker's stream: Load of any bytes gives S_OK or a described failure, never
// asks for memory of a size the stream merely claims, and what it took is saved again and reads
// back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Controls/KNTransferTypeProject/KNTransferBroker.h"
#include "platform/com/stream.h"

namespace {
using kn::transfer::CKNTransferBroker;
std::vector<BYTE> save(CKNTransferBroker* broker) {
  auto stream = kn::make_memory_stream();
  if (FAILED(broker->Save(stream.get(), TRUE))) std::abort();
  return kn::stream_bytes(stream.get());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto broker = kn::make_self<CKNTransferBroker>();
  auto in = kn::make_memory_stream({data, size});
  HRESULT hr = broker->Load(in.get());
  if (FAILED(hr)) {
    if (kn::take_error_info(hr).description.empty() && hr != E_POINTER) std::abort();
    return 0;
  }
  std::vector<BYTE> once = save(broker.get());
  auto again = kn::make_self<CKNTransferBroker>();
  auto copy = kn::make_memory_stream(once);
  if (FAILED(again->Load(copy.get()))) std::abort();
  if (save(again.get()) != once) std::abort();
  return 0;
}
