#pragma once

// The frame the stand-in instrument pretends to be: its modules with their labels and
// deterministic traces, its tools, and its version text. Read from a plain text file, one item
// per line; '#' starts a comment outside double quotes; words are separated by blanks and a
// "quoted text" is one word. Items:
//
//   version TEXT                                      the version reply (rest of the line)
//   module CODE SLOT ACTIVE "name" "model" "description"
//       CODE: LA analyzer, SC scope, PG pattern generator, EM emulator, or any other word of
//       at most 11 characters; SLOT: one word of letters and digits; ACTIVE: 0 or 1.
//   The following belong to the module above them:
//   states FIRST..LAST                                LA, SC: the acquisition (default 0..1023)
//   period SECONDS                                    LA, SC: sample period (default 1e-9)
//   spacing N                                         LA, SC: characters between columns (0..8)
//   label "NAME" BITS unsigned|signed|timescale [GENERATOR]
//   label "NAME" BITS analog YINCREMENT YORIGIN [GENERATOR]
//   label "NAME" CHARS ascii [text "T1" "T2" ...]      LA, SC and PG modules; BITS 1..64,
//                                                     CHARS 1..64
//   Generators give the value at state s (wrapped to the label's width):
//     constant V              V (the default; timescale labels default to "time")
//     counter [START [STEP]]  START + STEP x s (defaults 0 and 1)
//     ramp [STEP]             STEP x s, for signed labels
//     walking                 1 << (s mod BITS)
//     pattern V1 V2 ...       V(s mod n)
//     time                    s x period in picoseconds
//     sine PERIOD [AMPLITUDE [CENTER]]   CENTER + AMPLITUDE x sin(2 pi s / PERIOD), rounded;
//                             defaults span the label's range
//     text "T1" "T2" ...      ascii labels: T(s mod n), cut or padded with blanks
//   Integers are decimal or 0x hex.
//   tool "NAME" TYPE [SLOT] [inactive]                TYPE quoted when it holds blanks
//       ("File Out"); Listing and Compare read the LA or SC module in SLOT (default: the
//       first one). An inactive tool is not listed.
//   pair "LABEL1" "LABEL2" [mask HEX]                 a label pair of the Compare tool above
//
// Bad files give "line N: what is wrong".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kn::sim {

struct value_generator {
  enum kind_t { constant, counter, walking, pattern, time, sine, text } kind = constant;
  std::int64_t start = 0;  // constant value, counter start
  std::int64_t step = 1;
  double period = 1;  // sine, in states
  double amplitude = 0;
  double center = 0;
  std::vector<std::uint64_t> values;  // pattern
  std::vector<std::string> texts;     // text
};

struct frame_label {
  enum type_t { unsigned_, signed_, timescale, analog, ascii } type = unsigned_;
  std::string name;
  int bits = 0;  // characters x 8 for ascii
  double y_increment = 1;
  double y_origin = 0;
  value_generator generator;

  // The label's line of an information reply.
  std::string info_line() const;
};

struct frame_module {
  std::string code;
  std::string slot;
  int active = 1;
  std::string name, model, description;
  std::int64_t first_state = 0;
  std::int64_t last_state = 1023;
  double period = 1e-9;
  int spacing = 0;
  std::vector<frame_label> labels;

  bool measures() const { return code == "LA" || code == "SC"; }
  std::string line() const;  // the reply line of "modules"
  const frame_label* label(std::string_view name) const;
  std::uint64_t states() const { return static_cast<std::uint64_t>(last_state - first_state) + 1; }
  // Bytes of the label in a data row: its size rounded up to bytes, spacing included.
  std::size_t byte_size(const frame_label& label) const {
    return static_cast<std::size_t>((label.bits + 7) / 8 + spacing);
  }
};

struct compare_pair {
  std::string first, second;
  std::optional<std::uint64_t> mask;
  int line = 0;  // in the frame file, for errors found once the whole file is read
};

struct frame_tool {
  std::string name;
  std::string type;
  std::string slot;  // the module a listing or compare reads
  bool active = true;
  std::vector<compare_pair> pairs;
  int line = 0;
};

struct instrument_frame {
  std::string version = "A.01.30.00";
  std::vector<frame_module> modules;
  std::vector<frame_tool> tools;

  const frame_module* module(std::string_view slot) const;
  const frame_tool* tool(std::string_view name) const;
};

// Values at state `state`: integers as raw bits of the label's width (signed values in two's
// complement), ascii labels as their characters.
std::uint64_t label_value(const frame_module& module, const frame_label& label, std::int64_t state);
std::string label_text(const frame_label& label, std::int64_t state);

// Parses a frame file's text; on failure returns nothing and sets `error` to
// "line N: ...".
std::optional<instrument_frame> parse_frame(std::string_view text, std::string* error);
// Reads and parses a file; errors read "FILE: line N: ..." or "FILE: cannot read ...".
std::optional<instrument_frame> load_frame(const std::string& path, std::string* error);

// The built-in frame and its text.
const instrument_frame& default_frame();
std::string_view default_frame_text();

// "%le" with at least three exponent digits, as the instrument writes doubles.
std::string format_double(double value);

}  // namespace kn::sim
