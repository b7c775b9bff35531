// The knlumen program as users run it: output lines, one-line errors on stderr, exit status.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/knlumen/knlumen_run.h"
#include "tests/tools/knlumen/vcd_check.h"
#include "tests/support/case_table.h"
#include "tests/support/scoped.h"

namespace {

using kn::test::lines;
using kn::test::read_back;
using kn::test::run;
using kn::test::run_result;

// An assignment prints the value it stores, so x := 2.5 and then x each give VT_R8 2.5.
TEST(Knlumen, EvalPrintsOneLinePerStatement) {
  run_result r = run({"eval", "1", R"("a")", "x := 2.5", "x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "VT_I4 1\nVT_BSTR \"a\"\nVT_R8 2.5\nVT_R8 2.5\n");
  EXPECT_EQ(r.err, "");
}

// Statement 2 fails, yet statement 3 still runs; a failure anywhere makes the exit status 1.
TEST(Knlumen, EvalGoesOnAfterAFailureAndExitsWithOne) {
  const std::string error =
      "error 0x80070057 (knlumen): syntax error at column 5: expected an expression";
  run_result r = run({"eval", "1", "x :=", "\"\xC3\xA9\""});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "VT_I4 1\nVT_BSTR \"\xC3\xA9\"\n");
  EXPECT_EQ(r.err, "knlumen eval: statement 2: " + error + "\n");

  // With --json the error object keeps its place on stdout as well.
  r = run({"eval", "--json", "1", "x :=", "\"\xC3\xA9\""});
  EXPECT_EQ(r.status, 1);
  // With --json, statement 2's error object sits between the results of 1 and 3 on stdout, and
  // stderr still gets the same plain line.
  EXPECT_EQ(r.out,
            "{\"vt\":\"VT_I4\",\"value\":1}\n"
            "{\"error\":{\"hresult\":\"0x80070057\",\"source\":\"knlumen\",\"description\":"
            "\"syntax error at column 5: expected an expression\"}}\n"
            "{\"vt\":\"VT_BSTR\",\"value\":\"\xC3\xA9\"}\n");
  EXPECT_EQ(r.err, "knlumen eval: statement 2: " + error + "\n");
}

// Statements are numbered from 1: the first seven each print one line, and statement 8, w.Fail,
// sends only its error to stderr, with KNTest.Widget.1 as its source.
TEST(Knlumen, EvalDrivesARegisteredClass) {
  run_result r = run({"eval", R"(w := CreateObject("KNTest.Widget"))", R"(w.Greet("you"))",
                      "parts := Empty", R"(w.Split("a,b", parts))", "parts", "w.Count = 3",
                      "w.Count", R"(w.Fail("bad \"thing\""))"});
  EXPECT_EQ(r.status, 1);
  // Split fills parts through its out parameter, so reading parts afterwards shows a two-element
  // array bounded 0 to 1, while the calls and assignments that return nothing show VT_EMPTY.
  EXPECT_EQ(r.out,
            "VT_DISPATCH\n"
            "VT_BSTR \"Hello you\"\n"
            "VT_EMPTY\n"
            "VT_EMPTY\n"
            "VT_ARRAY|VT_BSTR (0 to 1) [\"a\", \"b\"]\n"
            "VT_EMPTY\n"
            "VT_I4 3\n");
  EXPECT_EQ(r.err,
            "knlumen eval: statement 8: error 0x80070057 (KNTest.Widget.1): bad \"thing\"\n");
}

// A macro file: one statement a line, comments and blank lines skipped, errors with their line.
TEST(Knlumen, EvalRunsAMacroFileOrStandardInput) {
  const std::string macro = ::testing::TempDir() + "knlumen_macro.txt";
  {
    std::ofstream f(macro);
    f << "' Count with a widget\n"
         "w := CreateObject(\"KNTest.Widget\")\n"
         "\n"
         "w.Count = &H20 ' thirty-two\n"
         "w.Count\n"
         "w.Count = \n"
         "w.Greet(\"it's me\")\n";
  }
  const std::string before = "VT_DISPATCH\nVT_EMPTY\nVT_I4 32\n";
  const std::string after = "VT_BSTR \"Hello it's me\"\n";
  const std::string error =
      ":6: error 0x80070057 (knlumen): syntax error at column 11: expected an expression\n";
  run_result r = run({"eval", "-f", macro});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, before + after);
  // The error names the macro path followed by :6:, the line in the file rather than a statement
  // count.
  EXPECT_EQ(r.err, "knlumen eval: " + macro + error);

  // Through one pipe, the error stands between the lines around it.
  kn::test::command_result piped =
      kn::test::shell(std::string(KNLUMEN_EXE) + " eval --file - < '" + macro + "'");
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, before + "knlumen eval: stdin" + error + after);
}

// Each row gives arguments that must fail before any statement runs: status 1, nothing on stdout,
// the exact stderr line.
TEST(Knlumen, EvalStatementsComeFromOnePlace) {
  // knlumen arguments, error
  const kn::test::table<std::vector<std::string>, std::string> rows = {
      {__LINE__,
       {"eval", "-f", "/no/such/macro"},
       "knlumen: cannot read '/no/such/macro': No such file or directory\n"},
      {__LINE__, {"eval", "-f", "/"}, "knlumen: cannot read '/': Is a directory\n"},
      {__LINE__,
       {"eval", "-f", "-", "1"},
       "knlumen: give the statements either on the command line or with -f, not both\n"},
      {__LINE__, {"eval"}, "knlumen: eval needs statements, or -f FILE to read them from a file\n"},
  };
  kn::test::for_each_row(rows, [](const std::vector<std::string>& args, const std::string& err) {
    run_result r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  });
}

// The grid view is created by ProgID without a window; with $KN_UI_LOG set nothing waits for a
// person, and a view with nothing to check shows no box.
TEST(Knlumen, EvalDrivesTheGridViewByProgId) {
  // KN_UI_LOG is set only around the run: the child copies the environment when it is spawned, so
  // the variable can be restored as soon as run returns.
  std::optional<kn::test::scoped_env> ui_log(std::in_place, "KN_UI_LOG", "1");
  run_result r = run({"eval", R"(v := CreateObject("KNTransferTypeProject.KNGridTransferView"))",
                      R"(v.DataHandleHeader = "Labels")", "v.DataHandleHeader",
                      R"(a := CreateObject("KNTransferTypeProject.KNExcelDataTransferType"))",
                      "v.KNApplicationDataTransferType = a", "v.MaxDataPoints", "v.Validate(10)",
                      "v.SelectedDataHandles"});
  ui_log.reset();
  EXPECT_EQ(r.status, 1);
  // MaxDataPoints reads 65536 and Validate(10) returns True; only statement 8, SelectedDataHandles
  // with nothing selected, fails.
  EXPECT_EQ(r.out,
            "VT_DISPATCH\n"
            "VT_EMPTY\n"
            "VT_BSTR \"Labels\"\n"
            "VT_DISPATCH\n"
            "VT_EMPTY\n"
            "VT_I4 65536\n"
            "VT_BOOL True\n");
  // The description's newlines and tabs arrive as the two-character escapes \n and \t, which keeps
  // the error on one line.
  EXPECT_EQ(r.err,
            "knlumen eval: statement 8: error 0x80004005 "
            "(KNTransferTypeProject.KNGridTransferView.1): Control Users "
            "Error:\\n\\tGetSelectedDataHandles should never be called with 0 items "
            "selected.\\n\\tPlease monitor the event NumSelectedItemsModified to determine "
            "when\\n\\tthe count goes from zero to non-zero.\n");
}

// Words that name subcommands are statements once eval is chosen; a number is not an option.
TEST(Knlumen, StatementsAreNotTakenForOptionsOrSubcommands) {
  // Both -5 and -0.5 are parsed as negative numbers, giving VT_I4 and VT_R8, not rejected as
  // unknown options.
  run_result r = run({"eval", "-5", "-0.5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "VT_I4 -5\nVT_R8 -0.5\n");

  // After -- every argument is a statement, so -x reaches the parser and fails at column 1.
  r = run({"eval", "--", "-x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "knlumen eval: statement 1: error 0x80070057 (knlumen): syntax error at column 1: '-' "
            "must be followed by a number\n");

  // The word eval as statement 2 is evaluated, not taken as a subcommand; only the start of its
  // error is pinned.
  r = run({"eval", "1", "eval"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "VT_I4 1\n");
  EXPECT_EQ(r.err.rfind("knlumen eval: statement 2: error ", 0), 0u) << r.err;
}

// The members as the type information lists them: declaration order, both kinds of a property,
// optional parameters with their defaults, [out] and [in, out] parameters, help strings.
TEST(Knlumen, DescribeListsTheMembersOfAProgIdOrAnExpression) {
  // Count's propget and propput share member id 4, so ids 1 to 9 make up the 10 members in the
  // header.
  const std::string members =
      "   1  method   Greet(name As VT_BSTR, [greeting As VT_BSTR = \"Hello\"]) As VT_BSTR  ' "
      "Returns greeting, a blank and the name\n"
      "   2  method   Split(text As VT_BSTR, [out] parts As VT_BYREF|VT_ARRAY)  ' Splits text at "
      "commas; no array for an empty text\n"
      "   3  method   Fail(description As VT_BSTR)                      ' Fails with the given "
      "description\n"
      "   4  propget  Count As VT_I4                                    ' Number of pings so far\n"
      "   4  propput  Count(value As VT_I4)                             ' Number of pings so far\n"
      "   5  method   Ping()                                            ' Counts and fires Pinged\n"
      "   6  method   Echo(value As VT_VARIANT) As VT_VARIANT           ' Returns a copy of the "
      "value as passed\n"
      "   7  method   Add(a As VT_I4, [b As VT_I4 = 1]) As VT_I4        ' Adds b (default 1) to a\n"
      "   8  method   Swap([in, out] left As VT_BYREF|VT_BSTR, [in, out] right As "
      "VT_BYREF|VT_BSTR)  ' Exchanges two strings\n"
      "   9  method   Join(parts As VT_BYREF|VT_ARRAY) As VT_BSTR       ' Joins an array of "
      "strings with commas\n";
  const std::string iid = "IKNTestWidget {5D71FC58-84BD-472E-9FCD-90A0C5D71299}";
  run_result r = run({"describe", "KNTest.Widget"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, iid + " (KNTest.Widget), 10 members\n" + members);
  EXPECT_EQ(r.err, "");

  // Statements before the last one run first; the last is described.
  r = run({"describe", R"(w := CreateObject("KNTest.Widget"))", "w"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The header then names the described expression, w, in place of the ProgID.
  EXPECT_EQ(r.out, iid + " (w), 10 members\n" + members);
}

// Describe tries its argument as a ProgID first and then as an expression, and every failure is
// one stderr line with status 1 and no stdout.
TEST(Knlumen, DescribeFailuresAreOneLine) {
  // knlumen arguments, error
  const kn::test::table<std::vector<std::string>, std::string> rows = {
      {__LINE__,
       {"describe", "No.Such"},
       "knlumen: 'No.Such' is no registered ProgID, and as an expression: error 0x80020006: "
       "No: Unknown name.\n"},
      {__LINE__, {"describe", "5"}, "knlumen: 5 gives VT_I4, not an object\n"},
      {__LINE__,
       {"describe", "f(1"},
       "knlumen: f(1: error 0x80070057 (knlumen): syntax error at column 2: missing ')' for this "
       "'('\n"},
      {__LINE__,
       {"describe", "x := 1 +", "x"},
       "knlumen: x := 1 +: error 0x80070057 (knlumen): syntax error at column 8: unexpected "
       "'+'\n"},
  };
  // In x := 1 +, the + stands at column 8, and the failed first statement stops the run before x
  // is described; in f(1 the unclosed ( is at column 2.
  kn::test::for_each_row(rows, [](const std::vector<std::string>& args, const std::string& err) {
    run_result r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  });
}

// A missing subcommand and a misspelt one both start with their own message and then list every
// top-level subcommand.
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
    EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
    // Searching from start.size() counts a name only where it appears in the list, not inside the
    // fixed opening words.
    for (const char* name : {"eval", "file", "send", "shell", "modules", "data"})
      EXPECT_NE(r.err.find(name, start.size()), std::string::npos) << name << " in " << r.err;
  });
  // The file subcommand has its own list: none given and an unknown frob each end with the same
  // info, data hint.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"file"}, std::vector<std::string>{"file", "frob", "x.rbk"}}) {
    const run_result r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("knlumen: ") +
                         (args.size() == 1 ? "no subcommand" : "unknown subcommand 'frob'") +
                         " of file; the subcommands are info, data (see knlumen file --help)\n");
  }
}

TEST(Knlumen, UsageErrorsAreOneLineOnStderr) {
  // Each case must fail with exactly one stderr line starting knlumen: and nothing on stdout.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"eval"}, {"eval", "--bogus", "1"}, {"nosuchcommand"}, {"--bogus"}};
  for (const auto& args : cases) {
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

TEST(Knlumen, HelpGoesToStdoutWithSuccess) {
  // Help is output, not an error: it goes to stdout with status 0, and eval's own help mentions
  // its --json option.
  run_result r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("eval"), std::string::npos);
  r = run({"eval", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--json"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// A subcommand given nothing it needs answers with its help, as its --help does; --version says
// the program's name and version.
TEST(Knlumen, ABareSubcommandShowsItsHelpAndVersionIsKnown) {
  // For file data, args.back() is data, so the usage line checked is the one for that nested
  // subcommand.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"data"}, {"file", "data"}, {"send"}, {"modules"}}) {
    std::vector<std::string> help = args;
    help.push_back("--help");
    const run_result bare = run(args);
    EXPECT_EQ(bare.status, 0) << args.back();
    EXPECT_EQ(bare.err, "") << args.back();
    EXPECT_NE(bare.out.find(" " + args.back() + " [OPTIONS]"), std::string::npos) << bare.out;
    EXPECT_EQ(bare.out, run(help).out) << args.back();
  }
  const run_result version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "knlumen 1.0.0\n");
  EXPECT_EQ(version.err, "");
}

// KN_SAMPLE_DIR is supplied at build time; every KnlumenFile test reads this one sample file.
const std::string sample = std::string(KN_SAMPLE_DIR) + "/rapid_block_demo.rbk";

TEST(KnlumenFile, InfoAndDataOfTheSampleFile) {
  run_result info = run({"file", "info", sample});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Data set: Timing\nSamples: 256\nTrigger row: 64\n"), std::string::npos)
      << info.out;

  // The Timing data set has 256 samples with the trigger at row 64, so the first row is state -64
  // at -64 times 4e-9 s, -2.56e-07, and the next is -63 at -2.52e-07.
  run_result csv = run({"file", "data", sample, "--dataset", "Timing", "--count", "2", "--csv"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "CLK,RESET_N,VOUT,Time,State Number\n0,0,0,-2.56e-07,-64\n"
            "0,0,0.09999999776482582,-2.52e-07,-63\n");
}

TEST(KnlumenFile, LabelsLandSideBySideInAWorkbook) {
  std::string xlsx = ::testing::TempDir() + "knlumen_file_data.xlsx";
  // Removing an old workbook first keeps a file from an earlier run from passing the check.
  std::remove(xlsx.c_str());
  // Labels are asked for as VOUT,CLK yet written in the file's order, starting at the lowercase
  // cell b2.
  run_result r = run({"file", "data", sample, "--dataset", "Timing", "--labels", "VOUT,CLK",
                      "--start", "-1", "--count", "3", "--xlsx", xlsx, "--cell", "b2"});
  // Stopping here on a failed run avoids reading a workbook that was never written; B2:C5 then
  // holds a header row and three data rows, read row by row.
  ASSERT_EQ(r.status, 0) << r.err;
  // Labels in file order, a header row, then the values as numbers.
  EXPECT_EQ(read_back(xlsx, "[c.value for row in ws['B2:C5'] for c in row]"),
            "['CLK', 'VOUT', 1, -0.09999999776482582, 0, 0, 0, 0.09999999776482582]\n");
}

// Reads a whole file into a string; a file that cannot be opened gives an empty string.
std::string text_of(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each data set as a dump: at every change the values of the CSV of the same data, against the
// data set's times (the Time label then left out: the time stamps carry it) or, without them, its
// state numbers; and the same again after GTKWave's
// converters take the whole file to FST and back (fst2vcd prints reals to 16 digits).
TEST(KnlumenFile, DumpsHoldTheValuesOfTheCsvAtEveryChange) {
  // data set, the label of the times ("" for state numbers), the comment that places time 0
  const kn::test::table<std::string, std::string, std::string> rows = {
      {__LINE__, "Timing", "Time", "time 0 is -2.56e-07 s"},
      {__LINE__, "State Listing", "", "time 0 is state -20, one time unit per state"},
  };
  // Both GTKWave converters are looked up once, before the rows, since the round trip needs each
  // of them.
  const bool gtkwave = kn::test::have_program("vcd2fst") && kn::test::have_program("fst2vcd");
  kn::test::for_each_row(rows, [&](const std::string& dataset, const std::string& time_label,
                                   const std::string& comment) {
    const std::string vcd = ::testing::TempDir() + "knlumen_file_data.vcd";
    run_result csv = run({"file", "data", sample, "--dataset", dataset, "--csv"});
    run_result r = run({"file", "data", sample, "--dataset", dataset, "--vcd", vcd});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const kn::test::csv_table table = kn::test::parse_csv(csv.out);
    // For Timing the Time column is dropped from the compared labels because the dump's time
    // stamps carry it.
    const kn::test::csv_table labels = kn::test::without_column(table, time_label);
    const kn::test::vcd_dump dump = kn::test::read_vcd(text_of(vcd));
    // The first comment in the dump states where time 0 falls, the row's third value.
    EXPECT_EQ(dump.comments.at(0), comment);
    kn::test::expect_dump_matches_csv(dump, labels, kn::test::row_stamps(dump, table, time_label));

    // Without the converters each row ends after the direct check.
    if (!gtkwave) return;  // scripts/deps installs gtkwave
    const std::string fst = vcd + ".fst";
    kn::test::command_result converted = kn::test::shell("vcd2fst '" + vcd + "' '" + fst + "'");
    ASSERT_EQ(converted.status, 0) << converted.out;
    kn::test::command_result back = kn::test::shell("fst2vcd '" + fst + "'");
    ASSERT_EQ(back.status, 0) << back.out;
    const kn::test::vcd_dump again = kn::test::read_vcd(back.out);
    // The round trip is compared with a tolerance of 1e-15, as fst2vcd prints reals to 16 digits.
    kn::test::expect_dump_matches_csv(again, labels, kn::test::row_stamps(again, table, time_label),
                                      1e-15);
  });
  // The skip comes only after every row ran its direct check, so those checks still count and the
  // report shows the round trip was left out.
  if (!gtkwave) GTEST_SKIP() << "GTKWave's vcd2fst/fst2vcd are not installed (scripts/deps)";
}

// Each failure, from an unknown data set or label to a refused option mix or an unwritable path,
// gives status 1, one exact stderr line and no stdout.
TEST(KnlumenFile, FailuresAreOneLineWithStatusOne) {
  // knlumen arguments, error
  const kn::test::table<std::vector<std::string>, std::string> rows = {
      {__LINE__,
       {"file", "data", sample, "--dataset", "Nope"},
       "knlumen: Unable to find the data set 'Nope'; the file holds 'State Listing', 'Timing'\n"},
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
