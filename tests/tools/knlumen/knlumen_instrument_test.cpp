// knlumen against the stand-in instrument run as a process of its own: the object model as
// macros reach it (eval --json), and the modules and data subcommands, on the built-in frame and
// on frames and switches that make the instrument old, odd or malformed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Controls/KNLumenDataCtl/RapidBlockFile/writer.h"
#include "instrument/KNInstrumentSvr.h"
#include "tests/tools/knlumen/knlumen_run.h"
#include "tests/tools/knlumen/vcd_check.h"
#include "tests/support/case_table.h"
#include "tests/support/instrument_process.h"

namespace {

using kn::test::instrument_process;
using kn::test::read_back;
using kn::test::run;
using kn::test::run_result;

// The address that knlumen's "send", "modules" and "data" subcommands are given. The eval
// statements pass the same address to Connect.
const std::string kHost = "127.0.0.1";
// The directory of frame files, fixed at build time by KN_FRAME_DIR.
const std::string kFrames = KN_FRAME_DIR;

// statement, the line eval prints for it
using statements = kn::test::table<std::string, std::string>;

// Runs the statements in one eval and compares line by line.
void expect_eval(const statements& rows) {
  // All the statements go to one knlumen process, so variables and the connection carry over from
  // row to row. The rows are then matched, one by one, against successive lines of stdout. If a
  // row has no line left, that row fails and both streams are shown.
  std::vector<std::string> args = {"eval", "--json"};
  for (const auto& s : rows) args.push_back(std::get<0>(s.values));
  run_result r = run(args);
  std::size_t at = 0;
  kn::test::for_each_row(rows, [&](const std::string&, const std::string& json) {
    const std::size_t end = r.out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.substr(at, end - at), json);
    at = end + 1;
  });
}

std::string error_json(const std::string& hresult, const std::string& source,
                       const std::string& description) {
  // The parts are put in as they are, so an expected description that contains a quote must
  // already be escaped.
  return R"({"error":{"hresult":")" + hresult + R"(","source":")" + source +
         R"(","description":")" + description + R"("}})";
}

constexpr const char* kEmpty = R"({"vt":"VT_EMPTY"})";
constexpr const char* kObject = R"({"vt":"VT_DISPATCH"})";

// One instrument process serves the whole suite. It is started before the first test and deleted
// after the last, and every test connects to it at kHost.
class KnlumenInstrument : public testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = new instrument_process(KNINSTSIM_EXE); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  // If the process did not start, every test fails here and shows what the process printed.
  void SetUp() override { ASSERT_TRUE(sim_->started()) << sim_->output(); }

  static instrument_process* sim_;
};
instrument_process* KnlumenInstrument::sim_ = nullptr;

// Modules.Item accepts an index or a name. An index past the four modules is refused with the
// valid range. The acquisition's states run from -1024 to 3071.
TEST_F(KnlumenInstrument, ModulesAndTheirAcquisitionsLateBound) {
  expect_eval({
      {__LINE__, R"(Connect("127.0.0.1"))", kEmpty},
      {__LINE__, R"(Version(""))", R"({"vt":"VT_BSTR","value":"A.01.30.00"})"},
      {__LINE__, "Modules.Count", R"({"vt":"VT_I4","value":4})"},
      {__LINE__, "Modules.Item(0).Name", R"({"vt":"VT_BSTR","value":"Analyzer<A>"})"},
      {__LINE__, R"(Modules.Item("Scope<B>").Slot)", R"({"vt":"VT_BSTR","value":"B"})"},
      {__LINE__, R"(Modules.Item("C").Type)", R"({"vt":"VT_BSTR","value":"PattGen"})"},
      {__LINE__, R"(GetModuleBySlot("D").Description)",
       R"({"vt":"VT_BSTR","value":"emulation module"})"},
      {__LINE__, "Modules.Item(4).Name",
       error_json("0x80070057", "", "Module index '4' not found;  Valid range is 0..3.")},
      {__LINE__, R"(a := GetModuleByName("Analyzer<A>").Acquisition)", kObject},
      {__LINE__, "a.StartState", R"({"vt":"VT_I4","value":-1024})"},
      {__LINE__, "a.EndState", R"({"vt":"VT_I4","value":3071})"},
      {__LINE__, "a.StartTime", R"({"vt":"VT_R8","value":-2.048e-06})"},
      {__LINE__, "a.EndTime", R"({"vt":"VT_R8","value":6.142e-06})"},
      {__LINE__, "a.AcquisitionLabels.Count", R"({"vt":"VT_I4","value":6})"},
      {__LINE__, "a.AcquisitionLabels.Item(3).Name", R"({"vt":"VT_BSTR","value":"Time"})"},
      {__LINE__, R"(a.AcquisitionLabels.Item("STAT").BitSize)", R"({"vt":"VT_I4","value":8})"},
      {__LINE__, R"(GetModuleBySlot("B").Acquisition.AcquisitionLabels.Item(1).Name)",
       R"({"vt":"VT_BSTR","value":"CH2"})"},
      {__LINE__, "Close()", kEmpty},
  });
}

// Rows of ADDR (32 bits), STAT (8, signed) and Time (64) for states -1 and 0, then the values
// read out of them.
TEST_F(KnlumenInstrument, RawRowsAndTheExtractHelpers) {
  // r and b are passed alone, so GetDataByState fills them in by reference: 2 rows of 13 bytes
  // each. The 13 bytes are ADDR's 4, STAT's 1 and Time's 8. That makes 26 bytes in all, so 4 bytes
  // at offset 24 would reach byte 28 and are refused.
  expect_eval({
      {__LINE__, R"(Connect("127.0.0.1"))", kEmpty},
      {__LINE__, R"(a := GetModuleBySlot("A").Acquisition)", kObject},
      {__LINE__, "r := Empty", kEmpty},
      {__LINE__, "b := Empty", kEmpty},
      {__LINE__, R"(d := a.GetDataByState("ADDR, STAT, Time", -1, 0, r, b))",
       R"({"vt":"VT_ARRAY|VT_UI1","lbound":0,"value":[0,0,30,255,253,255,255,255,255,255,255,)"
       R"(248,48,0,0,31,0,0,0,0,0,0,0,0,0,0]})"},
      {__LINE__, "r", R"({"vt":"VT_I4","value":2})"},
      {__LINE__, "b", R"({"vt":"VT_I4","value":13})"},
      {__LINE__, "a.ExtractLong(d, 1, 4, 13)", R"({"vt":"VT_I4","value":7936})"},
      {__LINE__, "a.ExtractLong(d, 2, 1, 4)", R"({"vt":"VT_I4","value":-3})"},
      {__LINE__, "a.ExtractTime(d, 5)", R"({"vt":"VT_R8","value":-2e-09})"},
      {__LINE__, "a.ExtractDecimal(d, 1, 8, 5)",
       R"({"vt":"VT_DECIMAL","value":"18446744073709549616"})"},
      {__LINE__, "a.ExtractLong(d, 1, 4, 24)",
       error_json("0x80070057", "",
                  "Array offset 24 with 4 bytes lies outside the data array of 26 bytes")},
      {__LINE__, R"(d := a.GetDataByTime("ADDR", -2e-9, 2e-9, r, b))",
       R"({"vt":"VT_ARRAY|VT_UI1","lbound":0,"value":[0,0,30,255,0,0,31,0,0,0,31,1]})"},
      {__LINE__, R"(a.GetDataByState("ADDR", 4000, 4001, r, b))",
       error_json("0x80070057", "KNLumen.GatewayTrace.1",
                  "!ERROR the state range 4000..4001 lies outside the acquisition's states "
                  "-1024..3071")},
  });
}

// Settings written through the objects are read back through the objects first. Afterwards, raw
// "send" commands check that the instrument itself kept them.
TEST_F(KnlumenInstrument, TriggerScopeListingPatternsAndCompare) {
  expect_eval({
      {__LINE__, R"(Connect("127.0.0.1"))", kEmpty},
      {__LINE__, R"(GetModuleByName("Analyzer<A>").Trigger("ADDR = 1F00", "anystate"))", kEmpty},
      {__LINE__, R"(s := GetModuleBySlot("B"))", kObject},
      {__LINE__, "s.ChannelRange(1) = 2.5", kEmpty},
      {__LINE__, "s.ChannelRange(1)", R"({"vt":"VT_R8","value":2.5})"},
      {__LINE__, "s.TimeDelay = 1e-6", kEmpty},
      {__LINE__, "s.TimeDelay", R"({"vt":"VT_R8","value":1e-06})"},
      {__LINE__, R"(s.TriggerSlope(1) = "falling")", kEmpty},
      {__LINE__, "s.TriggerSlope(1)", R"({"vt":"VT_BSTR","value":"falling"})"},
      {__LINE__, R"(l := GetToolByName("Listing<1>").Acquisition)", kObject},
      {__LINE__, "r := Empty", kEmpty},
      {__LINE__, "b := Empty", kEmpty},
      {__LINE__, R"(l.GetDataByState("ADDR, DATA", 0, 1, r, b))",
       R"({"vt":"VT_ARRAY|VT_BSTR","lbound":0,"value":["0  00001F00  0001","1  00001F01  0002"]})"},
      {__LINE__, R"(GetModuleBySlot("C").Vector(5) = "\"ADDR\"=1F00, \"DATA\"=00")", kEmpty},
      {__LINE__, R"(GetModuleBySlot("C").Vector(5))",
       R"({"vt":"VT_BSTR","value":"ADDR=1F00, DATA=00"})"},
      {__LINE__, R"(c := GetToolByName("Compare1"))", kObject},
      {__LINE__, "c.CompareLabelPairs.Count", R"({"vt":"VT_I4","value":2})"},
      {__LINE__, "c.CompareLabelPairs.Item(0).Name", R"({"vt":"VT_BSTR","value":"DATA, REF"})"},
      {__LINE__, "c.CompareLabelPairs.Item(0).Mask", R"({"vt":"VT_BSTR","value":"#h00FF"})"},
      {__LINE__, R"(c.CompareLabelPairs.Item(0).Mask = "#h0F0F")", kEmpty},
      {__LINE__, "c.CompareLabelPairs.Item(0).Mask", R"({"vt":"VT_BSTR","value":"#h0F0F"})"},
      {__LINE__, "c.CompareLabelPairs.Item(1).Mask", R"({"vt":"VT_BSTR","value":""})"},
  });
  // The instrument kept what the objects sent.
  run_result trigger = run({"send", kHost, "sim trigger A"});
  // The trigger sent as ADDR = 1F00 comes back from the instrument with the label name quoted.
  EXPECT_EQ(trigger.out, "\"ADDR\" = 1F00 store anystate\n") << trigger.err;
  run_result pairs = run({"send", kHost, "compare -l -n \"Compare1\""});
  EXPECT_NE(pairs.out.find("DATA, REF  (mask=0x0F0F)"), std::string::npos) << pairs.out;
}

// Columns are right-aligned to their widest cell, with two spaces between them.
TEST_F(KnlumenInstrument, ModuleListIsATable) {
  run_result r = run({"modules", kHost});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Slot      Type  Active         Name   Model             Description\n"
            "   A  Analyzer     yes  Analyzer<A>  16910A    102 channel analyzer\n"
            "   B     Scope     yes     Scope<B>  16534A  2 channel oscilloscope\n"
            "   C   PattGen     yes   PattGen<C>  16522A       pattern generator\n"
            "   D  Emulator     yes      Emul<D>  E5900B        emulation module\n");
}

// Every label kind of the analyzer, as the typed arrays carry them: unsigned 32 and 16 bits,
// signed 8 bits, time in seconds, four characters as their text.
TEST_F(KnlumenInstrument, DataOfEveryLabelKind) {
  // The state range is inclusive at both ends, so -1..1 gives three rows.
  run_result r = run({"data", kHost, "A", "--states", "-1..1", "--csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "ADDR,DATA,STAT,Time,Sym,REF\n"
            "7935,32768,-3,-2e-09,ACK,32769\n"
            "7936,1,0,0,IDLE,1\n"
            "7937,2,3,2e-09,READ,2\n");

  // By name, by time, labels in the order asked; analog values scaled.
  r = run({"data", kHost, "Scope<B>", "--labels", "CH2,CH1", "--times", "0..1e-9", "--csv"});
  // The columns follow the order of --labels, not the order of the instrument.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "CH2,CH1\n0,0\n0.040000000000000036,0.16000000000000014\n");
}

// A table is for people: doubles to 7 significant digits, as the instrument's listing shows them.
// CSV keeps them exact unless --precision says otherwise, which sets the table's digits too.
TEST_F(KnlumenInstrument, TablesShowDoublesAsPeopleReadThem) {
  // Every case reads states 0..2 of slot B and adds its own arguments to the end.
  const std::vector<std::string> scope = {"data", kHost, "B", "--states", "0..2"};
  // extra arguments, output
  const kn::test::table<std::vector<std::string>, std::string> cases = {
      {__LINE__, {}, " CH1   CH2\n   0     0\n0.16  0.04\n 0.3  0.12\n"},
      {__LINE__,
       {"--csv"},
       "CH1,CH2\n0,0\n0.16000000000000014,0.040000000000000036\n"
       "0.2999999999999998,0.1200000000000001\n"},
      {__LINE__, {"--csv", "--precision", "7"}, "CH1,CH2\n0,0\n0.16,0.04\n0.3,0.12\n"},
      {__LINE__,
       {"--precision", "17"},
       "                CH1                   CH2\n"
       "                  0                     0\n"
       "0.16000000000000014  0.040000000000000036\n"
       "0.29999999999999982   0.12000000000000011\n"},
      {__LINE__, {"--precision", "1", "--csv"}, "CH1,CH2\n0,0\n0.2,0.04\n0.3,0.1\n"},
  };
  // Table output rounds to 7 significant digits by default. CSV prints the shortest text that
  // reads back as the same double, unless --precision is given.
  kn::test::for_each_row(cases,
                         [&](const std::vector<std::string>& extra, const std::string& output) {
                           std::vector<std::string> args = scope;
                           args.insert(args.end(), extra.begin(), extra.end());
                           const run_result r = run(args);
                           EXPECT_EQ(r.status, 0) << r.err;
                           EXPECT_EQ(r.out, output);
                         });
  // The workbook and the dump keep exact values; digits come from 1 to 17.
  const std::string xlsx = testing::TempDir() + "knlumen_precision.xlsx";
  // extra arguments, error
  const kn::test::table<std::vector<std::string>, std::string> refused = {
      {__LINE__,
       {"--precision", "3", "--xlsx", xlsx},
       "--precision is for tables and CSV: --xlsx, --vcd and --sr keep the exact values"},
      {__LINE__, {"--precision", "0"}, "--precision wants 1 to 17 significant digits, got 0"},
      {__LINE__, {"--precision", "18"}, "--precision wants 1 to 17 significant digits, got 18"},
  };
  // Each refused combination exits with status 1 and prints one "knlumen: " line on stderr.
  kn::test::for_each_row(refused,
                         [&](const std::vector<std::string>& extra, const std::string& error) {
                           std::vector<std::string> args = scope;
                           args.insert(args.end(), extra.begin(), extra.end());
                           const run_result r = run(args);
                           EXPECT_EQ(r.status, 1);
                           EXPECT_EQ(r.err, "knlumen: " + error + "\n");
                         });
}

// Tables read as the instrument's own listing: text labels as text, unsigned integers in the
// listing's hexadecimal on request; the transfer ends with one line on stderr.
TEST_F(KnlumenInstrument, DataReadsAsTheListing) {
  // The label list spans two arguments, with stray spaces and a trailing comma, and the header
  // shows all four labels in the order given. In hex, a value is padded to its label's width: 8
  // digits for ADDR and 4 for DATA. STAT stays signed decimal and Sym stays text.
  run_result r = run({"data", kHost, "A", "--labels", " ADDR , DATA,", "Sym, STAT", "--states",
                      "-1..1", "--format", "hex"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "    ADDR  DATA   Sym  STAT\n"
            "00001EFF  8000   ACK    -3\n"
            "00001F00  0001  IDLE     0\n"
            "00001F01  0002  READ     3\n");
  EXPECT_EQ(r.err, "wrote 3 rows x 4 labels to stdout\n");
  // The instrument's own listing of state -1 shows the same hex text as knlumen's first row.
  const run_result listing = run({"send", kHost, "listing", "-n", "\"Listing<1>\"", "-d", "-l",
                                  "\"ADDR\",", "\"DATA\"", "-r", "-1..-1"});
  EXPECT_EQ(listing.out, "-1  00001EFF  8000\n") << listing.err;

  r = run({"data", kHost, "A", "--labels", "DATA", "--states", "0..1", "--format", "bin", "--csv"});
  // In binary a value is padded to its label's 16 bits.
  EXPECT_EQ(r.out, "DATA\n0000000000000001\n0000000000000010\n") << r.err;
  // The format's word in any letter case.
  r = run({"data", kHost, "A", "--labels", "DATA", "--states", "0..1", "--format", "HEX", "--csv"});
  EXPECT_EQ(r.out, "DATA\n0001\n0002\n") << r.err;

  // The workbook holds the text as text.
  const std::string xlsx = testing::TempDir() + "knlumen_instrument_text.xlsx";
  // Removed first so that the run creates the workbook afresh.
  std::filesystem::remove(xlsx);  // a workbook of an earlier run is never written over
  r = run({"data", kHost, "A", "--labels", "Sym", "--states", "0..1", "--xlsx", xlsx});
  ASSERT_EQ(r.status, 0) << r.err;
  // Without --cell the data starts at Sheet1!A1, and the summary names the target.
  EXPECT_EQ(r.err, "wrote 2 rows x 1 label to " + xlsx + " (Sheet1!A1)\n");
  // read_back evaluates the given expression against the workbook's sheet ws and returns what it
  // prints.
  EXPECT_EQ(read_back(xlsx, "[c.value for c in ws['A']]"), "['Sym', 'IDLE', 'READ']\n");

  // arguments, error
  const kn::test::table<std::vector<std::string>, std::string> refused = {
      {__LINE__, {"--format", "oct"}, "--format wants dec, hex or bin, got 'oct'"},
      {__LINE__,
       {"--format", "hex", "--xlsx", xlsx},
       "--format hex is for tables and CSV: leave it out with --xlsx and --vcd"},
  };
  // args is taken by value so the common prefix can be inserted in front of it.
  kn::test::for_each_row(refused, [&](std::vector<std::string> args, const std::string& error) {
    args.insert(args.begin(), {"data", kHost, "A", "--states", "0..1"});
    const run_result f = run(args);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "knlumen: " + error + "\n");
  });
}

TEST_F(KnlumenInstrument, DataLandsInAWorkbook) {
  const std::string xlsx = testing::TempDir() + "knlumen_instrument_data.xlsx";
  std::filesystem::remove(xlsx);  // a workbook of an earlier run is never written over
  run_result r = run({"data", kHost, "A", "--labels", "STAT,Time", "--states", "0..2", "--xlsx",
                      xlsx, "--cell", "B2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_back(xlsx, "[[c.value for c in row] for row in ws['B2:C5']]"),
            "[['STAT', 'Time'], [0, 0], [3, 2e-09], [6, 4e-09]]\n");
}

TEST_F(KnlumenInstrument, DataRequestsTheInstrumentRefuses) {
  // knlumen arguments, error
  const kn::test::table<std::vector<std::string>, std::string> cases = {
      {__LINE__,
       {"data", kHost, "X", "--states", "0..1"},
       "knlumen: Module 'X' not found, argument must be a predefined name or slot.\n"},
      {__LINE__,
       {"data", kHost, "D", "--states", "0..1"},
       "knlumen: Module 'D' acquires no data (only analyzers and scopes)\n"},
      {__LINE__,
       {"data", kHost, "A", "--labels", "NOPE", "--states", "0..1"},
       "knlumen: Label 'NOPE' not found, argument must be a predefined name.\n"},
      {__LINE__,
       {"data", kHost, "A", "--states", "4000..4001"},
       "knlumen: !ERROR the state range 4000..4001 lies outside the acquisition's states "
       "-1024..3071\n"},
      {__LINE__,
       {"data", kHost, "A", "--states", "1"},
       "knlumen: --states wants FIRST..LAST, "
       "got '1'\n"},
  };
  // A refused request writes nothing to stdout and exits with status 1.
  kn::test::for_each_row(cases, [](const std::vector<std::string>& args, const std::string& error) {
    run_result r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error);
  });
}

// A frame of one analyzer in slot A, states 0..2, with the given label lines; returns its path.
std::string analyzer_frame(const std::string& name, const std::string& labels) {
  // The ofstream is a temporary, so it is closed, and the frame flushed, before the path is
  // returned.
  const std::string path = testing::TempDir() + name;
  std::ofstream(path) << "version A.01.30.00\n"
                         "module LA A 1 \"Analyzer<A>\" \"16910A\" \"test labels\"\n"
                         "states 0..2\n"
                      << labels;
  return path;
}

// Integers of 5 to 8 bytes come as their exact decimal text, signed ones sign-extended.
TEST(KnlumenInstrumentWide, LabelsWiderThanFourBytesAreDecimalText) {
  // W40 counts up from 0xFFFFFFFFFE (1099511627774), reaches 1099511627775 and wraps to 0 within
  // its 40 bits. S64 goes 0, -2^62, -2^63. U24 holds 0xFFFFFF (16777215) in every state.
  instrument_process sim(
      KNINSTSIM_EXE,
      {"--frame", analyzer_frame("knlumen_wide.frame",
                                 "label \"W40\" 40 unsigned counter 0xFFFFFFFFFE\n"
                                 "label \"S64\" 64 signed ramp -4611686018427387904\n"
                                 "label \"U24\" 24 unsigned constant 0xFFFFFF\n")});
  ASSERT_TRUE(sim.started()) << sim.output();
  run_result r = run({"data", kHost, "A", "--csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "W40,S64,U24\n"
            "1099511627774,0,16777215\n"
            "1099511627775,-4611686018427387904,16777215\n"
            "0,-9223372036854775808,16777215\n");
}

// A text label's bytes past ASCII read as the instrument's reply lines read: Windows-1252 where
// they are no UTF-8 (0xE9 "é", 0xB5 "µ", 0x80 "€"), UTF-8 as it is; control characters as '?'.
TEST(KnlumenInstrumentText, TextBytesReadInTheInstrumentsCodePage) {
  instrument_process sim(KNINSTSIM_EXE,
                         {"--frame", analyzer_frame("knlumen_text.frame",
                                                    "label \"Sym\" 4 ascii text \"Caf\xE9\" "
                                                    "\"5\xB5s\" \"\x80\xC3\xA9\x01\"\n")});
  ASSERT_TRUE(sim.started()) << sim.output();
  run_result r = run({"data", kHost, "A", "--csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  // "Caf" plus E9 reads as Windows-1252, "C3 A9" is kept as UTF-8, and the 0x01 becomes '?'.
  EXPECT_EQ(r.out, "Sym\nCaf\u00E9\n5\u00B5s\n\u20AC\u00E9?\n");
}

// Whole numbers land in a workbook as numbers, 32-bit unsigned ones too (the adapter passes those
// as decimal text), whether they come from a Rapid Block file or from the instrument; only those a
// double would round stay text, digit for digit.
TEST(KnlumenWholeNumbers, LandInAWorkbookAsNumbersUnlessADoubleWouldRoundThem) {
  const std::vector<std::uint64_t> u32 = {2792033592, 0, 4294967295};
  // 9007199254740993 is 2^53 + 1, the first whole number that a double cannot hold. Read as signed
  // 64 bits, 0x8000000000000000 is -9223372036854775808.
  const std::vector<std::uint64_t> s64 = {5, 9007199254740993, 0x8000000000000000};
  kn::rb_data_set ds;
  ds.name = "DS";
  ds.labels = {
      kn::rb_label{.id = 1, .full_name = "U32", .data = {kn::rb_array{11, 32, false, u32}}},
      kn::rb_label{.id = 2, .full_name = "S64", .data = {kn::rb_array{12, 64, true, s64}}}};
  // Three samples, one for each value in u32 and s64.
  ds.abscissa.samples = 3;
  const std::string file = testing::TempDir() + "knlumen_whole.rbk";
  // Written in binary so the block file reaches the disk byte for byte.
  std::ofstream(file, std::ios::binary) << kn::write_rapid_block(kn::rb_file{{ds}});
  // The frame gives the instrument the same three values per label as the block file, so both
  // sources must give the same workbook.
  instrument_process sim(
      KNINSTSIM_EXE,
      {"--frame",
       analyzer_frame(
           "knlumen_whole.frame",
           "label \"U32\" 32 unsigned pattern 2792033592 0 4294967295\n"
           "label \"S64\" 64 signed pattern 5 9007199254740993 -9223372036854775808\n")});
  ASSERT_TRUE(sim.started()) << sim.output();

  const std::string xlsx = testing::TempDir() + "knlumen_whole.xlsx";
  const kn::test::table<std::vector<std::string>> sources = {
      {__LINE__, {"file", "data", file, "--dataset", "DS", "--labels", "U32,S64"}},
      {__LINE__, {"data", kHost, "A", "--labels", "U32,S64"}},
  };
  // args is a copy, so appending --xlsx leaves the row as it was.
  kn::test::for_each_row(sources, [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--xlsx", xlsx});
    // The workbook from the previous source is removed before each run.
    std::remove(xlsx.c_str());
    run_result r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_back(xlsx, "[[c.value for c in row] for row in ws['A1:B4']]"),
              "[['U32', 'S64'], [2792033592, 5], [0, '9007199254740993'], "
              "[4294967295, '-9223372036854775808']]\n");
  });
}

// Arguments of a property that takes none go to its value's default member, as in Basic.
TEST_F(KnlumenInstrument, DefaultMembersTakeTheArguments) {
  // The describe test shows Modules as dispid 0, the default member, so "inst(&H1)" is Modules(1),
  // the module in slot B. Before Connect, Modules fails with the instrument object's own error.
  expect_eval({
      {__LINE__, R"(inst := CreateObject("KNLumen.Instrument"))", kObject},
      {__LINE__, "inst.Modules(0)",
       error_json("0x80004005", "KNLumen.Instrument.1",
                  "Not connected to a Logic Analyzer, call the Connect method")},
      {__LINE__, R"(inst.Connect("127.0.0.1"))", kEmpty},
      {__LINE__, "inst.Modules(0).Name", R"({"vt":"VT_BSTR","value":"Analyzer<A>"})"},
      {__LINE__, R"(inst.Modules("Analyzer<A>").Slot)", R"({"vt":"VT_BSTR","value":"A"})"},
      {__LINE__, "m := inst.Modules", kObject},
      {__LINE__, R"(m("C").Type)", R"({"vt":"VT_BSTR","value":"PattGen"})"},
      {__LINE__, "inst(&H1).Slot", R"({"vt":"VT_BSTR","value":"B"})"},
  });
}

// Every member the type library declares, with its dispatch id, kind and help string.
void expect_described(const std::string& out, const kn::dispatch_table& table) {
  // Each member must appear in a line made of its id, two spaces and its kind padded to 9
  // characters, then its name. For example, "propget" (7 letters) gets 2 spaces and "method" gets
  // 3. The same line must also contain "' " followed by the member's help text. The first member
  // not found stops the check.
  for (const kn::member_info& m : table.members()) {
    SCOPED_TRACE(m.name);
    const char* kind = m.kind == kn::member_kind::propget   ? "propget"
                       : m.kind == kn::member_kind::propput ? "propput"
                                                            : "method";
    const std::string head = std::to_string(m.id) + "  " + kind;
    std::size_t at = out.find(head + std::string(9 - std::string(kind).size(), ' ') + m.name);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find("' " + m.help), std::string::npos) << line;
  }
}

TEST_F(KnlumenInstrument, DescribeListsTheInstrumentAndWhatItsExpressionsGive) {
  // The first line names the interface, its IID, the ProgID and how many members the dispatch
  // table holds.
  run_result r = run({"describe", "KNLumen.Instrument"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "IInstrument " + kn::guid_to_string(IInstrument::iid) + " (KNLumen.Instrument), " +
                std::to_string(IInstrument::dispatch().members().size()) + " members");
  expect_described(r.out, IInstrument::dispatch());
  EXPECT_NE(r.out.find("   0  propget  Modules As VT_DISPATCH"), std::string::npos);
  EXPECT_NE(r.out.find("  6  method   Start([Repetitive As VT_BOOL = False], [GroupOnly As "
                       "VT_BOOL = False])"),
            std::string::npos);

  // Statements after the ProgID run in order, and the value of the last one is described, here the
  // analyzer module in slot A.
  r = run({"describe", R"(Connect("127.0.0.1"))", "Modules(0)"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("IAnalyzerModule ", 0), 0u) << r.out;
  expect_described(r.out, IAnalyzerModule::dispatch());

  // Without a connection the expression fails, and describe exits with status 1 and the error on
  // stderr.
  r = run({"describe", "Modules"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "knlumen: Modules: error 0x80004005 (KNLumen.Instrument.1): Not connected to a Logic "
            "Analyzer, call the Connect method\n");
}

// An instrument of its own for each: other versions, other frames, malformed replies.
// instrument options, knlumen arguments, exit status, stdout (or stderr on failure)
using own_instrument =
    kn::test::table<std::vector<std::string>, std::vector<std::string>, int, std::string>;

// Each row starts its own instrument with the given options, runs one knlumen command against it
// and checks the exit status and one stream.
TEST(KnlumenInstrumentOwn, VersionsFramesAndMalformedReplies) {
  const std::string connect = R"(Connect("127.0.0.1"))";
  const own_instrument cases = {
      {__LINE__,
       {"--version", "ClearCase"},
       {"eval", "--json", connect, "Modules.Count"},
       0,
       std::string(kEmpty) + "\n" + R"({"vt":"VT_I4","value":4})" + "\n"},
      {__LINE__,
       {"--version", "A.01.10.00"},
       {"eval", "--json", connect},
       1,
       error_json("0x80004005", "KNLumen.Instrument.1",
                  "The KNLumen instrument version must be greater than A.01.21.00. Contact "
                  "Korvane for an update") +
           "\n"},
      // Replies cut into single bytes read the same.
      {__LINE__,
       {"--chunk", "1"},
       {"data", kHost, "A", "--labels", "STAT,Sym", "--states", "0..1", "--csv"},
       0,
       "STAT,Sym\n0,IDLE\n3,READ\n"},
      {__LINE__,
       {"--frame", kFrames + "/inactive.frame"},
       {"modules", kHost},
       0,
       "Slot      Type  Active         Name   Model                Description\n"
       "   A  Analyzer     yes  Analyzer<A>  16911A        68 channel analyzer\n"
       "   C   PattGen      no   PattGen<C>  16522A          pattern generator\n"
       "   E       PWR     yes    Supply<E>   P4000  programmable power supply\n"},
      {__LINE__,
       {"--frame", kFrames + "/no_measurement.frame"},
       {"data", kHost, "C", "--states", "0..1"},
       1,
       "knlumen: Module 'C' acquires no data (only analyzers and scopes)\n"},
      // The object model skips a malformed line: every module, tool or pair line here is one.
      // The command line names the first module line the list lacks, never showing a table
      // shorter than the reply.
      {__LINE__,
       {"--malformed", "module"},
       {"modules", kHost},
       1,
       "knlumen: Malformed module line 'LA A 1 \"Analyzer<A>\" \"16910A\"' (4 of the 4 module "
       "lines of the instrument's reply could not be read)\n"},
      {__LINE__,
       {"--malformed", "first-module"},
       {"modules", kHost},
       1,
       "knlumen: Malformed module line 'LA A 1 \"Analyzer<A>\" \"16910A\"' (1 of the 4 module "
       "lines of the instrument's reply could not be read)\n"},
      {__LINE__,
       {"--malformed", "first-module"},
       {"data", kHost, "A", "--states", "0..1", "--labels", "STAT"},
       1,
       "knlumen: Module 'A' not found, and the module list lacks lines of the instrument's "
       "reply: Malformed module line 'LA A 1 \"Analyzer<A>\" \"16910A\"' (1 of the 4 module lines "
       "of the instrument's reply could not be read)\n"},
      // A module the list holds needs none of the others.
      {__LINE__,
       {"--malformed", "first-module"},
       {"data", kHost, "B", "--states", "0..1", "--labels", "CH1"},
       0,
       " CH1\n   0\n0.16\n"},
      {__LINE__,
       {"--malformed", "version"},
       {"modules", kHost},
       1,
       "knlumen: The instrument's version 'A.01.30' does not have the form A.01.21.00\n"},
      {__LINE__,
       {"--malformed", "tool"},
       {"eval", "--json", connect, "Tools.Count"},
       0,
       std::string(kEmpty) + "\n" + R"({"vt":"VT_I4","value":0})" + "\n"},
      {__LINE__,
       {"--malformed", "pair"},
       {"eval", "--json", connect, R"(GetToolByName("Compare1").CompareLabelPairs.Count)"},
       0,
       std::string(kEmpty) + "\n" + R"({"vt":"VT_I4","value":0})" + "\n"},
      {__LINE__,
       {"--malformed", "info"},
       {"data", kHost, "A"},
       1,
       "knlumen: Malformed acquisition information: the reply has 3 of its four head lines\n"},
      {__LINE__,
       {"--malformed", "count"},
       {"data", kHost, "A"},
       1,
       "knlumen: Malformed acquisition information: the line 'labels: 6' does not read \"N "
       "labels\"\n"},
      {__LINE__,
       {"--malformed", "label"},
       {"data", kHost, "A"},
       1,
       "knlumen: Malformed label line 'ADDR 32 bits unsigned': the name is not in double "
       "quotes\n"},
      {__LINE__,
       {"--malformed", "block"},
       {"data", kHost, "A", "--labels", "ADDR", "--states", "0..1"},
       1,
       "knlumen: The instrument reported 0 bytes per row for the label 'ADDR'\n"},
      {__LINE__,
       {"--malformed", "narrow"},
       {"data", kHost, "A", "--labels", "ADDR", "--states", "0..1"},
       1,
       "knlumen: The label 'ADDR' of 4 bytes does not fit the 2 rows of 3 bytes the instrument "
       "sent\n"},
      {__LINE__,
       {"--malformed", "scope"},
       {"eval", "--json", connect, R"(GetModuleBySlot("B").ChannelRange(1))"},
       1,
       std::string(kEmpty) + "\n" +
           error_json("0x80004005", "", "The instrument's answer 'unknown' holds no number") +
           "\n"},
      {__LINE__,
       {"--malformed", "compare"},
       {"eval", "--json", connect, R"(GetToolByName("Compare1").Differences)"},
       1,
       std::string(kEmpty) + "\n" +
           error_json("0x80004005", "",
                      "The compare answer 'differences: 0' does not start with the number of "
                      "differences") +
           "\n"},
  };
  // The instrument process lives only for one row and is destroyed at the end of the lambda. eval
  // prints its failures to stdout as JSON, so eval rows are always compared against stdout. Other
  // failing commands are compared against stderr.
  kn::test::for_each_row(
      cases, [](const std::vector<std::string>& options, const std::vector<std::string>& args,
                int status, const std::string& output) {
        instrument_process sim(KNINSTSIM_EXE, options);
        ASSERT_TRUE(sim.started()) << sim.output();
        run_result r = run(args);
        EXPECT_EQ(r.status, status) << r.err;
        if (status == 0 || args[0] == "eval") {
          EXPECT_EQ(r.out, output);
        } else {
          EXPECT_EQ(r.err, output);
        }
      });
}

// The instrument's labels as dumps: one-bit and narrow labels at their widths, a name that is no
// VCD identifier made safe, the values at every change those of the CSV against the acquisition's
// times (the time label then left out: the time stamps carry it) or, without a time label, the
// states asked for; and sigrok-cli reads the one-bit labels back sample by sample.
TEST(KnlumenInstrumentVcd, DumpsHoldTheValuesOfTheCsv) {
  // The frame from kDumpFrame gives the instrument the labels declared below.
  const std::string frame = testing::TempDir() + "knlumen_vcd.frame";
  std::ofstream(frame) << kn::test::kDumpFrame;
  instrument_process sim(KNINSTSIM_EXE, {"--frame", frame});
  ASSERT_TRUE(sim.started()) << sim.output();
  const std::string vcd = testing::TempDir() + "knlumen_instrument.vcd";
  // Runs the same arguments twice, once as CSV and once as a VCD file, and returns the parsed
  // table and the parsed dump so the two can be compared.
  auto dump_of = [&](std::vector<std::string> args) {
    std::vector<std::string> csv_args = args, vcd_args = args;
    csv_args.push_back("--csv");
    vcd_args.insert(vcd_args.end(), {"--vcd", vcd});
    const run_result csv = run(csv_args);
    EXPECT_EQ(csv.status, 0) << csv.err;
    const run_result written = run(vcd_args);
    EXPECT_EQ(written.status, 0) << written.err;
    std::ifstream in(vcd);
    return std::make_pair(kn::test::parse_csv(csv.out),
                          kn::test::read_vcd(std::string(std::istreambuf_iterator<char>(in), {})));
  };

  auto [table, dump] = dump_of({"data", kHost, "A"});
  // One time unit per nanosecond, which is also why later rows use the stamps as sample numbers.
  EXPECT_EQ(dump.timescale, "1 ns");
  // reference, type, width
  const std::vector<std::tuple<std::string, std::string, int>> declared = {{"CLK", "wire", 1},
                                                                           {"EN", "wire", 1},
                                                                           {"BUS_3_0_", "wire", 4},
                                                                           {"STAT", "wire", 8},
                                                                           {"W40", "wire", 40}};
  ASSERT_EQ(dump.variables.size(), declared.size());
  for (std::size_t k = 0; k < declared.size(); ++k) {
    const auto& v = dump.variables[k];
    EXPECT_EQ(std::make_tuple(v.reference, v.type, v.width), declared[k]);
  }
  // The stamps come from the Time column, which is then left out of the comparison because the
  // dump's time stamps carry it.
  const std::vector<std::int64_t> stamps = kn::test::row_stamps(dump, table, "Time");
  kn::test::expect_dump_matches_csv(dump, kn::test::without_column(table, "Time"), stamps);

  // Slot B has no time label, so the dump counts states from the first one asked for.
  std::tie(table, dump) = dump_of({"data", kHost, "B", "--states", "-2..5"});
  EXPECT_EQ(dump.comments.at(0), "time 0 is state -2, one time unit per state");
  kn::test::expect_dump_matches_csv(dump, table, kn::test::row_stamps(dump, table, ""));

  // Dumps only the two one-bit labels. table now holds their CSV, but the states, and so the
  // stamps, are those of the first dump.
  std::tie(table, dump) = dump_of({"data", kHost, "A", "--labels", "CLK,EN"});
  // Everything above has already been checked when the rest is skipped.
  if (!kn::test::have_program("sigrok-cli"))
    GTEST_SKIP() << "sigrok-cli is not installed (scripts/deps)";
  const kn::test::command_result sigrok =
      kn::test::shell("sigrok-cli -I vcd -i '" + vcd + "' -O csv");
  ASSERT_EQ(sigrok.status, 0) << sigrok.out;
  // One line a sample (one a nanosecond), after the comments, the rate and the channel types.
  std::vector<std::string> samples;
  std::stringstream lines(sigrok.out);
  // Keeps only sample lines. Comment lines start with ';', and the META and logic lines carry the
  // rate and the channel types.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != ';' && line.rfind("META", 0) != 0 &&
        line.rfind("logic", 0) != 0)
      samples.push_back(line);
  // The rows, and so their times, of the first dump. sigrok-cli ends at the last time stamp: every
  // row but the last has its samples.
  ASSERT_GE(samples.size(), static_cast<std::size_t>(stamps[stamps.size() - 2] + 1));
  // Columns 0 and 1 are CLK and EN. A row whose stamp lies past the last sample, the last row, is
  // not checked.
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const auto at = static_cast<std::size_t>(stamps[r]);
    if (at < samples.size()) {
      EXPECT_EQ(samples[at], table.rows[r][0] + "," + table.rows[r][1]) << r;
    }
  }
}

}  // namespace
