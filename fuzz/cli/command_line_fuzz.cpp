// Targets and command lines come from the command line: any bytes must give a target or a
// reason, a classification, and a dump that stays inside the bytes it is given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/knlumen/instrument_target.h"
#include "tools/knlumen/upload_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const kn::cli::instrument_target target = kn::cli::parse_target(text);
    if (target.port && *target.port == 0) std::abort();
  } catch (const std::runtime_error& e) {
    if (*e.what() == '\0') std::abort();
  }
  const kn::cli::upload_request r = kn::cli::classify_upload(text);
  if ((r.type == kn::cli::upload_request::kind::refused) == r.reason.empty()) std::abort();
  std::ostringstream out;
  kn::cli::write_records(out, data, size, size);
  if (size > 0) kn::cli::write_block(out, data, size / (data[0] + 1), data[0] + 1u);
  return 0;
}
