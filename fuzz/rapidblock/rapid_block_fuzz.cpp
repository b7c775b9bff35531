// The whole reader over one input: open, catalogue, and a transfer of every label
// of every data set. Any outcome but a clean result or rapid_block_error is a bug.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "Controls/KNLumenDataCtl/RapidBlockFile/rapid_block_file.h"

namespace {

struct checking_destination : kn::raw_data_destination {
  std::vector<std::string> handles;
  std::size_t expected = 0;
  std::vector<std::string> selected_data_handles() override { return handles; }
  void put_data(const std::string&, const kn::label_data& data) override {
    if (data.size() != expected) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("rapid_block_fuzz", 0);
  if (fd < 0) return 0;
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  try {
    kn::rapid_block_file reader(64);
    reader.open(path);
    const auto catalogue = reader.catalogue();
    for (const auto& entry : catalogue) {
      if (entry.trigger_row == std::numeric_limits<std::int32_t>::min()) continue;
      checking_destination destination;
      destination.handles = entry.label_names;
      // State numbers and periodic times are made, not read: keep them small.
      destination.expected = static_cast<std::size_t>(std::clamp(entry.sample_count, 0, 4096));
      try {
        reader.transfer(destination, entry.name, -entry.trigger_row,
                        static_cast<std::int32_t>(destination.expected), nullptr);
      } catch (const kn::rapid_block_error&) {
      }
    }
  } catch (const kn::rapid_block_error&) {
  }
  return 0;
}
