// Reads the persisted value encoding from arbitrary bytes. The first byte picks the item kind
// and whether the stream can tell its size; every item read must write back to the very bytes
// it was read from.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/com/persist.h"
#include "tests/platform/com/fake_stream.h"

namespace {
using bytes = std::vector<BYTE>;

// Writes one item again and checks it against input[from, to).
template <class W>
void check_round_trip(const bytes& input, ULONGLONG from, ULONGLONG to, W&& write) {
  auto out = kn::make_memory_stream();
  if (FAILED(write(out.get()))) std::abort();
  const bytes again = kn::stream_bytes(out.get());
  if (to < from || to > input.size() || again.size() != to - from ||
      std::memcmp(again.data(), input.data() + from, again.size()) != 0)
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const BYTE mode = data[0];
  const bytes input(data + 1, data + size);
  auto s = kn::make_self<kn::test::fake_stream>(input);
  s->can_tell = (mode & 0x10) == 0;
  s->read_piece = (mode >> 5) + 1;  // 1..8 bytes per Read
  for (;;) {
    const ULONGLONG from = s->position();
    HRESULT hr = E_FAIL;
    switch (mode & 0x3) {
      case 0: {
        kn::variant v;
        hr = kn::read_variant(s.get(), &v);
        if (SUCCEEDED(hr)) {
          check_round_trip(input, from, s->position(),
                           [&](IStream* o) { return kn::write_variant(o, v); });
        }
        break;
      }
      case 1: {
        kn::bstr b;
        hr = kn::read_string(s.get(), b.put());
        if (SUCCEEDED(hr)) {
          check_round_trip(input, from, s->position(),
                           [&](IStream* o) { return kn::write_string(o, b.get()); });
        }
        break;
      }
      case 2: {
        kn::extent e;
        hr = kn::read_extent(s.get(), &e);
        if (SUCCEEDED(hr)) {
          auto out = kn::make_memory_stream();
          if (FAILED(kn::write_extent(out.get(), e))) std::abort();
          const bytes again = kn::stream_bytes(out.get());
          // The version may be any up to ours; width and height come back as they were.
          if (std::memcmp(again.data() + 4, input.data() + from + 4, 8) != 0) std::abort();
        }
        break;
      }
      default: {
        LONG n = 0;
        hr = kn::read_i4(s.get(), &n);
        break;
      }
    }
    if (FAILED(hr)) break;
    if (s->position() <= from) std::abort();  // every item takes bytes
  }
  return 0;
}
