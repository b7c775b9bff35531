// knlumen writing labels into workbooks that already exist, as users run it: the workbooks are
// made and read back by openpyxl under the system's /usr/bin/python3, a client nobody here wrote.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Controls/KNLumenDataCtl/RapidBlockFile/writer.h"
#include "tests/tools/knlumen/knlumen_run.h"
#include "tests/support/case_table.h"
#include "tests/support/scoped.h"

namespace {

using kn::test::run;
using kn::test::run_result;
using ::testing::HasSubstr;

const std::string sample = KN_SAMPLE_DIR "/rapid_block_demo.rbk";

// Each test gets its own temporary directory. Tests that check the directory's exact contents must
// not call python() first, since that helper leaves script.py in it.
class KnlumenXlsx : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp ends the test before its body runs, so no test ever works with an empty
    // directory path.
    ASSERT_FALSE(temp_.path().empty());
    dir = temp_.path();
  }

  // Runs a Python script with openpyxl imported and `path` bound to the workbook; its output.
  std::string python(const std::string& path, const std::string& script) {
    // The script is rewritten on every call, so each call runs only its own lines. The workbook
    // path is bound as a Python string literal in single quotes.
    const auto file = dir / "script.py";
    std::ofstream(file) << "import openpyxl, datetime, zipfile\npath = '" << path << "'\n"
                        << script << "\n";
    std::string out;
    // Python's standard error is merged into the output, so a traceback shows up in the returned
    // text and fails the comparison. The setup scripts expect an empty result, meaning they
    // printed nothing.
    if (FILE* p = popen(("/usr/bin/python3 " + file.string() + " 2>&1").c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    return out;
  }
  // Reads the whole file as bytes for byte-for-byte comparisons.
  static std::string bytes_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // ADDR and RW of the sample's first three states into path, with extra arguments.
  static run_result write_labels(const std::string& path, std::vector<std::string> extra) {
    // With --count 3, the workbook gets a header row and the first three states, e.g. ADDR 102400,
    // 81924, 106504 and RW 1, 1, 0. The extra arguments follow --xlsx path, so --cell, --sheet and
    // the like apply to that workbook.
    std::vector<std::string> args = {"file",     "data",    sample,    "--dataset", "State Listing",
                                     "--labels", "ADDR,RW", "--count", "3",         "--xlsx",
                                     path};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }

  // A Rapid Block file of one data set "Buses" of 16-bit labels so named, the k-th (from 0)
  // holding 3k+1, 3k+2, 3k+3.
  static void write_data_set(const std::string& path, const std::vector<std::string>& names) {
    kn::rb_data_set buses;
    buses.name = "Buses";
    // For names {"A,B", " E ", "F"}: k=0 gives id 1 and values 1,2,3; k=1 gives 4,5,6; k=2 gives
    // id 3 and 7,8,9. The array id is the label id plus 100, each array 16 bits wide.
    for (std::size_t k = 0; k < names.size(); ++k) {
      const auto v = static_cast<std::uint64_t>(3 * k);
      const int id = static_cast<int>(k) + 1;
      buses.labels.push_back(
          kn::rb_label{.id = id,
                       .full_name = names[k],
                       .data = {kn::rb_array{id + 100, 16, false, {v + 1, v + 2, v + 3}}}});
    }
    // Three samples, matching the three values in every label.
    buses.abscissa.samples = 3;
    std::ofstream(path, std::ios::binary) << kn::write_rapid_block(kn::rb_file{{buses}});
  }

  kn::test::scoped_temp_dir temp_{false, "kn-xlsx-"};
  // Set in SetUp so that workbook paths can be joined with operator/.
  std::filesystem::path dir;
};

// What a user's workbook holds stays as it was, and the labels land where asked.
TEST_F(KnlumenXlsx, AppendingKeepsEverySheetAndCellOfTheWorkbook) {
  const std::string book = (dir / "book.xlsx").string();
  // The user's workbook holds a number, text, a formula, a date, a far cell at XFD200000 and a
  // second sheet. All of it must survive each write.
  ASSERT_EQ(python(book, R"(
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Data'
ws['A1'] = 1.5
ws['B1'] = 'text'
ws['A2'] = '=A1*2'
ws['A3'] = datetime.date(2024, 5, 17)
ws.cell(row=200000, column=16384, value=7)
other = wb.create_sheet('Notes')
other['B2'] = 'kept'
other['C2'] = -3
wb.save(path)
)"),
            "");
  const std::string old_cells = R"(
wb = openpyxl.load_workbook(path)
ws = wb['Data']
print(ws['A1'].value, ws['B1'].value, ws['A2'].value, ws['A3'].value, ws['A3'].number_format,
      ws.cell(row=200000, column=16384).value, wb['Notes']['B2'].value, wb['Notes']['C2'].value)
)";
  // openpyxl reads the date back as a datetime, hence "00:00:00", and keeps its yyyy-mm-dd format.
  const std::string unchanged = "1.5 text =A1*2 2024-05-17 00:00:00 yyyy-mm-dd 7 kept -3\n";

  // Starting at C3, the header fills C3:D3 and the three states fill rows 4 to 6, which is exactly
  // the C3:D6 read back below.
  run_result at_c3 = write_labels(book, {"--cell", "C3"});
  ASSERT_EQ(at_c3.status, 0) << at_c3.err;
  EXPECT_EQ(python(book, old_cells), unchanged);
  EXPECT_EQ(python(book, R"(
wb = openpyxl.load_workbook(path)
print(wb.sheetnames, wb.active.title, [[c.value for c in r] for r in wb['Data']['C3:D6']]))"),
            "['Data', 'Notes'] Data [['ADDR', 'RW'], [102400, 1], [81924, 1], [106504, 0]]\n");

  // --new-sheet appends Sheet1 after the user's sheets and makes it active. Data!C4 still holds
  // the first state from the previous write.
  run_result new_sheet = write_labels(book, {"--new-sheet"});
  ASSERT_EQ(new_sheet.status, 0) << new_sheet.err;
  EXPECT_EQ(python(book, old_cells), unchanged);
  EXPECT_EQ(python(book, R"(
wb = openpyxl.load_workbook(path)
print(wb.sheetnames, wb.active.title, [[c.value for c in r] for r in wb.active['A1:B2']],
      wb['Data']['C4'].value))"),
            "['Data', 'Notes', 'Sheet1'] Sheet1 [['ADDR', 'RW'], [102400, 1]] 102400\n");
}

// A new workbook takes the labels on its only sheet, with or without --new-sheet.
TEST_F(KnlumenXlsx, ANewWorkbookHasNoEmptySheet) {
  const std::string book = (dir / "new.xlsx").string();
  // B2 holds the header, so RW's third state (0) lands in C5. Only Sheet1 exists, so --new-sheet
  // added no second, empty sheet.
  run_result r = write_labels(book, {"--new-sheet", "--cell", "B2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(python(book, R"(
wb = openpyxl.load_workbook(path)
print(wb.sheetnames, wb.active['B2'].value, wb.active['C5'].value))"),
            "['Sheet1'] ADDR 0\n");
}

// A workbook holding a chart is refused in one line that names the chart and --drop-unsupported,
// and its bytes stay as they were. With that flag, the labels are written and no chart part
// remains in the zip archive.
TEST_F(KnlumenXlsx, AChartIsNotDroppedUnlessTheUserSaysSo) {
  const std::string book = (dir / "chart.xlsx").string();
  ASSERT_EQ(python(book, R"(
from openpyxl.chart import BarChart, Reference
wb = openpyxl.Workbook()
ws = wb.active
for i in range(1, 5):
    ws.cell(row=i, column=1, value=i)
chart = BarChart()
chart.add_data(Reference(ws, min_col=1, min_row=1, max_row=4))
ws.add_chart(chart, 'C1')
wb.save(path)
)"),
            "");
  // Bytes taken before the refused run, to show that nothing was touched.
  const std::string before = bytes_of(book);
  run_result refused = write_labels(book, {"--cell", "F1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("chart"));
  EXPECT_THAT(refused.err, HasSubstr("--drop-unsupported"));
  EXPECT_EQ(kn::test::lines(refused.err), 1u) << refused.err;
  EXPECT_EQ(bytes_of(book), before);

  run_result dropped = write_labels(book, {"--cell", "F1", "--drop-unsupported"});
  ASSERT_EQ(dropped.status, 0) << dropped.err;
  // A4 shows the user's cells are kept. F2 is the first ADDR value below the header written at F1.
  EXPECT_EQ(python(book, R"(
names = zipfile.ZipFile(path).namelist()
wb = openpyxl.load_workbook(path)
print(any('chart' in n for n in names), wb.active['A4'].value, wb.active['F2'].value))"),
            "False 4 102400\n");
}

// Targets that are no workbook, namely a FIFO, a directory, a text file and a truncated workbook,
// are each refused with exit status 1.
TEST_F(KnlumenXlsx, OnlyAWorkbookIsWrittenInto) {
  const std::string fifo = (dir / "fifo.xlsx").string();
  // A FIFO is not a regular file, so its bytes are never read below. Opening it for reading would
  // block until a writer appeared.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir / "folder.xlsx").string();
  std::filesystem::create_directory(folder);
  const std::string text = (dir / "notes.xlsx").string();
  std::ofstream(text) << "my notes\n";
  const std::string cut = (dir / "cut.xlsx").string();
  // A valid workbook cut to half its bytes loses the zip archive's central directory at its end,
  // so it reads as no zip archive.
  write_labels(cut, {});
  const std::string whole = bytes_of(cut);
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
  // target, message
  const kn::test::table<std::string, std::string> rows = {
      {__LINE__, fifo,
       "knlumen: '" + fifo + "' exists and is not a regular file; nothing was written\n"},
      {__LINE__, folder,
       "knlumen: '" + folder + "' exists and is not a regular file; nothing was written\n"},
      {__LINE__, text,
       "knlumen: Cannot read '" + text +
           "': it is not an .xlsx file (not a zip archive). Nothing was written.\n"},
      {__LINE__, cut,
       "knlumen: Cannot read '" + cut +
           "': it is not an .xlsx file (not a zip archive). Nothing was written.\n"},
  };
  kn::test::for_each_row(rows, [&](const std::string& target, const std::string& message) {
    const bool regular = std::filesystem::is_regular_file(target);
    // Only regular files are read for their bytes, which keeps bytes_of away from the FIFO and the
    // directory.
    const std::string before = regular ? bytes_of(target) : "";
    run_result r = write_labels(target, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
    if (regular) {
      EXPECT_EQ(bytes_of(target), before);
    }
  });
  // The FIFO and the directory themselves are left in place.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// Workbook-only options given without --xlsx, and combinations that name two outputs or two
// places, are refused.
TEST_F(KnlumenXlsx, OptionsThatDoNothingTogetherAreRefused) {
  const std::string book = (dir / "b.xlsx").string();
  const std::vector<std::string> data = {"file",          "data",    sample, "--dataset",
                                         "State Listing", "--count", "2"};
  // extra arguments, message
  const kn::test::table<std::vector<std::string>, std::string> rows = {
      {__LINE__,
       {"--cell", "B2"},
       "knlumen: --cell places labels in a workbook: give --xlsx FILE too\n"},
      {__LINE__,
       {"--new-sheet"},
       "knlumen: --new-sheet places labels in a workbook: give --xlsx FILE too\n"},
      {__LINE__,
       {"--drop-unsupported", "--csv"},
       "knlumen: --drop-unsupported places labels in a workbook: give --xlsx FILE too\n"},
      {__LINE__,
       {"--csv", "--xlsx", book},
       "knlumen: --csv and --xlsx are two outputs: choose one\n"},
      {__LINE__, {"--xlsx", ""}, "knlumen: --xlsx needs the name of a workbook file\n"},
      {__LINE__,
       {"--sheet", "S", "--csv"},
       "knlumen: --sheet places labels in a workbook: give --xlsx FILE too\n"},
      {__LINE__,
       {"--overwrite"},
       "knlumen: --overwrite places labels in a workbook: give --xlsx FILE too\n"},
      {__LINE__,
       {"--truncate"},
       "knlumen: --truncate places labels in a workbook: give --xlsx FILE too\n"},
      {__LINE__,
       {"--xlsx", book, "--new-sheet", "--sheet", "S"},
       "knlumen: --new-sheet and a sheet's name are two places: choose one\n"},
      {__LINE__,
       {"--xlsx", book, "--sheet", "S", "--cell", "T!A1"},
       "knlumen: --sheet S and --cell T!A1 name two sheets: choose one\n"},
  };
  kn::test::for_each_row(rows,
                         [&](const std::vector<std::string>& extra, const std::string& message) {
                           std::vector<std::string> args = data;
                           args.insert(args.end(), extra.begin(), extra.end());
                           // Every row's arguments start from the same data options, then add that
                           // row's extra arguments.
                           run_result r = run(args);
                           EXPECT_EQ(r.status, 1);
                           EXPECT_EQ(r.err, message);
                           // A refusal prints nothing on standard output.
                           EXPECT_EQ(r.out, "");
                         });
  // No row creates the workbook, including those that name it with --xlsx.
  EXPECT_FALSE(std::filesystem::exists(book));
}

// The labels take the whole grid: the last column is XFD, and a start cell must be one cell.
TEST_F(KnlumenXlsx, StartCellsOfTheWholeGridAndNoOther) {
  const std::string book = (dir / "wide.xlsx").string();
  // Starting at XFC7, ADDR goes in XFC and RW in the last column, XFD. XFD8 is RW's first state,
  // 1.
  run_result last = write_labels(book, {"--cell", "XFC7"});
  ASSERT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(python(book,
                   "ws = openpyxl.load_workbook(path).active\n"
                   "print(ws['XFC7'].value, ws['XFD7'].value, ws['XFD8'].value)"),
            "ADDR RW 1\n");
  // start cell, message
  const kn::test::table<std::string, std::string> rows = {
      {__LINE__, "XFD1", "knlumen: No cell for \"RW\": column 16385 is past the last column\n"},
      {__LINE__, "B2:C3", "knlumen: \"B2:C3\" names no single cell\n"},
      {__LINE__, "XFE1", "knlumen: \"XFE1\" names no single cell\n"},
      {__LINE__, "A1048577", "knlumen: \"A1048577\" names no single cell\n"},
  };
  // Starting at XFD1 would put RW in column 16385. Rows past 1048576 and ranges name no single
  // cell.
  kn::test::for_each_row(rows, [&](const std::string& cell, const std::string& message) {
    const std::string other = (dir / "other.xlsx").string();
    run_result r = write_labels(other, {"--cell", cell});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
    // Each start cell is refused before the workbook file is created.
    EXPECT_FALSE(std::filesystem::exists(other));
  });
}

// A label longer than the sheet has rows is refused before anything is written, naming the
// counts; --truncate cuts it, and both the notices and the summary say what was written.
TEST_F(KnlumenXlsx, ALabelThatDoesNotFitIsRefusedUnlessCut) {
  const std::string book = (dir / "tall.xlsx").string();
  // No --count, so all 200 states are written. Below B1048570, the sheet has rows 1048570 to
  // 1048576: one header and 6 values, hence "room for 6".
  const std::vector<std::string> tall = {
      "file",    "data",   sample, "--dataset", "State Listing", "--labels",
      "ADDR,RW", "--xlsx", book,   "--cell",    "B1048570"};
  run_result refused = run(tall);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "knlumen: '" + book +
                             "': 200 rows do not fit below Sheet1!B1048570, which has room for "
                             "6. Nothing was written; --truncate writes the first 6\n");
  EXPECT_FALSE(std::filesystem::exists(book));

  std::vector<std::string> cut = tall;
  // With --truncate, each label writes 6 of its 200 values, leaving 194 unwritten, with one notice
  // per label and then the summary.
  cut.push_back("--truncate");
  run_result r = run(cut);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "knlumen: 'ADDR' was cut at row 1048576: 6 of its 200 values written, 194 not "
            "written\n"
            "knlumen: 'RW' was cut at row 1048576: 6 of its 200 values written, 194 not written\n"
            "wrote 6 of 200 rows x 2 labels to " +
                book + " (Sheet1!B1048570)\n");
  // The last row, 1048576, holds a value, so the cut fills the sheet to its end.
  EXPECT_EQ(python(book, R"(
ws = openpyxl.load_workbook(path).active
print(ws.max_row, ws['B1048570'].value, ws['B1048576'].value is not None))"),
            "1048576 ADDR True\n");
}

// Cells of the user's sheet are never written over unless --overwrite says so: the first cell in
// the way is named and the file stays as it was, byte for byte. --sheet and "Sheet!C3" choose the
// sheet; a formula not calculated yet counts as a cell in use and is saved without a result.
TEST_F(KnlumenXlsx, CellsInUseAreNeverWrittenOver) {
  const std::string book = (dir / "user.xlsx").string();
  // A1, B7, the formula in D1 and My notes!B2 are cells in use. Each case below puts a header and
  // three rows over one of them.
  ASSERT_EQ(python(book, R"(
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Data'
ws['A1'] = 1.5
ws['B7'] = 'note'
ws['D1'] = '=A1*2'
notes = wb.create_sheet('My notes')
notes['B2'] = 'kept'
wb.save(path)
)"),
            "");
  const std::string before = bytes_of(book);
  const std::string keep =
      ", which is not empty. Nothing was written; --overwrite writes over it, --cell or "
      "--new-sheet puts the labels elsewhere\n";
  // extra arguments, the cell in the way
  const kn::test::table<std::vector<std::string>, std::string> in_the_way = {
      {__LINE__, {}, "Data!A1"},
      {__LINE__, {"--cell", "A5"}, "Data!B7"},
      {__LINE__, {"--cell", "C1"}, "Data!D1"},
      {__LINE__, {"--sheet", "My notes", "--cell", "A2"}, "My notes!B2"},
      {__LINE__, {"--cell", "'My notes'!B1"}, "My notes!B2"},
  };
  kn::test::for_each_row(
      in_the_way, [&](const std::vector<std::string>& extra, const std::string& cell) {
        run_result r = write_labels(book, extra);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "knlumen: '" + book + "': the labels would write over " + cell + keep);
        EXPECT_EQ(bytes_of(book), before);
      });

  // C1:D4 on My notes leaves B2 out of the way, so this write succeeds.
  run_result beside = write_labels(book, {"--cell", "'My notes'!C1"});
  ASSERT_EQ(beside.status, 0) << beside.err;
  EXPECT_THAT(beside.err, HasSubstr(" to " + book + " (My notes!C1)\n"));
  // --overwrite writes at Data!A1, replacing only column A's cells. B7 and D1 lie outside A1:B4
  // and stay.
  run_result over = write_labels(book, {"--overwrite"});
  ASSERT_EQ(over.status, 0) << over.err;
  // A sheet name that does not exist yet makes a new sheet, Fresh.
  run_result named = write_labels(book, {"--sheet", "Fresh", "--cell", "B2"});
  ASSERT_EQ(named.status, 0) << named.err;
  // Read with data_only, D1 gives None because the formula was saved without a calculated result.
  EXPECT_EQ(python(book, R"(
wb = openpyxl.load_workbook(path)
ws, notes = wb['Data'], wb['My notes']
print(wb.sheetnames, ws['A1'].value, ws['A2'].value, ws['B7'].value, ws['D1'].value,
      notes['B2'].value, notes['C1'].value, notes['D2'].value, wb['Fresh']['B2'].value)
print(openpyxl.load_workbook(path, data_only=True)['Data']['D1'].value))"),
            "['Data', 'My notes', 'Fresh'] ADDR 102400 note =A1*2 kept ADDR 1 ADDR\nNone\n");
}

// A save that cannot be written says why in one line, the system's reason and nothing of the
// library's own, and leaves the workbook that was there and no partial file. A file size limit
// (what an unprivileged test can set) fails the writes as a full disk does.
TEST_F(KnlumenXlsx, ASaveThatCannotBeWrittenSaysWhyInOneLine) {
  // The first write runs with no limit, so the workbook exists before the failing save.
  const std::string book = (dir / "keep.xlsx").string();
  ASSERT_EQ(write_labels(book, {}).status, 0);
  const std::string before = bytes_of(book);
  // No --count, so the full data set is written, which the file size limit below is meant to cut
  // short.
  const std::vector<std::string> args = {KNLUMEN_EXE,     "file",   "data", sample,   "--dataset",
                                         "State Listing", "--xlsx", book,   "--cell", "J1"};
  // The pipe captures only the tool's standard error.
  int err_pipe[2];
  ASSERT_EQ(::pipe(err_pipe), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child caps file size at 4096 bytes, so larger writes fail with EFBIG, whose message is
    // "File too large". Exceeding the cap also raises SIGXFSZ, whose default action ends the
    // process.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::dup2(err_pipe[1], 2);
    std::vector<char*> argv;
    // execv takes non-const pointers. The strings in args outlive the call, since the child either
    // replaces itself or exits.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  // The parent closed its write end, so the read loop ends when the child exits and its end
  // closes.
  std::string err;
  char buf[512];
  for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;) err.append(buf, n);
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The tool must exit with status 1, not be ended by SIGXFSZ.
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(err, "knlumen: Cannot save '" + book + "': File too large.\n");
  EXPECT_EQ(bytes_of(book), before);
  // Only keep.xlsx may remain: no temporary or partial file is left beside it.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"keep.xlsx"});
}

// --labels names a label holding commas or edge blanks in double quotes.
TEST_F(KnlumenXlsx, QuotedLabelNamesKeepCommasAndBlanks) {
  const std::string file = (dir / "names.rbk").string();
  // The data set's labels are "A,B" holding 1,2,3, " E " holding 4,5,6 and F holding 7,8,9. With
  // --count 1, each CSV shows the header and the first row.
  write_data_set(file, {"A,B", " E ", "F"});
  // --labels arguments, CSV header and first row, error
  const kn::test::table<std::vector<std::string>, std::string, std::string> cases = {
      {__LINE__, {"\"A,B\", F"}, "\"A,B\",F\n1,7\n", ""},
      {__LINE__, {"F,\" E \""}, " E ,F\n4,7\n", ""},
      {__LINE__, {"F", "\"A,B\""}, "\"A,B\",F\n1,7\n", ""},
      {__LINE__, {"E"}, "", "knlumen: No label 'E' in the data set 'Buses'\n"},
      {__LINE__,
       {"\"A,B"},
       "",
       "knlumen: --labels \"A,B: a quoted name runs to the end (no closing '\"')\n"},
  };
  kn::test::for_each_row(cases, [&](const std::vector<std::string>& labels, const std::string& head,
                                    const std::string& error) {
    std::vector<std::string> args = {"file",    "data", file,    "--dataset", "Buses",
                                     "--count", "1",    "--csv", "--labels"};
    args.insert(args.end(), labels.begin(), labels.end());
    run_result r = run(args);
    EXPECT_EQ(r.status, error.empty() ? 0 : 1);
    // On success, only an empty prefix of standard error is compared, so notices there are not
    // checked.
    EXPECT_EQ(r.err.substr(0, error.empty() ? 0 : std::string::npos), error);
    EXPECT_EQ(r.out, head);
  });
}

// Two labels named alike (Bus1:DATA and Bus2:DATA both read "DATA") keep a column each, the
// second named DATA_2, in the workbook, the CSV and the table.
TEST_F(KnlumenXlsx, LabelsNamedAlikeKeepAColumnEach) {
  const std::string file = (dir / "buses.rbk").string();
  // Bus1:DATA and Bus2:DATA both show as DATA, so the second becomes DATA_2. Their values are
  // 1..3, 4..6 and 7..9.
  write_data_set(file, {"Bus1:DATA", "Bus2:DATA", "Bus3:ADDR"});
  const std::vector<std::string> data = {"file", "data", file, "--dataset", "Buses"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = data;
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  };

  const std::string book = (dir / "buses.xlsx").string();
  run_result xlsx = with({"--xlsx", book});
  ASSERT_EQ(xlsx.status, 0) << xlsx.err;
  // A State Number column, 0 to 2, follows the labels in the workbook, the CSV and the table.
  EXPECT_EQ(
      python(book, R"(
ws = openpyxl.load_workbook(path).active
print(ws.max_row, [[c.value for c in r] for r in ws['A1:D4']]))"),
      "4 [['DATA', 'DATA_2', 'ADDR', 'State Number'], [1, 4, 7, 0], [2, 5, 8, 1], [3, 6, 9, 2]]\n");
  run_result csv = with({"--csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out, "DATA,DATA_2,ADDR,State Number\n1,4,7,0\n2,5,8,1\n3,6,9,2\n");
  const std::string dump = (dir / "buses.vcd").string();
  run_result vcd = with({"--vcd", dump});
  ASSERT_EQ(vcd.status, 0) << vcd.err;
  // In the dump, DATA, DATA_2 and ADDR take the identifiers !, " and #.
  EXPECT_THAT(bytes_of(dump), HasSubstr("$var wire 16 \" DATA_2 $end\n$var wire 16 # ADDR $end\n"));
  // At time 1, the second state's values 2, 5 and 8 are written in binary.
  EXPECT_THAT(bytes_of(dump), HasSubstr("#1\nb10 !\nb101 \"\nb1000 #\n"));
  run_result table = with({});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_THAT(table.out,
              HasSubstr("DATA  DATA_2  ADDR  State Number\n   1       4     7             0\n"));
}

}  // namespace

namespace {

// Scripts make, open and save real workbooks through the registered application class.
TEST_F(KnlumenXlsx, ScriptsDriveTheSpreadsheetApplicationByProgId) {
  // Each eval argument prints one line: its result's variant type and any value. Assignments of
  // objects print VT_DISPATCH, and statements with no value print VT_EMPTY.
  const std::string made = (dir / "made.xlsx").string();
  const std::string csv = (dir / "data.csv").string();
  const std::string from_csv = (dir / "from_csv.xlsx").string();
  std::ofstream(csv) << "label,value\nx,1.5\n";
  run_result r =
      run({"eval", R"(app := CreateObject("KNSpreadsheet.Application"))",
           "wb := app.Workbooks.Add()", R"(wb.Worksheets.Item(1).Range("B2").Value = 2.5)",
           R"(wb.SaveAs(")" + made + R"("))", "wb.Close()", "app.Workbooks.Count",
           R"(b := app.Workbooks.Open(")" + made + R"("))", "b.Name",
           R"(b.ActiveSheet.Range("B2").Value)", R"(c := app.Workbooks.Open(")" + csv + R"("))",
           "c.ActiveSheet.Name", R"(c.ActiveSheet.Range("B2").Value)",
           R"(c.SaveAs(")" + from_csv + R"("))", "app.Workbooks.Count", "app.ActiveWorkbook.Name"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "VT_DISPATCH\nVT_DISPATCH\nVT_EMPTY\nVT_EMPTY\nVT_EMPTY\nVT_I4 0\nVT_DISPATCH\n"
            "VT_BSTR \"made.xlsx\"\nVT_R8 2.5\nVT_DISPATCH\nVT_BSTR \"data\"\nVT_R8 1.5\n"
            "VT_EMPTY\nVT_I4 2\nVT_BSTR \"from_csv.xlsx\"\n");
  // The workbook saved from the CSV keeps its sheet name and its text and number cells.
  EXPECT_EQ(python(from_csv, R"(
wb = openpyxl.load_workbook(path)
print(wb.sheetnames, [[c.value for c in r] for r in wb.active['A1:B2']]))"),
            "['data'] [['label', 'value'], ['x', 1.5]]\n");
}

// An opened workbook that holds what a save would lose is never saved over its own file.
TEST_F(KnlumenXlsx, AnOpenedWorkbookWithAChartIsNotSavedOverItsFile) {
  const std::string book = (dir / "chart.xlsx").string();
  const std::string copy = (dir / "copy.xlsx").string();
  ASSERT_EQ(python(book, R"(
from openpyxl.chart import LineChart, Reference
wb = openpyxl.Workbook()
ws = wb.active
ws['A1'] = 1
ws['A2'] = 2
chart = LineChart()
chart.add_data(Reference(ws, min_col=1, min_row=1, max_row=2))
ws.add_chart(chart, 'C1')
wb.save(path)
)"),
            "");
  const std::string before = bytes_of(book);
  // Saving over the opened file is refused, and the workbook with its chart stays byte for byte. A
  // save under another name still writes the copy.
  run_result r =
      run({"eval",
           R"(b := CreateObject("KNSpreadsheet.Application").Workbooks.Open(")" + book + R"("))",
           R"(b.SaveAs(")" + book + R"("))", R"(b.SaveAs(")" + copy + R"("))"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("cannot keep (charts); save the workbook under another name."));
  EXPECT_EQ(bytes_of(book), before);
  EXPECT_EQ(python(copy, "print(openpyxl.load_workbook(path).active['A2'].value)"), "2\n");
}

}  // namespace
