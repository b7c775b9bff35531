// Labels' values as a sigrok session file (.sr), the format PulseView and sigrok-cli open with
// their protocol decoders, written through libsigrok's own "srzip" output module. Every integer or
// text label becomes logic channels: a one-bit label one channel of its name, a wider one a channel
// per bit named LABEL[0] (the least significant) to LABEL[n-1]. Plain C++ over typed columns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/vcd/vcd_output.h"

namespace kn::sigrok {

// Data that cannot be written as a session (no label with logic values, a 64-bit value that is
// not a number, ...), or a failure libsigrok reported.
class sr_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A label: its name, its column and its width (0: the element type's), as a dump takes it.
using label = vcd::variable;

// What the session holds beside the channels, for the user to be told.
struct session_summary {
  std::uint64_t samplerate = 1;  // Hz; 1: one sample a state (no even time axis)
  std::size_t channels = 0;
  std::vector<std::string> left_out;  // analog labels, which a session keeps only as floats
  bool uneven_times = false;          // a time axis was given whose steps are not all alike
};

// Writes the session to the file at path, replacing it only when the whole file is written. Its
// samplerate is that of the time axis when it steps evenly (to a part in 10^6 of a step, and at
// least 1 Hz), else 1 Hz: sample n is the nth row. Labels of doubles (analog values) are left
// out. Throws sr_error, or sys::save_error ("Cannot save '<path>': <reason>.") when the file
// cannot be written.
session_summary write_session(const std::filesystem::path& path, const std::vector<label>& labels,
                              const vcd::time_axis& time);

// The channel names of a label of `width` bits: the name itself for one bit, else NAME[0]...
std::vector<std::string> channel_names(const std::string& name, int width);

}  // namespace kn::sigrok
