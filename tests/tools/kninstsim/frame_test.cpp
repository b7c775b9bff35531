// The frame file: its parser's errors, what a good file gives, the traces the generators make,
// and kninstsim refusing a bad file.

#include "tools/kninstsim/frame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/instrument_process.h"
#include "tests/support/case_table.h"
#include "tests/support/scoped.h"

namespace kn::sim {
namespace {

TEST(FrameParser, BadFramesNameTheLineAndTheFault) {
  // A valid LA module that many rows put first, so the fault under test sits on the frame's second
  // line and the states, label and tool items have a module to belong to.
  const std::string la = "module LA A 1 \"a\" \"m\" \"d\"\n";
  const kn::test::table<std::string, std::string> cases = {
      {__LINE__, "bogus 1", "line 1: unknown item \"bogus\""},
      {__LINE__, "# c\n\n  \"quoted\" first",
       "line 3: an item starts with a word, not a quoted text"},
      {__LINE__, "version", "line 1: usage: version TEXT"},
      {__LINE__, "module LA A 1 \"a\" \"m", "line 1: a double quote is not closed"},
      {__LINE__, "module LA A 1 \"a\" \"m\"",
       "line 1: usage: module CODE SLOT ACTIVE \"name\" \"model\" \"description\""},
      {__LINE__, "module TWELVECHARSX A 1 \"a\" \"m\" \"d\"",
       "line 1: the module code \"TWELVECHARSX\" is longer than 11 characters"},
      {__LINE__, "module LA A-1 1 \"a\" \"m\" \"d\"",
       "line 1: the slot \"A-1\" is not a word of letters and digits"},
      {__LINE__, la + "module SC A 1 \"b\" \"m\" \"d\"", "line 2: slot \"A\" is used twice"},
      {__LINE__, "module LA A 2 \"a\" \"m\" \"d\"", "line 1: the active flag must be 0 or 1"},
      {__LINE__, "states 0..9", "line 1: \"states\" comes before any module"},
      {__LINE__, "module EM D 1 \"e\" \"m\" \"d\"\nstates 0..9",
       "line 2: \"states\" belongs to LA and SC modules, not EM"},
      {__LINE__, la + "states 9..0",
       "line 2: the states must be 32-bit numbers with FIRST <= LAST"},
      {__LINE__, la + "states 0..2147483648",
       "line 2: the states must be 32-bit numbers with FIRST <= LAST"},
      {__LINE__, la + "states -1..9999999", "line 2: at most 10000000 states"},
      {__LINE__, la + "states 0-9", "line 2: usage: states FIRST..LAST"},
      {__LINE__, la + "period 0", "line 2: the period must be a number of seconds above 0"},
      {__LINE__, la + "period nan", "line 2: the period must be a number of seconds above 0"},
      {__LINE__, la + "spacing 9", "line 2: the spacing must be 0..8"},
      {__LINE__, la + "spacing", "line 2: usage: spacing N"},
      {__LINE__, "module EM D 1 \"e\" \"m\" \"d\"\nlabel \"X\" 8 unsigned",
       "line 2: labels belong to LA, SC and PG modules, not EM"},
      {__LINE__, la + "label X 8 unsigned", "line 2: usage: label \"NAME\" BITS TYPE [GENERATOR]"},
      {__LINE__, la + "label \"A,B\" 8 unsigned",
       "line 2: a label name must not be empty or hold a comma"},
      {__LINE__, la + "label \"X\" 8 unsigned\nlabel \"X\" 4 signed",
       "line 3: label \"X\" is defined twice"},
      {__LINE__, la + "label \"X\" 65 unsigned", "line 2: the width of \"X\" must be 1..64"},
      {__LINE__, la + "label \"X\" 0 signed", "line 2: the width of \"X\" must be 1..64"},
      {__LINE__, la + "label \"X\" 8 float",
       "line 2: unknown label type \"float\" (unsigned, signed, timescale, analog, ascii)"},
      {__LINE__, la + "label \"X\" 8 analog 0.5",
       "line 2: usage: label \"NAME\" BITS analog YINCREMENT YORIGIN [GENERATOR]"},
      {__LINE__, la + "label \"X\" 8 unsigned counter 1 2 3",
       "line 2: usage: counter [START [STEP]]"},
      {__LINE__, la + "label \"X\" 8 unsigned counter 1x", "line 2: \"1x\" is not an integer"},
      {__LINE__, la + "label \"X\" 8 unsigned pattern", "line 2: usage: pattern V1 V2 ..."},
      {__LINE__, la + "label \"X\" 8 unsigned sine 0",
       "line 2: the sine's period must be above 0 states"},
      {__LINE__, la + "label \"X\" 8 unsigned noise",
       "line 2: unknown generator \"noise\" (constant, counter, ramp, walking, pattern, time, "
       "sine, "
       "text)"},
      {__LINE__, la + "label \"X\" 8 unsigned text \"a\"",
       "line 2: the text generator is for ascii labels"},
      {__LINE__, la + "label \"X\" 4 ascii counter",
       "line 2: ascii labels take the text generator"},
      {__LINE__, la + "label \"X\" 4 ascii text", "line 2: usage: text \"T1\" \"T2\" ..."},
      {__LINE__, "tool Listing", "line 1: usage: tool \"NAME\" TYPE [SLOT] [inactive]"},
      {__LINE__, "tool \"a:b\" Chart", "line 1: a tool name must not be empty or hold a colon"},
      {__LINE__, "tool \"L\" Listing", "line 1: tool \"L\" has no LA or SC module to read"},
      {__LINE__, la + "tool \"L\" Listing Z", "line 2: tool \"L\": no module in slot \"Z\""},
      {__LINE__, la + "module EM D 1 \"e\" \"m\" \"d\"\ntool \"L\" Listing D",
       "line 3: tool \"L\" reads an LA or SC module"},
      {__LINE__, la + "tool \"F\" \"File Out\"\npair \"X\" \"Y\"",
       "line 3: a pair belongs to a Compare tool"},
      {__LINE__, la + "label \"X\" 8 unsigned\ntool \"C\" Compare\npair \"X\" \"Y\"\n",
       "line 4: pair: module A has no label \"Y\""},
      {__LINE__,
       la + "label \"X\" 8 unsigned\nlabel \"S\" 1 ascii\ntool \"C\" Compare\npair \"X\" \"S\"",
       "line 5: pair: \"S\" is an ascii label"},
      {__LINE__, la + "label \"X\" 8 unsigned\ntool \"C\" Compare\npair \"X\" \"X\" mask",
       "line 4: usage: pair \"LABEL1\" \"LABEL2\" [mask HEX]"},
  };
  // A failing parse must both return no frame and fill the error, and the message is compared
  // whole, line prefix included.
  kn::test::for_each_row(cases, [&](const std::string& text, const std::string& expected_error) {
    std::string error;
    EXPECT_FALSE(parse_frame(text, &error).has_value());
    EXPECT_EQ(error, expected_error);
  });
}

TEST(FrameParser, GoodFrameGivesModulesLabelsAndTools) {
  std::string error;
  // The text mixes comments, a trailing comment after the version, a generic module code, a quoted
  // tool type and pairs with and without a mask; every check below reads back from it.
  const auto frame = parse_frame(R"(# a comment
version  B.02.00.01   # trailing comment
module LA A 1 "Analyzer<A>" "16910A" "102 channel analyzer"
states -8..7
period 2.5e-9
spacing 2
label "ADDR" 32 unsigned counter 0x1F00 2
label "S" 3 ascii text "ab" "cdef"
label "CH1" 8 analog 0.5 -1 sine 4
module GENERICWORD X 0 "Thing" "T1" "a thing"
module PG C 1 "PattGen<C>" "16522A" "pattern generator"
label "V" 4 unsigned
tool "Chart<1>" Chart inactive
tool "F1" "File Out"
tool "Compare1" Compare
pair "ADDR" "CH1" mask 0xFF
pair "CH1" "ADDR"
)",
                                 &error);
  ASSERT_TRUE(frame.has_value()) << error;
  EXPECT_EQ(frame->version, "B.02.00.01");
  ASSERT_EQ(frame->modules.size(), 3u);
  const frame_module& a = frame->modules[0];
  // The module line is rebuilt from the parsed fields in the form the instrument answers, quotes
  // included.
  EXPECT_EQ(a.line(), "LA A 1 \"Analyzer<A>\" \"16910A\" \"102 channel analyzer\"");
  EXPECT_EQ(frame->modules[1].line(), "GENERICWORD X 0 \"Thing\" \"T1\" \"a thing\"");
  // Both ends count: 7 - (-8) + 1 = 16 states.
  EXPECT_EQ(a.states(), 16u);
  EXPECT_EQ(a.period, 2.5e-9);
  ASSERT_EQ(a.labels.size(), 3u);
  // The analog label's info line writes its y increment and origin in the exponent form used for
  // numbers in replies.
  EXPECT_EQ(a.labels[0].info_line(), "\"ADDR\" 32 bits unsigned");
  EXPECT_EQ(a.labels[1].info_line(), "\"S\" 3 characters format ascii");
  EXPECT_EQ(a.labels[2].info_line(),
            "\"CH1\" 8 bits yincrement 5.000000e-001 (volts/bit) yorigin -1.000000e+000");
  // ADDR's 32 bits take 4 bytes and S's 3 characters take 3 bytes, each plus the module's spacing
  // of 2, giving 6 and 5.
  EXPECT_EQ(a.byte_size(a.labels[0]), 6u);  // spacing included
  EXPECT_EQ(a.byte_size(a.labels[1]), 5u);

  ASSERT_EQ(frame->tools.size(), 3u);
  // Only the Chart tool was declared inactive; the others are active.
  EXPECT_FALSE(frame->tools[0].active);
  EXPECT_EQ(frame->tools[1].type, "File Out");
  const frame_tool& compare = frame->tools[2];
  EXPECT_EQ(compare.slot, "A");  // the first LA or SC module
  ASSERT_EQ(compare.pairs.size(), 2u);
  // Only the first pair names a mask; the second keeps none rather than a zero mask.
  EXPECT_EQ(compare.pairs[0].mask, std::optional<std::uint64_t>(0xFF));
  EXPECT_FALSE(compare.pairs[1].mask.has_value());
}

// Values at chosen states, worked out by hand from each generator's rule.
TEST(FrameGenerators, TracesFollowTheirRulesAtAnyState) {
  std::string error;
  // States run from -100 so each generator is also checked on negative states, where modulo and
  // sign rules matter.
  const auto frame = parse_frame(R"(module LA A 1 "a" "m" "d"
states -100..100
period 2e-9
label "CNT" 12 unsigned counter 0xFFE 1
label "DOWN" 8 unsigned counter 0 -1
label "WALK" 4 unsigned walking
label "RAMP" 8 signed ramp 3
label "PAT" 8 unsigned pattern 1 2 3
label "T" 64 timescale
label "SIN" 8 analog 1 0 sine 8
label "SSIN" 8 signed sine 4
label "K" 4 unsigned constant 0x1F
label "TXT" 3 ascii text "ab" "wxyz"
)",
                                 &error);
  ASSERT_TRUE(frame.has_value()) << error;
  const frame_module& m = frame->modules[0];
  // CNT starts at 0xFFE stepping 1, so state 2 reaches 0x1000, which 12 bits cut to 0, and state
  // -1 gives 0xFFD. DOWN steps -1, so state 1 gives -1, which is 0xFF in 8 bits. WALK moves one
  // bit per state over 4 bits, so states 4 and -1 wrap to 1 and 8. PAT picks by state modulo 3:
  // state 4 gives the second value, 2, and -1 the last, 3.
  const kn::test::table<std::string, std::int64_t, std::uint64_t> cases = {
      {__LINE__, "CNT", 0, 0xFFE},
      {__LINE__, "CNT", 2, 0x000},  // wraps at 12 bits
      {__LINE__, "CNT", -1, 0xFFD},
      {__LINE__, "DOWN", 1, 0xFF},
      {__LINE__, "WALK", 0, 1},
      {__LINE__, "WALK", 3, 8},
      {__LINE__, "WALK", 4, 1},
      {__LINE__, "WALK", -1, 8},
      {__LINE__, "RAMP", -2, 0xFA},
      {__LINE__, "RAMP", 43, 129},  // two's complement of -6
      {__LINE__, "PAT", 0, 1},
      {__LINE__, "PAT", -1, 3},
      {__LINE__, "PAT", 4, 2},
      {__LINE__, "T", 3, 6000},
      {__LINE__, "T", -1, std::uint64_t(-2000)},
      {__LINE__, "SIN", 2, 255},
      {__LINE__, "SIN", 6, 0},  // 127.5 +- 127.5
      {__LINE__, "SIN", 0, 128},
      {__LINE__, "SSIN", 1, 127},
      {__LINE__, "SSIN", 3, 0x81},
      {__LINE__, "K", 5, 0xF},
  };
  // RAMP is 3 per state in 8 bits: -2 gives -6, 0xFA, and 43 gives 129. T is the state times the
  // 2e-9 period, 6e-9 at state 3, expected as 6000; negative times come back as 64-bit two's
  // complement. SIN's period is 8 states, so state 2 is its top, 255, state 6 its bottom, 0, and
  // state 0 the midpoint 127.5, expected as 128.
  auto check_row = [&](const std::string& label, std::int64_t state, std::uint64_t value) {
    EXPECT_EQ(label_value(m, *m.label(label), state), value);
  };
  // SSIN's period is 4 states, so state 1 gives its top, 127, and state 3 gives -127, 0x81 in 8
  // bits. K's 0x1F keeps only its low 4 bits, 0xF.
  kn::test::for_each_row(cases, check_row);
  // TXT cycles through its two texts and fits each to 3 characters. State 0 pads "ab", while
  // states 1 and -1 both pick "wxyz" and cut it.
  const frame_label& text = *m.label("TXT");
  EXPECT_EQ(label_text(text, 0), "ab ");  // padded
  EXPECT_EQ(label_text(text, 1), "wxy");  // cut
  EXPECT_EQ(label_text(text, -1), "wxy");
}

TEST(FrameFiles, BuiltInAndExampleFramesParse) {
  std::string error;
  // The built-in frame text and every .frame file in KN_FRAMES_DIR must parse; files with other
  // extensions are skipped.
  EXPECT_TRUE(parse_frame(default_frame_text(), &error).has_value()) << error;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KN_FRAMES_DIR)) {
    if (entry.path().extension() != ".frame") continue;
    // Names the file in any failure reported inside this loop iteration.
    SCOPED_TRACE(entry.path().string());
    ++files;
    EXPECT_TRUE(load_frame(entry.path().string(), &error).has_value()) << error;
  }
  // Without this count, an empty or wrong directory would pass with no file checked.
  EXPECT_GE(files, 3);
}

TEST(FrameFiles, KninstsimRefusesABadOrMissingFrame) {
  kn::test::scoped_temp_dir dir;
  const std::string bad = dir.path() + "/bad.frame";
  std::ofstream(bad) << "version A.01.30.00\nmodule LA A 1 \"a\"\n";
  const std::string missing = dir.path() + "/missing.frame";
  const kn::test::table<std::string, std::string> cases = {
      {__LINE__, bad,
       "kninstsim: " + bad +
           ": line 2: usage: module CODE SLOT ACTIVE \"name\" \"model\" \"description\"\n"},
      {__LINE__, missing, "kninstsim: " + missing + ": cannot read the frame file\n"},
      {__LINE__, dir.path(), "kninstsim: " + dir.path() + ": cannot read the frame file\n"},
  };
  // kninstsim must exit with status 1 and print one line naming itself and the path. A file it
  // read shows the parser's message; a missing file and a directory both show the read failure.
  kn::test::for_each_row(cases, [&](const std::string& path, const std::string& error) {
    std::string output;
    EXPECT_EQ(kn::test::run_program(
                  KNINSTSIM_PATH,
                  {"--analyzer-port", "0", "--runcontrol-port", "0", "--frame", path}, &output),
              1);
    EXPECT_EQ(output, error);
  });
}

}  // namespace
}  // namespace kn::sim
