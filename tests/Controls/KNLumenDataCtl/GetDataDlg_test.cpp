// The Get Data dialog's remembered settings: which record a save lands in, the broker's view
// state kept with it, and the settings that another file empties.
#include "Controls/KNLumenDataCtl/GetDataDlg.h"

#include <gtest/gtest.h>

#include "tests/Controls/KNLumenDataCtl/settings_fixture.h"
#include "tests/support/case_table.h"

namespace {
using kn::lumen::CDlgInfo;
using kn::lumen::CGetDataDlg;
using kn::test::fake_broker;
using kn::test::text_of;

// Builds the exact description a failed save is expected to report; only the trailing number
// changes, and it differs by failing step: a broker without persistence gives 243, a failing
// broker save gives 245.
std::string where(int line) {
  return "CGetDataDlg::Save failed in CComVariant::WriteToStreamin File: "
         "Controls\\KNLumenDataCtl\\GetDataDlg, Line: " +
         std::to_string(line);
}

// Each test starts with a dialog handed the already-opened demo rapid-block file and a fresh fake
// broker whose state, save_result and loaded fields the tests set and read.
class GetDataDlgSettings : public testing::Test {
 protected:
  void SetUp() override {
    file_.open(KN_SAMPLES_DIR "/rapid_block_demo.rbk");
    dlg_.SetFile(&file_);
  }
  kn::rapid_block_file file_;
  CGetDataDlg dlg_;
  kn::com_ptr<fake_broker> broker_ = kn::make_self<fake_broker>();
};

// With current_data_set set, that name keys the record and the selected name passed to save is
// ignored.
TEST_F(GetDataDlgSettings, SavingTwiceUnderOneNameUpdatesTheOneRecord) {
  dlg_.settings().current_data_set = kn::bstr("Timing");
  broker_->state = "a longer view state";
  dlg_.save_source_settings(kn::bstr("ignored"), -10, 300, broker_.get());
  broker_->state = "short";
  // The same key again replaces the record's start, count and view state instead of adding a
  // second record, so the -10/300 of the first save is gone.
  dlg_.save_source_settings(kn::bstr("ignored"), 4, 20, broker_.get());
  const auto& records = dlg_.settings().file_settings.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name.utf8(), "Timing");
  EXPECT_EQ(records[0].start, 4);
  EXPECT_EQ(records[0].count, 20);
  EXPECT_EQ(records[0].centred, 0);
  // Nothing of the longer state stays behind the shorter one.
  EXPECT_EQ(text_of(records[0].view_state.get()), "short");
  // A save here lands only in the file settings; the instrument settings stay untouched.
  EXPECT_TRUE(dlg_.settings().instrument_settings.records().empty());

  // Feeds the stored view state back into the broker, so loaded shows the round trip of what was
  // saved.
  CGetDataDlg::restore_view_state(records[0], broker_.get());
  EXPECT_EQ(broker_->loaded, "short");
}

// Nothing is set in current_data_set, so the selected name becomes the record's key.
TEST_F(GetDataDlgSettings, WithoutACurrentSourceTheSelectedNameIsTheKey) {
  dlg_.save_source_settings(kn::bstr("State Listing"), 0, 10, broker_.get());
  ASSERT_EQ(dlg_.settings().file_settings.records().size(), 1u);
  EXPECT_EQ(dlg_.settings().file_settings.records()[0].name.utf8(), "State Listing");
}

TEST_F(GetDataDlgSettings, BrokerFailuresAreReportedAtTheirStep) {
  // Returns the description of the hresult_error a save throws, or a marker text when the save
  // succeeds.
  auto failure = [&](IUnknown* broker) -> std::string {
    try {
      dlg_.save_source_settings(kn::bstr("D"), 0, 10, broker);
    } catch (const kn::hresult_error& e) {
      return e.description();
    }
    return "(no failure)";
  };
  // A plain memory stream stands in for a broker that cannot persist its state, so the save stops
  // at the earlier step; E_OUTOFMEMORY from the fake broker's own save stops it at the later one.
  kn::com_ptr<IStream> no_persistence = kn::make_memory_stream();
  EXPECT_EQ(failure(no_persistence.get()), where(243));
  broker_->save_result = E_OUTOFMEMORY;
  EXPECT_EQ(failure(broker_.get()), where(245));
}

TEST_F(GetDataDlgSettings, AnotherFileEmptiesTheFileSettings) {
  dlg_.settings().current_data_set = kn::bstr("Timing");
  dlg_.save_source_settings(kn::bstr("Timing"), 0, 10, broker_.get());
  dlg_.SetFile(&file_);  // the same file again keeps them
  EXPECT_EQ(dlg_.settings().file_settings.records().size(), 1u);
  EXPECT_EQ(dlg_.settings().current_data_set.utf8(), "Timing");

  // This path is spelt differently from the fixture's, and the test expects it to count as another
  // file: records and current data set are emptied, and file_key takes the new file's file_name().
  kn::rapid_block_file other;
  other.open(KN_SAMPLES_DIR "/../samples/rapid_block_demo.rbk");
  dlg_.SetFile(&other);
  EXPECT_TRUE(dlg_.settings().file_settings.records().empty());
  EXPECT_TRUE(dlg_.settings().current_data_set.null());
  EXPECT_EQ(dlg_.settings().file_key.utf8(), other.file_name());
}
}  // namespace

namespace {
// Chooses by name, taking the last of several entries with that name ("Timing" gives 2, not 0); an
// unknown or empty name falls back to index 0.
TEST(GetDataDlgChoice, ADataSetIsChosenByNameElseTheFirst) {
  std::vector<kn::data_set_entry> catalogue(4);
  const char* names[] = {"Timing", "State", "Timing", "Bus"};
  for (std::size_t i = 0; i < catalogue.size(); ++i) catalogue[i].name = names[i];
  // name, chosen index
  const kn::test::table<std::string, std::size_t> rows = {
      {__LINE__, "State", 1},
      {__LINE__, "Timing", 2},  // the last of those sharing the name
      {__LINE__, "Gone", 0},
      {__LINE__, "", 0},
  };
  kn::test::for_each_row(rows, [&](const std::string& name, std::size_t index) {
    EXPECT_EQ(CGetDataDlg::choose_data_set(catalogue, kn::bstr(name)), index);
  });
}
}  // namespace
