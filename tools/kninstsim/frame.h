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

struct Generator {
  enum Kind { Constant, Counter, Walking, Pattern, Time, Sine, Text } kind = Constant;
  std::int64_t start = 0;  // constant value, counter start
  std::int64_t step = 1;
  double period = 1;  // sine, in states
  double amplitude = 0;
  double center = 0;
  std::vector<std::uint64_t> values;  // pattern
  std::vector<std::string> texts;     // text
};

struct Label {
  enum Type { Unsigned, Signed, Timescale, Analog, Ascii } type = Unsigned;
  std::string name;
  int bits = 0;  // characters x 8 for ascii
  double yIncrement = 1;
  double yOrigin = 0;
  Generator generator;

  // The label's line of an information reply.
  std::string info_line() const;
};

struct Module {
  std::string code;
  std::string slot;
  int active = 1;
  std::string name, model, description;
  std::int64_t firstState = 0;
  std::int64_t lastState = 1023;
  double period = 1e-9;
  int spacing = 0;
  std::vector<Label> labels;

  bool measures() const { return code == "LA" || code == "SC"; }
  std::string line() const;  // the reply line of "modules"
  const Label* label(std::string_view name) const;
  std::uint64_t states() const { return static_cast<std::uint64_t>(lastState - firstState) + 1; }
  // Bytes of the label in a data row: its size rounded up to bytes, spacing included.
  std::size_t byte_size(const Label& label) const {
    return static_cast<std::size_t>((label.bits + 7) / 8 + spacing);
  }
};

struct ComparePair {
  std::string first, second;
  std::optional<std::uint64_t> mask;
  int line = 0;  // in the frame file, for errors found once the whole file is read
};

struct Tool {
  std::string name;
  std::string type;
  std::string slot;  // the module a listing or compare reads
  bool active = true;
  std::vector<ComparePair> pairs;
  int line = 0;
};

struct Frame {
  std::string version = "A.01.30.00";
  std::vector<Module> modules;
  std::vector<Tool> tools;

  const Module* module(std::string_view slot) const;
  const Tool* tool(std::string_view name) const;
};

// Values at state `state`: integers as raw bits of the label's width (signed values in two's
// complement), ascii labels as their characters.
std::uint64_t label_value(const Module& module, const Label& label, std::int64_t state);
std::string label_text(const Label& label, std::int64_t state);

// Parses a frame file's text; on failure returns nothing and sets `error` to
// "line N: ...".
std::optional<Frame> parse_frame(std::string_view text, std::string* error);
// Reads and parses a file; errors read "FILE: line N: ..." or "FILE: cannot read ...".
std::optional<Frame> load_frame(const std::string& path, std::string* error);

// The built-in frame and its text.
const Frame& default_frame();
std::string_view default_frame_text();

// "%le" with at least three exponent digits, as the instrument writes doubles.
std::string format_double(double value);

}  // namespace kn::sim
