// The transfer of the Get Data dialog's OK, from the sample Rapid Block file and from the stand-in
// instrument run as a process, into a recording destination.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Controls/KNLumenDataCtl/GetDataDlg.h"
#include "platform/com/server.h"
#include "tests/Controls/KNLumenDataCtl/recording_view.h"
#include "tests/Controls/KNLumenDataCtl/settings_fixture.h"
#include "tests/Controls/KNLumenDataCtl/RapidBlockFile/rb_test_support.h"
#include "tests/support/case_table.h"
#include "tests/support/instrument_process.h"

namespace {
using kn::lumen::CDlgInfo;
using kn::lumen::CGetDataDlg;
using kn::lumen::data_info_strings;
using kn::lumen::transfer_context;
using kn::test::recording_progress;
using kn::test::recording_view;
using testing::ElementsAre;

// The progress dialog's recording, kept after the transfer destroys the dialog.
struct progress_log {
  // events collects the progress texts, notices, and a final "destroyed". total and last_position
  // keep the latest values set. cancel is checked on each cancel_requested and never cancels by
  // default.
  std::vector<std::string> events;
  double total = 0;
  double last_position = 0;
  std::function<bool()> cancel = [] { return false; };
};

// Passes every progress call into a log that the test owns, so the record is still there after the
// transfer destroys this object. The destructor adds "destroyed", so tests can check that teardown
// happened, even after a failure.
struct logged_progress : kn::transfer_progress {
  explicit logged_progress(progress_log& log) : log(log) {}
  ~logged_progress() override { log.events.push_back("destroyed"); }
  void set_text(const std::string& text) override { log.events.push_back(text); }
  void set_total(double samples) override { log.total = samples; }
  void set_position(double samples) override { log.last_position = samples; }
  bool cancel_requested() override { return log.cancel(); }
  void notice(const std::string& text) override { log.events.push_back(text); }
  // A reference, so the progress_log must live longer than every logged_progress made from it. The
  // fixture's log_ does.
  progress_log& log;
};

// A fixed broken-down time, so the date and time strings in the data info are known in advance.
// Fields that are not set stay zero, tm_year counts from 1900, and tm_mon starts at 0.
std::tm fixed_time() {
  std::tm t{};
  t.tm_year = 2007 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 9;
  return t;
}

class Transfer : public testing::Test {
 protected:
  // The context sends the transfer to the recording view and the fake broker. It makes a new
  // logged_progress for each transfer and reads the fixed clock. The lambda captures this, so the
  // context is only valid while the fixture is alive.
  transfer_context context() {
    transfer_context c;
    c.destination = view_.get();
    c.broker = broker_.get();
    c.make_progress = [this] { return std::make_unique<logged_progress>(log_); };
    c.now = fixed_time;
    return c;
  }
  kn::com_ptr<recording_view> view_ = kn::make_self<recording_view>();
  kn::com_ptr<kn::test::fake_broker> broker_ = kn::make_self<kn::test::fake_broker>();
  progress_log log_;
  CGetDataDlg dlg_;
};

// Each row gives year, month, day, hour, minute and second, then the expected date as
// month/day/two-digit year and the time as hours:minutes:seconds. Every field is padded to two
// digits, which is why midnight reads "00:00:00".
TEST(DataInfo, DateAndTimeAreTwoDigitsEach) {
  const kn::test::table<int, int, int, int, int, int, std::string, std::string> rows = {
      {__LINE__, 2007, 1, 5, 3, 4, 9, "01/05/07", "03:04:09"},
      {__LINE__, 2000, 12, 31, 23, 59, 59, "12/31/00", "23:59:59"},
      {__LINE__, 1999, 10, 1, 0, 0, 0, "10/01/99", "00:00:00"},
  };
  kn::test::for_each_row(rows, [](int y, int mo, int d, int h, int mi, int s,
                                  const std::string& date, const std::string& time) {
    std::tm t{};
    t.tm_year = y - 1900;
    // tm_mon starts at zero, so the month number in the row is reduced by one before formatting.
    // The date string shows it with 1 added back.
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    // data_info_strings returns four strings: the two it is given, then the formatted date and
    // time.
    EXPECT_THAT(data_info_strings("c", "s", t), ElementsAre("c", "s", date, time));
  });
}

// Each file test opens the sample Rapid Block file, gives it to the dialog, and names "State
// Listing" as the current data set before RunTransfer.
class FileTransfer : public Transfer {
 protected:
  void SetUp() override {
    file_.open(kSample);
    dlg_.SetFile(&file_);
    dlg_.settings().current_data_set = kn::bstr("State Listing");
  }
  const std::string kSample = KN_SAMPLES_DIR "/rapid_block_demo.rbk";
  kn::rapid_block_file file_;
};

TEST_F(FileTransfer, DataInfoFirstThenLabelsInFileOrderWithProgress) {
  // The selection lists "State Number" before "ADDR". The expected order sent below is "<Data
  // Info>" first and then the labels in file order, not in selection order.
  view_->selected = {"State Number", "<Data Info>", "ADDR"};
  ASSERT_TRUE(dlg_.RunTransfer("State Listing", -20, 100, context()));
  EXPECT_THAT(view_->validations, ElementsAre("100 vt11 0"));
  EXPECT_THAT(view_->handles_sent(), ElementsAre("<Data Info>", "ADDR", "State Number"));
  const auto* info = view_->call("<Data Info>");
  EXPECT_EQ(info->vt, VT_ARRAY | VT_BSTR);
  EXPECT_THAT(info->values, ElementsAre(kSample, "State Listing", "01/05/07", "03:04:09"));
  for (const auto& c : view_->calls) EXPECT_EQ(c.more, "vt11 -1") << c.handle;
  const auto* states = view_->call("State Number");
  ASSERT_EQ(states->values.size(), 100u);
  EXPECT_EQ(states->values.front(), "-20");
  EXPECT_EQ(states->values.back(), "79");
  // "<Data Info>" counts in the total but moves nothing: two labels of three are 66%.
  EXPECT_EQ(log_.total, 300);
  // total is 300: three selected entries times the count of 100. "<Data Info>" adds to the total
  // but moves no position, so after the two labels the position stands at 200 of 300, which gives
  // 66.
  EXPECT_EQ(kn::progress_percent(log_.last_position, log_.total), 66);
  // The progress object is destroyed before RunTransfer returns, so "destroyed" is the last event
  // logged.
  EXPECT_EQ(log_.events.back(), "destroyed");
  // The settings of the data set are saved after the transfer, with the broker's view state.
  ASSERT_EQ(dlg_.settings().file_settings.records().size(), 1u);
  // The saved record keeps the requested start and count, and takes its view state from the
  // broker. The fake broker's state reads "view".
  const CDlgInfo& r = dlg_.settings().file_settings.records()[0];
  EXPECT_EQ(r.name.utf8(), "State Listing");
  EXPECT_EQ(r.start, -20);
  EXPECT_EQ(r.count, 100);
  EXPECT_EQ(kn::test::text_of(r.view_state.get()), "view");
}

// When "<Data Info>" is the only selection, it sends its four strings (source, data set, date,
// time) and no label call is made.
TEST_F(FileTransfer, DataInfoAloneSendsTheFourStringsAndNoLabel) {
  view_->selected = {"<Data Info>"};
  ASSERT_TRUE(dlg_.RunTransfer("State Listing", 0, 10, context()));
  EXPECT_THAT(view_->handles_sent(), ElementsAre("<Data Info>"));
  EXPECT_EQ(view_->call("<Data Info>")->values.size(), 4u);
}

// When the destination's validation returns VARIANT_FALSE, RunTransfer returns false before any
// data is sent, before a progress dialog is made, and before the settings are saved.
TEST_F(FileTransfer, ValidateFalseSendsNothingAndSavesNothing) {
  view_->selected = {"<Data Info>", "ADDR"};
  view_->valid = VARIANT_FALSE;
  EXPECT_FALSE(dlg_.RunTransfer("State Listing", 0, 10, context()));
  EXPECT_TRUE(view_->calls.empty());
  EXPECT_TRUE(log_.events.empty());  // no progress dialog either
  EXPECT_TRUE(dlg_.settings().file_settings.records().empty());
}

// max_points 50 caps both the values sent and the progress total. The saved record still holds the
// requested count of 100, so the next dialog shows what the user asked for.
TEST_F(FileTransfer, MaxDataPointsLowersTheCountButNotTheSavedOne) {
  view_->selected = {"ADDR"};
  view_->max_points = 50;
  ASSERT_TRUE(dlg_.RunTransfer("State Listing", 0, 100, context()));
  EXPECT_EQ(view_->call("ADDR")->values.size(), 50u);
  EXPECT_EQ(log_.total, 50);
  EXPECT_EQ(dlg_.settings().file_settings.records()[0].count, 100);
}

// An unknown data set makes RunTransfer throw an hresult_error with a description naming the set.
// The progress dialog is still destroyed on the way out.
TEST_F(FileTransfer, FailuresPassOnAndDestroyTheProgressDialog) {
  view_->selected = {"<Data Info>", "ADDR"};
  try {
    dlg_.RunTransfer("No Such Set", 0, 10, context());
    ADD_FAILURE() << "no failure";
  } catch (const kn::hresult_error& e) {
    EXPECT_EQ(e.description(), "Unable to find the data set 'No Such Set'");
  }
  EXPECT_EQ(log_.events.back(), "destroyed");
  // What was sent before the failure stays sent.
  EXPECT_THAT(view_->handles_sent(), ElementsAre("<Data Info>"));
}

class InstrumentTransfer : public Transfer {
 protected:
  // If the process does not start, every SetUp fails on the started() ASSERT and prints the
  // process output.
  static void SetUpTestSuite() { sim_ = new kn::test::instrument_process(KNINSTSIM_EXE); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(sim_->started()) << sim_->output();
    instrument_ = kn::create_instance<IInstrument>(kn::clsid_from_progid("KNLumen.Instrument"));
    ASSERT_EQ(instrument_->Connect(kn::bstr("127.0.0.1").get()), S_OK);
    dlg_.SetInstrument(instrument_.get());
    dlg_.settings().current_module = kn::bstr("Analyzer<A>");
  }
  void TearDown() override {
    // Close is only called when the instrument was created, so a SetUp that failed before creation
    // does not use a null pointer.
    if (instrument_) instrument_->Close();
  }
  static kn::test::instrument_process* sim_;
  kn::com_ptr<IInstrument> instrument_;
};
kn::test::instrument_process* InstrumentTransfer::sim_ = nullptr;

// Unlike the file source, the instrument sends labels in selection order, with "<Data Info>" still
// first. max_points 500 lowers the requested 1000.
TEST_F(InstrumentTransfer, LabelsInSelectionOrderLoweredToMaxDataPoints) {
  view_->selected = {"DATA", "<Data Info>", "ADDR"};
  view_->max_points = 500;
  ASSERT_TRUE(dlg_.RunTransfer("Analyzer<A>", -10, 1000, context()));
  EXPECT_THAT(view_->handles_sent(), ElementsAre("<Data Info>", "DATA", "ADDR"));
  EXPECT_THAT(view_->call("<Data Info>")->values,
              ElementsAre("127.0.0.1", "Analyzer<A>", "01/05/07", "03:04:09"));
  const auto* addr = view_->call("ADDR");
  ASSERT_EQ(addr->values.size(), 500u);
  // A counter: 500 states from the requested start.
  EXPECT_EQ(std::stoll(addr->values.back()) - std::stoll(addr->values.front()), 499);
  // total is 1500, three entries times 500, and after the two labels 1000 of 1500 again gives 66.
  EXPECT_EQ(view_->call("DATA")->values.size(), 500u);
  EXPECT_EQ(log_.total, 1500);
  EXPECT_EQ(kn::progress_percent(log_.last_position, log_.total), 66);
  EXPECT_EQ(dlg_.settings().instrument_settings.records()[0].name.utf8(), "Analyzer<A>");
}

// The first data sent sets clicked, and the next cancel check sees it. So only "ADDR" is sent,
// even though three labels are selected.
TEST_F(InstrumentTransfer, CancelDuringTheFirstLabelStopsAfterIt) {
  view_->selected = {"ADDR", "DATA", "STAT"};
  bool clicked = false;
  view_->on_data = [&](const std::string&) { clicked = true; };
  log_.cancel = [&] { return clicked; };
  ASSERT_TRUE(dlg_.RunTransfer("Analyzer<A>", 0, 100, context()));
  EXPECT_THAT(view_->handles_sent(), ElementsAre("ADDR"));
  // A cancelled transfer still ends normally: its settings are saved.
  EXPECT_EQ(dlg_.settings().instrument_settings.records().size(), 1u);
}

// A module name that the instrument does not have makes RunTransfer throw before any call reaches
// the view.
TEST_F(InstrumentTransfer, AModuleThatIsGoneFailsWithTheObjectModelsError) {
  view_->selected = {"ADDR"};
  EXPECT_THROW(dlg_.RunTransfer("Gone<Z>", 0, 10, context()), kn::hresult_error);
  EXPECT_TRUE(view_->calls.empty());
}
}  // namespace
