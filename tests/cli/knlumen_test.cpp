// The knlumen program as users run it: output lines, one-line errors on stderr, exit status.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/knlumen_run.h"
#include "tests/cli/vcd_check.h"
#include "tests/support/case_table.h"

namespace {

using kn::test::lines;
using kn::test::read_back;
using kn::test::run;
using kn::test::run_result;

// Each argument after eval is one statement and yields one line of type name and value: 1 is VT_I4
// and 2.5 is VT_R8. An assignment prints the value it assigns, and the later bare x shows that the
// variable kept its value from an earlier statement of the same run.
TEST(Knlumen, EvalPrintsOneLinePerStatement) {
  run_result r = run({"eval", "1", R"("a")", "x := 2.5", "x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "VT_I4 1\nVT_BSTR \"a\"\nVT_R8 2.5\nVT_R8 2.5\n");
  EXPECT_EQ(r.err, "");
}

// A failing statement does not stop the run. With --json its error becomes one JSON object on
// stdout in its place, the third statement still runs, and stderr gets only the count of failures.
// Column 5 for "x :=" is the place just past its four characters, where an expression was due.
TEST(Knlumen, EvalGoesOnAfterAFailureAndExitsWithOne) {
  run_result r = run({"eval", "--json", "1", "x :=", "\"\xC3\xA9\""});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "{\"vt\":\"VT_I4\",\"value\":1}\n"
            "{\"error\":{\"hresult\":\"0x80070057\",\"source\":\"knlumen\",\"description\":"
            "\"syntax error at column 5: expected an expression\"}}\n"
            "{\"vt\":\"VT_BSTR\",\"value\":\"\xC3\xA9\"}\n");
  EXPECT_EQ(r.err, "knlumen eval: 1 of 3 statements failed\n");
}

// The object is made by its registered name, and its method results print like any other value.
// The Split call itself prints VT_EMPTY and fills parts, which then shows a two-element array from
// 0. "w.Count = 3" prints VT_EMPTY and the read after it gives 3. The failing call prints its
// error with the object's source and its description unescaped. stderr holds just the one summary
// line.
TEST(Knlumen, EvalDrivesARegisteredClass) {
  run_result r = run({"eval", R"(w := CreateObject("KNTest.Widget"))", R"(w.Greet("you"))",
                      "parts := Empty", R"(w.Split("a,b", parts))", "parts", "w.Count = 3",
                      "w.Count", R"(w.Fail("bad \"thing\""))"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "VT_DISPATCH\n"
            "VT_BSTR \"Hello you\"\n"
            "VT_EMPTY\n"
            "VT_EMPTY\n"
            "VT_ARRAY|VT_BSTR (0 to 1) [\"a\", \"b\"]\n"
            "VT_EMPTY\n"
            "VT_I4 3\n"
            "error 0x80070057 (KNTest.Widget.1): bad \"thing\"\n");
  EXPECT_EQ(lines(r.err), 1u) << r.err;
}

// Words that name subcommands are statements once eval is chosen; a number is not an option.
TEST(Knlumen, StatementsAreNotTakenForOptionsOrSubcommands) {
  // A minus sign followed by digits makes a negative literal, so these are statements and not
  // options.
  run_result r = run({"eval", "-5", "-0.5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "VT_I4 -5\nVT_R8 -0.5\n");

  // After "--" every argument is a statement, so "-x" reaches the parser, which rejects the minus
  // at column 1.
  r = run({"eval", "--", "-x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "error 0x80070057 (knlumen): syntax error at column 1: '-' must be followed by a "
            "number\n");

  // The second "eval" is a statement, not a subcommand: the first eight characters are the line
  // for 1, and the second line is an error.
  r = run({"eval", "1", "eval"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.out), 2u) << r.out;
  EXPECT_EQ(r.out.substr(0, 8), "VT_I4 1\n");
  EXPECT_EQ(r.out.substr(8, 6), "error ");
}

// A missing or unknown top-level subcommand ends with status 1 and an error line that lists every
// subcommand.
TEST(Knlumen, AMissingOrUnknownSubcommandListsTheSubcommands) {
  // arguments, the start of the error
  const kn::test::table<std::vector<std::string>, std::string> cases = {
      {__LINE__, {}, "knlumen: no subcommand; the subcommands are "},
      {__LINE__,
       {"sned", "localhost", "x"},
       "knlumen: unknown subcommand 'sned'; the subcommands are "},
  };
  kn::test::for_each_row(cases, [](const std::vector<std::string>& args, const std::string& start) {
    const run_result r = run(args);
    EXPECT_EQ(r.status, 1);
    // rfind(start, 0) == 0 holds only when err begins with start.
    EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
    // Searching from start.size() skips the prefix, so a word inside it, such as the mistyped
    // name, cannot pass for a listed subcommand.
    for (const char* name : {"eval", "file", "send", "shell", "modules", "data"})
      EXPECT_NE(r.err.find(name, start.size()), std::string::npos) << name << " in " << r.err;
  });
  // The file subcommand checks its own second word the same way, with an exact message that names
  // only its own subcommands and points to its help.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"file"}, std::vector<std::string>{"file", "frob", "x.rbk"}}) {
    const run_result r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("knlumen: ") +
                         (args.size() == 1 ? "no subcommand" : "unknown subcommand 'frob'") +
                         " of file; the subcommands are info, data (see knlumen file --help)\n");
  }
}

// Each case is a different usage mistake. Every one must exit with 1, leave stdout empty and write
// exactly one stderr line beginning "knlumen: ".
TEST(Knlumen, UsageErrorsAreOneLineOnStderr) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"eval"}, {"eval", "--bogus", "1"}, {"nosuchcommand"}, {"--bogus"}};
  for (const auto& args : cases) {
    // shown gets a leading blank per argument, so the trace reads like the typed command, or
    // "knlumen" alone when there are no arguments.
    std::string shown;
    for (const auto& a : args) shown += " " + a;
    SCOPED_TRACE("knlumen" + shown);
    run_result r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("knlumen: ", 0), 0u) << r.err;
  }
}

// Help, asked for at the top or for a subcommand, is normal output: status 0 and text on stdout.
// The eval help names its --json option.
TEST(Knlumen, HelpGoesToStdoutWithSuccess) {
  run_result r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("eval"), std::string::npos);
  r = run({"eval", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--json"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// The sample recording shared by the KnlumenFile tests, located through the KN_SAMPLE_DIR macro.
const std::string sample = std::string(KN_SAMPLE_DIR) + "/rapid_block_demo.rbk";

// With the trigger at row 64, the first sample of Timing is state -64. The CSV shows it at
// -2.56e-07, the next at -2.52e-07, 4e-09 later, and --count 2 stops there.
TEST(KnlumenFile, InfoAndDataOfTheSampleFile) {
  run_result info = run({"file", "info", sample});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Data set: Timing\nSamples: 256\nTrigger row: 64\n"), std::string::npos)
      << info.out;

  run_result csv = run({"file", "data", sample, "--dataset", "Timing", "--count", "2", "--csv"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "CLK,RESET_N,VOUT,Time,State Number\n0,0,0,-2.56e-07,-64\n"
            "0,0,0.09999999776482582,-2.52e-07,-63\n");
}

TEST(KnlumenFile, LabelsLandSideBySideInAWorkbook) {
  std::string xlsx = ::testing::TempDir() + "knlumen_file_data.xlsx";
  // Any workbook left by an earlier run is removed first, so the read-back can only see what this
  // run wrote.
  std::remove(xlsx.c_str());
  // The labels are asked for as VOUT then CLK but come out in file order. --start -1 --count 3
  // covers states -1, 0 and 1, and --cell b2 puts the header at B2. So B2:C5 is the header plus
  // three rows, read row by row as (CLK, VOUT) pairs.
  run_result r = run({"file", "data", sample, "--dataset", "Timing", "--labels", "VOUT,CLK",
                      "--start", "-1", "--count", "3", "--xlsx", xlsx, "--cell", "b2"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Labels in file order, a header row, then the values as numbers.
  EXPECT_EQ(read_back(xlsx, "[c.value for row in ws['B2:C5'] for c in row]"),
            "['CLK', 'VOUT', 1, -0.09999999776482582, 0, 0, 0, 0.09999999776482582]\n");
}

// Reads the whole file as text; a file that cannot be opened gives an empty string.
std::string text_of(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each data set as a dump: at every change the values of the CSV of the same data, against the
// data set's times or, without them, its state numbers; and the same again after GTKWave's
// converters take the whole file to FST and back (fst2vcd prints reals to 16 digits).
TEST(KnlumenFile, DumpsHoldTheValuesOfTheCsvAtEveryChange) {
  // data set, the label of the times ("" for state numbers), the comment that places time 0
  const kn::test::table<std::string, std::string, std::string> rows = {
      {__LINE__, "Timing", "Time", "time 0 is -2.56e-07 s"},
      {__LINE__, "State Listing", "", "time 0 is state -20, one time unit per state"},
  };
  // Looked up once for all rows. Without both converters each row still checks the direct dump and
  // then returns early. The test is marked skipped only after every row has run.
  const bool gtkwave = kn::test::have_program("vcd2fst") && kn::test::have_program("fst2vcd");
  kn::test::for_each_row(rows, [&](const std::string& dataset, const std::string& time_label,
                                   const std::string& comment) {
    // Every row writes to the same path, so each run overwrites the previous row's dump.
    const std::string vcd = ::testing::TempDir() + "knlumen_file_data.vcd";
    // The CSV of the same data set is the reference that the dump is checked against.
    run_result csv = run({"file", "data", sample, "--dataset", dataset, "--csv"});
    run_result r = run({"file", "data", sample, "--dataset", dataset, "--vcd", vcd});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const kn::test::csv_table table = kn::test::parse_csv(csv.out);
    const kn::test::vcd_dump dump = kn::test::read_vcd(text_of(vcd));
    // The first comment of the dump places time 0 at the first sample: -2.56e-07 s for Timing and
    // state -20 for the State Listing.
    EXPECT_EQ(dump.comments.at(0), comment);
    // row_stamps gives each CSV row its time in the dump, taken from the column named time_label
    // or, when that is empty, from the state numbers.
    kn::test::expect_dump_matches_csv(dump, table, kn::test::row_stamps(dump, table, time_label));

    if (!gtkwave) return;  // scripts/deps installs gtkwave
    const std::string fst = vcd + ".fst";
    // The paths are single-quoted for the shell; a failed conversion shows the command's output.
    kn::test::command_result converted = kn::test::shell("vcd2fst '" + vcd + "' '" + fst + "'");
    ASSERT_EQ(converted.status, 0) << converted.out;
    kn::test::command_result back = kn::test::shell("fst2vcd '" + fst + "'");
    ASSERT_EQ(back.status, 0) << back.out;
    const kn::test::vcd_dump again = kn::test::read_vcd(back.out);
    // The round trip is compared with a tolerance of 1e-15, while the direct dump uses the
    // default.
    kn::test::expect_dump_matches_csv(again, table, kn::test::row_stamps(again, table, time_label),
                                      1e-15);
  });
  if (!gtkwave) GTEST_SKIP() << "GTKWave's vcd2fst/fst2vcd are not installed (scripts/deps)";
}

// Each row must fail with status 1, nothing on stdout and exactly the given line on stderr. --vcd
// together with --csv is refused as a clash, and a path in a missing directory reports the
// system's reason.
TEST(KnlumenFile, FailuresAreOneLineWithStatusOne) {
  // knlumen arguments, error
  const kn::test::table<std::vector<std::string>, std::string> rows = {
      {__LINE__,
       {"file", "data", sample, "--dataset", "Nope"},
       "knlumen: Unable to find the data set 'Nope'\n"},
      {__LINE__,
       {"file", "data", sample, "--dataset", "Timing", "--labels", "XX"},
       "knlumen: No label 'XX' in the data set 'Timing'\n"},
      {__LINE__,
       {"file", "data", sample, "--dataset", "Timing", "--vcd", "x.vcd", "--csv"},
       "knlumen: --vcd writes a file of its own: leave out --csv and --xlsx\n"},
      {__LINE__,
       {"file", "data", sample, "--dataset", "Timing", "--vcd", "/no/such/dir/x.vcd"},
       "knlumen: Cannot save '/no/such/dir/x.vcd': No such file or directory.\n"},
  };
  kn::test::for_each_row(rows, [](const std::vector<std::string>& args, const std::string& err) {
    run_result res = run(args);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, err);
    EXPECT_EQ(res.out, "");
  });
}
}  // namespace
