// The grid view's stored state: any bytes are loaded, offered handles take their stored choices,
// and whatever loaded completely is saved again and must read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Controls/KNTransferTypeProject/grid_view_state.h"
#include "platform/com/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kn::transfer::grid_view_state state;
  auto stream = kn::make_memory_stream({data, size});
  try {
    state.load_choices(stream.get());
    state.offer({u"A", u"B", u"a", u"<Data Info>", u""});
    state.apply_pending();
    state.load_extent(stream.get());
  } catch (const kn::hresult_error&) {
    return 0;
  }
  auto once = kn::make_memory_stream();
  state.save(once.get());
  const auto first = kn::stream_bytes(once.get());

  kn::transfer::grid_view_state again;
  auto in = kn::make_memory_stream(first);
  again.load_choices(in.get());
  again.load_extent(in.get());
  auto twice = kn::make_memory_stream();
  again.save(twice.get());
  if (kn::stream_bytes(twice.get()) != first) std::abort();
  return 0;
}
