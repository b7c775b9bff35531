// The uploads over arbitrary answers: a module data block or a lister record stream with its
// trailing reply. Nothing is written past the destination, and what is reported fits it.

#include <cstdlib>
#include <vector>

#include "fuzz/gateway/fuzz_support.h"
#include "gateway/gateway_upload.h"

using namespace kn::gateway;

namespace {

// Refuses more than a little memory, as a real array allocation might.
class Destination : public upload_destination {
 public:
  bool allocate(std::size_t size, unsigned char** data) override {
    if (allocated || size > (1u << 20)) return false;
    allocated = true;
    bytes.resize(size);
    *data = bytes.data();
    return true;
  }
  void shrink(std::size_t size) override {
    if (size > bytes.size()) std::abort();
    bytes.resize(size);
  }
  std::vector<unsigned char> bytes;
  bool allocated = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool lister = data[0] & 1;
  const std::int32_t first = static_cast<std::int8_t>(data[1]);
  const std::int32_t last = first + data[2] % 8;
  const std::string_view answer(reinterpret_cast<const char*>(data) + 3, size - 3);

  clear_messages();
  const kn::fuzz::Feed f = kn::fuzz::feed(answer, data[2], 1 + data[1] % 16, false);
  {
    gateway_connection c;
    c.command_socket = f.reader;
    c.analyzer_session = 1;
    Destination d;
    if (lister) {
      std::uint32_t states = 0;
      bool stored = false;
      try {
        get_lister_data(c, first, last, d, &states);
        stored = true;
      } catch (const kn::hresult_error&) {
      }
      if (stored) {
        // The stored records, lengths included, fill exactly what was kept.
        std::size_t at = 0;
        for (std::uint32_t i = 0; i < states; ++i) {
          if (at + 2 > d.bytes.size()) std::abort();
          at += 2 + d.bytes[at] * 256u + d.bytes[at + 1];
        }
        if (at != d.bytes.size() || at > std::size_t(last - first + 1) * 100) std::abort();
      }
    } else {
      std::uint32_t n = 0, b = 0;
      try {
        get_module_data(c, "data", d, &n, &b);
        if (d.bytes.size() != std::uint64_t{n} * b) std::abort();
      } catch (const kn::hresult_error&) {
      }
    }
  }
  clear_messages();
  ::close(f.writer);
  return 0;
}
