// The instrument source: which module the Get Data dialog shows, as a rule of its own, and the
// modules, labels and transfers it offers over the stand-in instrument.
#include "Controls/KNLumenDataCtl/InstrumentSource/instrument_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/com/error.h"
#include "platform/com/server.h"
#include "tests/support/case_table.h"
#include "tests/support/fake_instrument.h"
#include "tests/support/instrument_process.h"

namespace {
using testing::ElementsAre;

// ---- the choice of module -----------------------------------------------------------------------

// "A+": module A with data, "A-": without.
std::vector<kn::measurement_module> modules_of(const std::vector<std::string>& entries) {
  // Each entry needs at least one character: the last one is the data flag and the rest is the
  // name, so "B+" gives module "B" with data.
  std::vector<kn::measurement_module> out;
  for (const auto& entry : entries) {
    kn::measurement_module m;
    m.name = entry.substr(0, entry.size() - 1);
    m.has_data = entry.back() == '+';
    out.push_back(std::move(m));
  }
  return out;
}

// The choice and what the dialog tells the person about it.
TEST(ModuleChoice, RememberedThenPreviousThenFirstWithData) {
  using how = kn::module_choice::how;
  const std::string returning =
      "Unable to display the selected module since no data is available, returning to the "
      "previously selected module";
  const std::string defaulting =
      "Unable to display the selected module since no data is available, defaulting to the first "
      "valid module";
  // Columns: modules, remembered name, name shown now, expected reason, index and notice. For
  // example {"A+","B-","C+"} with "B" remembered and "C" shown: B has no data and C does, so the
  // choice goes back to C at index 2 with the returning notice.
  const kn::test::table<std::vector<std::string>, std::string, std::string, how, std::size_t,
                        std::string>
      rows = {
          // Nothing remembered: the one shown before, when it has data, else the first with data.
          {__LINE__, {"A-", "B+", "C+"}, "", "C", how::remembered, 2, ""},
          {__LINE__, {"A-", "B+", "C-"}, "", "C", how::remembered, 1, ""},
          {__LINE__, {"A-", "B+", "C+"}, "", "Gone", how::remembered, 1, ""},
          {__LINE__, {"A-", "B+", "C+"}, "", "", how::remembered, 1, ""},
          {__LINE__, {"A+", "B+"}, "B", "A", how::remembered, 1, ""},
          // Of several of one name the last counts.
          {__LINE__, {"A+", "A+"}, "A", "", how::remembered, 1, ""},
          {__LINE__, {"A+", "B-", "C+"}, "B", "C", how::previous, 2, returning},
          {__LINE__, {"A+", "B-", "C+"}, "B", "", how::first_valid, 0, defaulting},
          // The previous one counts only with data.
          {__LINE__, {"A-", "B-", "C+"}, "B", "A", how::first_valid, 2, defaulting},
          {__LINE__, {"A+"}, "Gone", "Gone too", how::first_valid, 0, defaulting},
          {__LINE__, {"A-", "B-"}, "", "", how::none, 0, ""},
          {__LINE__, {"A-", "B-"}, "A", "B", how::none, 0, ""},
      };
  kn::test::for_each_row(rows, [](const std::vector<std::string>& entries,
                                  const std::string& remembered, const std::string& current,
                                  how reason, std::size_t index, const std::string& notice) {
    const kn::module_choice choice =
        kn::instrument_source::choose_module(modules_of(entries), remembered, current);
    EXPECT_EQ(choice.reason, reason);
    // With how::none no module is chosen, so only the reason and the empty notice are checked.
    if (reason != how::none) {
      EXPECT_EQ(choice.index, index);
    }
    EXPECT_EQ(choice.notice(), notice);
  });
}

// ---- over the stand-in instrument ---------------------------------------------------------------

struct recording_progress : kn::transfer_progress {
  // Label texts and notices go into one list in call order, notices prefixed "notice: " so the two
  // stay apart.
  std::vector<std::string> texts;
  std::vector<double> positions;
  // Never cancels unless a test replaces it.
  std::function<bool()> cancel = [] { return false; };
  void set_text(const std::string& text) override { texts.push_back(text); }
  void set_total(double) override {}
  void set_position(double samples) override { positions.push_back(samples); }
  bool cancel_requested() override { return cancel(); }
  void notice(const std::string& text) override { texts.push_back("notice: " + text); }
};

// Keeps what it is sent: the element type of the array as it came, and the values as a column.
struct recording_destination : kn::raw_data_destination {
  // selected is what the destination reports as chosen; the other three lists record each put_data
  // call in order.
  std::vector<std::string> selected;
  std::vector<std::string> handles;
  std::vector<VARTYPE> types;
  std::vector<std::size_t> sizes;
  std::vector<std::string> selected_data_handles() override { return selected; }
  void put_data(const std::string& handle, const kn::label_data& data) override {
    handles.push_back(handle);
    // Keeps the VARTYPE of the automation form as sent, so a test can check for the VT_ARRAY bit.
    types.push_back(data.automation().vt);
    sizes.push_back(data.column().size());
  }
};

class Source : public testing::Test {
 protected:
  // The simulator must be running before Connect; ASSERT_* here returns from connect alone, so
  // after a failed start source_ stays empty.
  void connect(const std::vector<std::string>& arguments = {}) {
    sim_ = std::make_unique<kn::test::instrument_process>(KNINSTSIM_EXE, arguments);
    ASSERT_TRUE(sim_->started()) << sim_->output();
    instrument_ = kn::create_instance<IInstrument>(kn::clsid_from_progid("KNLumen.Instrument"));
    ASSERT_EQ(instrument_->Connect(kn::bstr("127.0.0.1").get()), S_OK);
    source_.emplace(instrument_);
  }
  void TearDown() override {
    // Closes only when connect got as far as creating the instrument; tests that never connect
    // leave instrument_ null.
    if (instrument_) instrument_->Close();
  }
  std::unique_ptr<kn::test::instrument_process> sim_;
  kn::com_ptr<IInstrument> instrument_;
  std::optional<kn::instrument_source> source_;
};

// The default frame also holds "PattGen<C>", which module() finds but measurement_modules() does
// not list, so only the analyzer and the scope are offered.
TEST_F(Source, OffersTheActiveAnalyzersAndScopesWithTheirLabels) {
  connect();
  EXPECT_TRUE(source_->has_measurement_module());
  const auto modules = source_->measurement_modules();
  ASSERT_EQ(modules.size(), 2u);
  EXPECT_EQ(modules[0].name, "Analyzer<A>");
  EXPECT_EQ(modules[0].description, "102 channel analyzer");
  EXPECT_EQ(modules[1].name, "Scope<B>");
  EXPECT_TRUE(modules[0].has_data && modules[1].has_data);

  const auto acquisition = kn::instrument_source::acquisition_of(modules[0].module.get(), "A");
  const auto range = acquisition.state_range();
  // The range is inclusive: 3071 - (-1024) + 1 = 4096 rows.
  EXPECT_EQ(range, std::make_pair(LONG{-1024}, LONG{3071}));
  EXPECT_EQ(kn::module_acquisition::row_count(range), 4096);
  EXPECT_THAT(acquisition.label_names(), ElementsAre("ADDR", "DATA", "STAT", "Time", "Sym", "REF"));
  const kn::label_info stat = acquisition.label("STAT");
  EXPECT_EQ(stat.bit_size, 8);
  EXPECT_NE(stat.value_type, KNValueTypeUnsignedInteger);
}

TEST_F(Source, AFrameWithoutActiveMeasurementModulesOffersNone) {
  connect({"--frame", std::string(KN_FRAME_DIR) + "/no_measurement.frame"});
  EXPECT_FALSE(source_->has_measurement_module());
  EXPECT_TRUE(source_->measurement_modules().empty());
}

// No connect is needed: row_count works on the range alone. An end before the start ({10, 2}) is
// refused, and so is the full int32 range, whose row count INT32_MAX - INT32_MIN + 1 = 4294967296
// does not fit in 32 bits.
TEST_F(Source, RangeStateAndRowHelpersRefuseARangeOfNoRows) {
  const auto failure = kn::test::outcome_of([] { kn::module_acquisition::row_count({10, 2}); });
  EXPECT_EQ(failure.code, E_FAIL);
  EXPECT_EQ(failure.description, "The acquisition's state range is invalid");
  EXPECT_EQ(kn::test::outcome_of([] {
              kn::module_acquisition::row_count({INT32_MIN, INT32_MAX});
            }).code,
            E_FAIL);
}

TEST_F(Source, AModuleOfAnotherKindAcquiresNothing) {
  connect();
  kn::com_ptr<IModule> pattgen = source_->module("PattGen<C>");
  ASSERT_TRUE(pattgen);
  // acquisition_of throws E_INVALIDARG for a module that is neither analyzer nor scope, while
  // try_acquisition_of reports the same case as an empty result instead.
  const auto failure = kn::test::outcome_of(
      [&] { kn::instrument_source::acquisition_of(pattgen.get(), "PattGen<C>"); });
  EXPECT_EQ(failure.code, E_INVALIDARG);
  EXPECT_EQ(failure.description,
            "Module 'PattGen<C>' acquires no data (only analyzers and scopes)");
  EXPECT_FALSE(kn::instrument_source::try_acquisition_of(pattgen.get()));
}

// The labels go in the destination's order, "<Data Info>" left out, each as the typed array the
// object model built; the progress moves by the sample count per label.
TEST_F(Source, TransferSendsTheSelectedLabelsAsTheirArrays) {
  connect();
  recording_destination destination;
  destination.selected = {"STAT", "<Data Info>", "ADDR"};
  recording_progress progress;
  // Starts at state -10 and asks for 101 samples per label.
  source_->transfer(destination, source_->module("Analyzer<A>").get(), "Analyzer<A>", -10, 101,
                    &progress);
  // "<Data Info>" is skipped, and the remaining labels keep the destination's order, not the
  // acquisition's.
  EXPECT_THAT(destination.handles, ElementsAre("STAT", "ADDR"));
  EXPECT_THAT(destination.sizes, ElementsAre(101u, 101u));
  EXPECT_EQ(destination.types[0] & VT_ARRAY, VT_ARRAY);
  EXPECT_THAT(progress.texts,
              ElementsAre("Transferring label 'STAT'", "Transferring label 'ADDR'"));
  // Two positions per label that accumulate across labels: 50 and 101 for STAT, then 151 and 202
  // for ADDR.
  EXPECT_THAT(progress.positions, ElementsAre(50, 101, 151, 202));
}

TEST_F(Source, ACancelStopsAfterTheLabelBeingSent) {
  connect();
  recording_destination destination;
  destination.selected = {"ADDR", "DATA", "STAT"};
  recording_progress progress;
  // Asks to cancel as soon as any label has been delivered, so the first label completes and the
  // remaining two are never sent.
  progress.cancel = [&] { return !destination.handles.empty(); };
  source_->transfer(destination, source_->module("Analyzer<A>").get(), "Analyzer<A>", 0, 10,
                    &progress);
  EXPECT_THAT(destination.handles, ElementsAre("ADDR"));
}

TEST_F(Source, ARangePastTheLastStateNumberIsRefusedBeforeAnythingIsSent) {
  connect();
  recording_destination destination;
  destination.selected = {"ADDR"};
  // Start INT32_MAX - 5 plus 10 samples would end past INT32_MAX, so the range is refused with
  // E_INVALIDARG; no progress object is passed.
  const auto failure = kn::test::outcome_of([&] {
    source_->transfer(destination, source_->module("Analyzer<A>").get(), "Analyzer<A>",
                      INT32_MAX - 5, 10, nullptr);
  });
  EXPECT_EQ(failure.code, E_INVALIDARG);
  EXPECT_EQ(failure.description,
            "Requested samples to transfer is out of the acquired sample range");
  // The refusal comes before any put_data call.
  EXPECT_TRUE(destination.handles.empty());
}
}  // namespace
