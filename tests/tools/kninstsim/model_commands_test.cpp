// The object model's vocabulary of the stand-in instrument, on the wire: kninstsim runs in this
// process on free loopback ports, the gateway's session talks to it, and the replies go through
// the object model's own command builders and parsers, so that the two cannot drift apart.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <variant>
#include <string>
#include <vector>

#include "gateway/gateway_connection.h"
#include "gateway/gateway_upload.h"
#include "instrument/core/acquisition_info.h"
#include "instrument/core/commands.h"
#include "instrument/core/decode.h"
#include "instrument/core/replies.h"
#include "tests/support/fake_instrument.h"
#include "tools/kninstsim/frame.h"
#include "tools/kninstsim/instrument_sim.h"
#include "tests/support/case_table.h"
#include "tests/support/scoped.h"

namespace kn::sim {
namespace {

using kn::gateway::clear_messages;
using kn::gateway::collect_messages;
using kn::gateway::gateway_connection;
using Lines = std::vector<std::string>;

// Appends each ordinary reply line to the Lines passed as the context.
void collect(std::string_view line, void* context) {
  static_cast<Lines*>(context)->emplace_back(line);
}

// Upload target: allocate sizes bytes and gives the writer its storage, and shrink trims it to the
// written size.
class Bytes : public kn::gateway::upload_destination {
 public:
  bool allocate(std::size_t size, unsigned char** data) override {
    bytes.resize(size);
    *data = bytes.data();
    return true;
  }
  void shrink(std::size_t size) override { bytes.resize(size); }
  std::vector<std::uint8_t> bytes;
};

// One uploaded block, holding the rows and width that get_module_data reports and the bytes
// received.
struct Block {
  std::uint32_t rows = 0, width = 0;
  std::vector<std::uint8_t> bytes;
};

// On a parse error it records a test failure and returns an empty frame, so the caller still gets
// a frame to start the instrument with.
std::shared_ptr<const instrument_frame> frame_of(std::string_view text) {
  std::string error;
  auto frame = parse_frame(text, &error);
  EXPECT_TRUE(frame.has_value()) << error;
  return std::make_shared<const instrument_frame>(frame ? std::move(*frame) : instrument_frame{});
}

// A small frame with what the built-in one lacks: spacing, an inactive module, a generic one.
constexpr std::string_view kSpacedFrame = R"(version A.01.21.00
module LA A 1 "Analyzer<A>" "16911A" "68 channel analyzer"
states 0..15
period 1e-9
spacing 1
label "ST" 8 signed ramp -3
label "U" 4 unsigned counter 0xE
label "TX" 2 ascii text "ok" "no"
label "NEG" 64 signed constant -2
module PG C 0 "PattGen<C>" "16522A" "pattern generator"
label "OUT" 8 unsigned
module PWR E 1 "Supply<E>" "P4000" "power supply"
tool "Chart<1>" Chart inactive
tool "Graph" Chart A
)";

// One in-process instrument per test, shared by every session the test opens; connections are kept
// in opening order so session() is the first.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_messages(); }
  // Every session the test opened is closed before messages are cleared, so close messages do not
  // reach the next test.
  void TearDown() override {
    for (auto& c : connections_) close_session(*c, true);
    clear_messages();
  }

  // Starts the instrument (once per test) and opens an analyzer session to it.
  gateway_connection& open(std::shared_ptr<const instrument_frame> frame = nullptr,
                           const std::string& malformed = "") {
    // Only the first call builds and starts the instrument, so a frame or malformed kind passed to
    // later calls is ignored. Ports of 0 let listen choose, and services_ maps the two service
    // names to the ports actually bound.
    if (!instrument_) {
      instrument_options options;
      options.analyzer_port = 0;
      options.run_control_port = 0;
      options.frame = std::move(frame);
      // A malformed kind set here belongs to the instrument's options, so every session starts
      // with it.
      options.misbehaviour.malformed = malformed;
      instrument_ = std::make_unique<instrument_sim>(options);
      std::string error;
      EXPECT_TRUE(instrument_->listen(&error)) << error;
      instrument_->start();
      services_.emplace(std::initializer_list<std::pair<std::string, std::uint16_t>>{
          {"knorca", instrument_->analyzer_port()}, {"knvega", instrument_->run_control_port()}});
    }
    // Each connection is held by unique_ptr, so references returned by open stay valid when the
    // vector grows.
    connections_.push_back(std::make_unique<gateway_connection>());
    gateway_connection& c = *connections_.back();
    EXPECT_EQ(open_session(c, "127.0.0.1", 1, true, 1).failed, false) << collect_messages();
    return c;
  }
  // open must have run first, since this is the front of connections_.
  gateway_connection& session() { return *connections_.front(); }

  // The ordinary lines of a reply that must not hold a message.
  Lines lines(const std::string& line) { return lines_on(session(), line); }
  // Messages are cleared first, so the check that nothing was raised concerns this line alone; on
  // failure the line and its messages are printed.
  Lines lines_on(gateway_connection& c, const std::string& line) {
    Lines out;
    clear_messages();
    const kn::gateway::exchange status = send_line(c, line, collect, &out, true);
    EXPECT_EQ(status, kn::gateway::exchange{}) << line << ": " << collect_messages();
    return out;
  }
  // Returns a placeholder when no line came, so a missing answer fails the comparison readably
  // instead of reading an empty vector.
  std::string first(const std::string& line) {
    Lines out = lines(line);
    return out.empty() ? "(no line)" : out.front();
  }
  // The message text of a refused line.
  std::string refusal(const std::string& line) {
    // A refused line must fail the exchange and give no ordinary lines; its messages are returned
    // for whole comparison.
    Lines out;
    clear_messages();
    EXPECT_TRUE(send_line(session(), line, collect, &out, true).failed) << line;
    EXPECT_EQ(out, Lines{}) << line;
    return collect_messages();
  }
  // Records a failure unless the upload returns S_OK, but still returns whatever bytes arrived.
  Block block(const std::string& line) {
    Bytes destination;
    Block b;
    const kn::test::error_outcome r = kn::test::outcome_of(
        [&] { get_module_data(session(), line, destination, &b.rows, &b.width); });
    EXPECT_EQ(r.code, S_OK) << line << ": " << r.description;
    b.bytes = std::move(destination.bytes);
    return b;
  }
  // Sends the object model's own info command for the source and parses the answer with its own
  // parser; a parse error is recorded and a default acquisition_info is returned.
  kn::inst::acquisition_info info(const std::string& source) {
    auto parsed = kn::inst::parse_acquisition_info(lines(kn::inst::info_command(source)));
    EXPECT_TRUE(parsed.ok()) << (parsed ? "" : parsed.error().text);
    return parsed ? *parsed : kn::inst::acquisition_info{};
  }

  std::unique_ptr<instrument_sim> instrument_;
  std::optional<kn::test::scoped_services> services_;
  std::vector<std::unique_ptr<gateway_connection>> connections_;
};

// Looks a label up by name. When it is absent, a failure is recorded and a static empty label is
// returned, so callers get a reference to something that outlives the call.
const kn::inst::label_info& label_named(const kn::inst::acquisition_info& info,
                                        const std::string& name) {
  for (const auto& l : info.labels) {
    if (l.name == name) return l;
  }
  static const kn::inst::label_info none;
  ADD_FAILURE() << "no label " << name;
  return none;
}

TEST_F(ModelTest, InstrumentModulesAndToolsParseAsTheObjectModelReadsThem) {
  open();
  // With no frame given, the built-in frame answers, and its version is the text expected here.
  EXPECT_EQ(lines(kn::inst::version_command("")), Lines{"A.01.30.00"});
  // The first line answered to version_command("PKG") must pass the object model's version check.
  EXPECT_TRUE(kn::inst::check_version(first(kn::inst::version_command("PKG"))).ok());

  const Lines modules = lines(kn::inst::modules_command());
  ASSERT_EQ(modules.size(), 4u);
  const char* codes[] = {"LA", "SC", "PG", "EM"};
  // Each listed module parses, is active and comes in slot order with the expected type code;
  // asking for one slot's line gives back the same text as the full list.
  for (std::size_t i = 0; i < modules.size(); ++i) {
    auto m = kn::inst::parse_module_line(modules[i]);
    ASSERT_TRUE(m.ok()) << modules[i];
    EXPECT_EQ(m->type_code, codes[i]);
    EXPECT_EQ(m->active, 1);
    EXPECT_EQ(lines(kn::inst::module_line_command(m->slot)), Lines{modules[i]});
  }
  EXPECT_EQ(modules[0], "LA A 1 \"Analyzer<A>\" \"16910A\" \"102 channel analyzer\"");

  // The built-in frame's tools, each as name: type, in the order the instrument lists them.
  EXPECT_EQ(lines(kn::inst::tools_command()),
            (Lines{"Listing<1>: Listing", "Compare1: Compare", "F1: File Out"}));
  auto tool = kn::inst::parse_tool_line("F1: File Out");
  ASSERT_TRUE(tool.ok());
  EXPECT_EQ(kn::inst::tool_class_of(tool->type), kn::inst::tool_class::fileout);

  // Lines answered without output.
  for (const std::string& line :
       {kn::inst::load_config_command("setup.cfg"), kn::inst::save_config_command("setup.cfg"),
        kn::inst::panel_lock_command(""), kn::inst::panel_unlock_command(),
        kn::inst::clear_command(), kn::inst::target_control_port_command("COM2"),
        kn::inst::emulator_reset_command() + kn::inst::slot_suffix("D"),
        kn::inst::emulator_step_command() + " 3" + kn::inst::slot_suffix("D"),
        kn::inst::pattgen_load_file_command("stim.vec") + kn::inst::slot_suffix("C"),
        kn::inst::command_to_name(kn::inst::fileout_save_command("out.txt"), "F1"),
        kn::inst::command_to_name(kn::inst::fileout_save_command(""), "F1")}) {
    // Each of these object-model commands is accepted with no reply lines; the emulator and
    // pattern-generator ones carry a slot suffix and the fileout ones a tool name.
    EXPECT_EQ(lines(line), Lines{}) << line;
  }
  // The control port set to COM2 in the loop above reads back.
  EXPECT_EQ(lines(kn::inst::target_control_port_query()), Lines{"COM2"});
  lines(kn::inst::panel_lock_command("Busy"));
  // After a lock with text, sim lock reports the word locked followed by that text.
  EXPECT_EQ(lines("sim lock"), Lines{"locked Busy"});
}

TEST_F(ModelTest, OtherFramesAndVersionsAnswerFromTheirOwnText) {
  // The parsed frame is copied so its version can be changed before the instrument starts, and any
  // version text is accepted by both the instrument and check_version.
  auto frame = std::make_shared<instrument_frame>(*frame_of(kSpacedFrame));
  frame->version = "ClearCase";
  open(frame);
  // The version line answers the frame's own text.
  EXPECT_EQ(first("version "), "ClearCase");
  EXPECT_TRUE(kn::inst::check_version("ClearCase").ok());
  EXPECT_EQ(lines("modules"), (Lines{"LA A 1 \"Analyzer<A>\" \"16911A\" \"68 channel analyzer\"",
                                     "PG C 0 \"PattGen<C>\" \"16522A\" \"pattern generator\"",
                                     "PWR E 1 \"Supply<E>\" \"P4000\" \"power supply\""}));
  EXPECT_EQ(lines("tools"), Lines{"Graph: Chart"});  // the inactive tool is left out
  // PG C was declared with active 0, and module_active_from_line reads that 0 back from the module
  // line.
  auto pg = kn::inst::module_active_from_line(first(kn::inst::module_line_command("C")));
  ASSERT_TRUE(pg.ok());
  EXPECT_EQ(*pg, 0);
}

TEST_F(ModelTest, RunControlKeepsStatePerModuleAndBumpsTheRunId) {
  open(frame_of(kSpacedFrame));
  // run_id is read before any start; each start that includes module A raises it.
  const std::int32_t before = info("analyzer -slot \"A\"").run_id;
  EXPECT_EQ(first(kn::inst::status_command(false)), "Stopped");

  // A single run completes at once; a wait for it returns.
  lines(kn::inst::start_command(false, false));
  // A single run completes as soon as it starts, so status reads Stopped and both waits below
  // return at once.
  EXPECT_EQ(first(kn::inst::status_command(true)), "Stopped");
  lines(kn::inst::wait_complete_command(30, false));
  lines(kn::inst::wait_complete_command(-1, true));
  EXPECT_EQ(info("analyzer -slot \"A\"").run_id, before + 1);

  // This run keeps going: status stays Running until it is stopped.
  lines(kn::inst::start_command(true, true));
  EXPECT_EQ(first(kn::inst::status_command(false)), "Running");
  // C is inactive in the frame, so it reports Inactive rather than Running.
  EXPECT_EQ(lines(kn::inst::status_msg_command(false)),
            (Lines{"A: Running", "C: Inactive", "E: Running"}));
  EXPECT_EQ(lines(kn::inst::status_msg_command(true)).size(), 3u);
  lines(kn::inst::module_stop_command("A"));
  // Only A is stopped, and its message counts the 16 states of 0..15.
  EXPECT_EQ(lines(kn::inst::module_status_command("A")), Lines{"Stopped"});
  EXPECT_EQ(lines(kn::inst::module_status_msg_command("A")), Lines{"Stopped, 16 states"});
  EXPECT_EQ(first(kn::inst::status_command(false)), "Running");  // E still runs
  lines(kn::inst::stop_command(false));
  EXPECT_EQ(first(kn::inst::status_command(false)), "Stopped");

  lines(kn::inst::module_start_command("A", true));
  EXPECT_EQ(first(kn::inst::module_status_command("A")), "Running");
  EXPECT_EQ(first(kn::inst::module_status_command("E")), "Stopped");
  lines(kn::inst::module_wait_complete_command("A", -1));
  lines(kn::inst::module_start_command("A", false));
  EXPECT_EQ(first(kn::inst::module_status_command("A")), "Stopped");
  // Four starts have included A since before was read: the single run, the run of all modules and
  // the two module starts, so run_id has grown by four.
  EXPECT_EQ(info("analyzer -slot \"A\"").run_id, before + 4);

  // Each refused run-control line answers one !ERROR message and nothing else: an inactive or
  // unknown slot, -single with -rep, or a malformed option.
  const kn::test::table<std::string, std::string> cases = {
      {__LINE__, "start -slot C -single", "!ERROR the module in slot \"C\" is inactive"},
      {__LINE__, "start -slot Z -rep", "!ERROR no module in slot \"Z\""},
      {__LINE__, "start -single -rep",
       "!ERROR usage: start [-g] -single|-rep | start -slot S -single|-rep"},
      {__LINE__, "stop -slot Q", "!ERROR no module in slot \"Q\""},
      {__LINE__, "status -slot Q", "!ERROR no module in slot \"Q\""},
      {__LINE__, "wait -complete 30 -slot Q", "!ERROR no module in slot \"Q\""},
      {__LINE__, "wait 30", "!ERROR usage: wait -complete [SECONDS] [-g] [-slot S]"},
      {__LINE__, "ctl_port", "!ERROR usage: ctl_port ?|PORT"},
      {__LINE__, "config -x", "!ERROR usage: config -l \"FILE\" | config -s -f \"FILE\""},
  };
  kn::test::for_each_row(cases, [&](const std::string& command, const std::string& error) {
    EXPECT_EQ(refusal(command), error);
  });
}

TEST_F(ModelTest, InformationRepliesParseWithTheirLabels) {
  open();
  // The built-in A spans states -1024..3071, 4096 states. At 2e-9 seconds a state its times are
  // -1024 x 2e-9 = -2.048e-6 and 3071 x 2e-9 = 6.142e-6.
  const auto a = info(kn::inst::analyzer_source_command("A"));
  EXPECT_EQ(a.start_state, -1024);
  EXPECT_EQ(a.end_state, 3071);
  EXPECT_DOUBLE_EQ(a.start_time, -2.048e-6);
  EXPECT_DOUBLE_EQ(a.end_time, 6.142e-6);
  ASSERT_EQ(a.labels.size(), 6u);
  EXPECT_EQ(a.labels[0].name, "ADDR");
  EXPECT_EQ(a.labels[2].value_type, KNValueTypeSignedInteger);
  EXPECT_EQ(a.labels[3].value_type, KNValueTypeTime);
  EXPECT_EQ(a.labels[4].value_type, KNValueTypeString);
  EXPECT_EQ(a.labels[4].byte_size(), 4);

  const auto scope = info(kn::inst::scope_source_command("B"));
  ASSERT_EQ(scope.labels.size(), 2u);
  EXPECT_EQ(scope.labels[0].value_type, KNValueTypeAnalog);
  EXPECT_DOUBLE_EQ(scope.labels[0].y_increment, 0.02);
  EXPECT_DOUBLE_EQ(scope.labels[0].y_origin, -2.56);

  // The listing tool reads module A, so it reports the same six labels and first state.
  const auto listing = info(kn::inst::listing_source_command("Listing<1>"));
  EXPECT_EQ(listing.labels.size(), 6u);
  EXPECT_EQ(listing.start_state, -1024);
}

TEST_F(ModelTest, DataBlocksHoldTheRequestedLabelsInRequestOrder) {
  open();
  const auto a = info("analyzer -slot \"A\"");
  // "DATA, ADDR" in that order, as the object model quotes a caller's list.
  const Block b =
      block(kn::inst::data_command("analyzer -slot \"A\"", "DATA, ADDR", -10, 10).value());
  // States -10..10 are 21 rows. Each row is DATA's 2 bytes then ADDR's 4, 6 bytes, in request
  // order even though ADDR comes first among the labels.
  ASSERT_EQ(b.rows, 21u);
  ASSERT_EQ(b.width, 6u);
  ASSERT_EQ(b.bytes.size(), 21u * 6);
  // Decodes the named label at a byte offset within a row, the way the object model decodes a long
  // value.
  auto at = [&](std::size_t row, const std::string& name, std::int32_t offset) {
    const auto& l = label_named(a, name);
    return kn::inst::extract_long(b.bytes, l.value_type, l.byte_size(),
                                  static_cast<std::int32_t>(row * 6) + offset)
        .value();
  };
  EXPECT_EQ(at(0, "DATA", 0), 1 << 6);  // state -10: bit (-10 mod 16)
  EXPECT_EQ(at(0, "ADDR", 2), 0x1F00 - 10);
  // Row 10 is state 0, where DATA's walking bit is bit 0; row 20 is state 10, where ADDR reaches
  // 0x1F00 + 10.
  EXPECT_EQ(at(10, "DATA", 0), 1);
  EXPECT_EQ(at(20, "ADDR", 2), 0x1F00 + 10);
  // Same request, same bytes.
  EXPECT_EQ(
      block(kn::inst::data_command("analyzer -slot \"A\"", "DATA, ADDR", -10, 10).value()).bytes,
      b.bytes);

  // Single labels decode as the typed columns of the object model.
  // value: as the typed column holds it
  const kn::test::table<std::string, std::int32_t, double> cases = {
      {__LINE__, "STAT", -10, -30},
      {__LINE__, "STAT", 43, -127},
      {__LINE__, "Time", -10, -2e-8},
      {__LINE__, "REF", 7, 0x1080},
  };
  // STAT at -10 is -30 and at 43 is 129 (43 x 3), which a signed byte holds as -127. Time is the
  // state times 2e-9, so -10 gives -2e-8. REF at state 7 is DATA's bit 7, 0x80, with bit 12 added,
  // giving 0x1080.
  kn::test::for_each_row(cases, [&](const std::string& label, std::int32_t state, double value) {
    const auto& l = label_named(a, label);
    const Block one = block(kn::inst::label_data_command("A", label, state, state));
    // A single-label block is exactly as wide as that label's byte size.
    ASSERT_EQ(one.width, static_cast<std::uint32_t>(l.byte_size()));
    auto column = kn::inst::typed_label_data(one.bytes, static_cast<std::int32_t>(one.width), l);
    ASSERT_TRUE(column.ok());
    ASSERT_EQ(column->size(), 1u);
    // Only numeric columns can be compared with the double; a text column counts as a failure.
    std::visit(
        [&](const auto& values) {
          if constexpr (std::is_arithmetic_v<std::decay_t<decltype(values[0])>>)
            EXPECT_DOUBLE_EQ(static_cast<double>(values[0]), value);
          else
            ADD_FAILURE() << "text column";
        },
        column->values());
  });
  // States -1 and 0 of Sym are two 4-byte texts, so the two values arrive back to back with no
  // separator.
  const Block text = block("analyzer -slot \"A\" -d -l \"Sym\" -r -1..0");
  EXPECT_EQ(std::string(text.bytes.begin(), text.bytes.end()), "ACK IDLE");

  // "all": every label in label order.
  const Block all = block("analyzer -slot \"A\" -d -l all -r 0..0");
  // With all, the row holds the six labels in label order, 21 bytes.
  EXPECT_EQ(all.width, 4u + 2 + 1 + 8 + 4 + 2);
}

TEST_F(ModelTest, SpacingWidensEveryLabelAndSignsExtendThroughIt) {
  // kSpacedFrame sets spacing 1, so every label below gains one byte.
  open(frame_of(kSpacedFrame));
  const auto a = info("analyzer -slot \"A\"");
  EXPECT_EQ(a.label_spacing, 1);
  const Block b = block("analyzer -slot \"A\" -d -l all -r 1..2");
  // ST is 1+1 bytes, U 1+1, TX 2+1 and NEG 8+1, 16 bytes a row.
  ASSERT_EQ(b.width, 2u + 2 + 3 + 9);
  const std::vector<std::uint8_t> negative = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
  // State 1: ST's ramp gives -3, sign-extended through its spacing byte to FF FD. U counts from
  // 0xE to 0xF, zero-extended to 00 0F. TX picks "no" padded with a space, and NEG's -2 fills nine
  // bytes.
  std::vector<std::uint8_t> rows = {0xFF, 0xFD, 0x00, 0x0F, 'n', 'o', ' '};
  rows.insert(rows.end(), negative.begin(), negative.end());
  // State 2: ST is -6, FF FA. U reaches 0x10, which 4 bits cut to 0, and TX takes "ok".
  rows.insert(rows.end(), {0xFF, 0xFA, 0x00, 0x00, 'o', 'k', ' '});
  rows.insert(rows.end(), negative.begin(), negative.end());
  EXPECT_EQ(b.bytes, rows);
  const Block st = block("analyzer -slot \"A\" -d -l \"ST\" -r 1..2");
  auto column = kn::inst::typed_label_data(st.bytes, static_cast<std::int32_t>(st.width),
                                           label_named(a, "ST"));
  ASSERT_TRUE(column.ok());
  // The typed column reads through the spacing byte and gives -3 and -6 for states 1 and 2.
  EXPECT_EQ(column->as<std::int16_t>(), (std::vector<std::int16_t>{-3, -6}));
}

TEST_F(ModelTest, TimeRangesSelectTheStatesInsideThem) {
  open();
  const auto scope = info("scope -slot \"B\"");
  // The first row gives 5 states for 0..4e-9, so samples are 1e-9 apart. A range between two
  // sample times holds none, and a zero-width range on a sample holds one.
  const kn::test::table<double, double, std::uint32_t> cases = {
      {__LINE__, 0, 4e-9, 5},
      {__LINE__, 0.5e-9, 0.7e-9, 0},                       // between two samples
      {__LINE__, scope.start_time, scope.end_time, 2000},  // the times as the reply wrote them
      {__LINE__, -1e-9, -1e-9, 1},
  };
  kn::test::for_each_row(cases, [&](double t0, double t1, std::uint32_t rows) {
    // CH1 is one byte wide in every request.
    const Block b = block(kn::inst::data_command("scope -slot \"B\"", "CH1", t0, t1).value());
    EXPECT_EQ(b.rows, rows);
    EXPECT_EQ(b.width, 1u);
  });
  // CH1 peaks at state 25 (a quarter of its period of 100): 255 x 0.02 - 2.56 volts.
  const Block peak =
      block(kn::inst::data_command("scope -slot \"B\"", "CH1", 25e-9, 25e-9).value());
  auto volts = kn::inst::typed_label_data(peak.bytes, 1, label_named(scope, "CH1"));
  ASSERT_TRUE(volts.ok());
  EXPECT_DOUBLE_EQ(volts->as<double>().at(0), 255 * 0.02 - 2.56);
}

TEST_F(ModelTest, ListingsAnswerTextLines) {
  open();
  // A listing data request answers text lines, not a block: the state, then each requested label
  // in request order.
  EXPECT_EQ(lines(kn::inst::data_command(kn::inst::listing_source_command("Listing<1>"),
                                         "ADDR, STAT, Sym, Time", -1, 1)
                      .value()),
            (Lines{"-1  00001EFF  -3  ACK   -2.000000e-009", "0  00001F00  0  IDLE  0.000000e+000",
                   "1  00001F01  3  READ  2.000000e-009"}));
  // 0..2e-9 holds states 0 and 1, where DATA's walking bit is bit 0 and then bit 1.
  EXPECT_EQ(lines("listing -n \"Listing<1>\" -d -l \"DATA\" -t 0.000000e+000..2.000000e-009"),
            (Lines{"0  0001", "1  0002"}));
}

TEST_F(ModelTest, RefusedRequestsSayWhy) {
  // The extra Listing tool L reads A, so listing refusals can be checked against this frame.
  open(frame_of(std::string(kSpacedFrame) + "tool \"L\" Listing A\n"));
  // kSpacedFrame holds states 0..15 at 1e-9 each, so times run from 0 to 1.5e-8. State 16 and time
  // 1.6e-8 lie past the end, and state -1 lies before the start. Times in the messages are
  // rewritten with six decimals.
  const kn::test::table<std::string, std::string> cases = {
      {__LINE__, "analyzer -slot \"A\" -d -l \"ST\" -r 0..16",
       "!ERROR the state range 0..16 lies outside the acquisition's states 0..15"},
      {__LINE__, "analyzer -slot \"A\" -d -l \"ST\" -r -1..3",
       "!ERROR the state range -1..3 lies outside the acquisition's states 0..15"},
      {__LINE__, "analyzer -slot \"A\" -d -l \"ST\" -r 5..4",
       "!ERROR the state range 5..4 is empty"},
      {__LINE__, "analyzer -slot \"A\" -d -l \"ST\" -t 0.000000e+000..1.600000e-008",
       "!ERROR the time range 0.000000e+000..1.600000e-008 lies outside the acquisition's times "
       "0.000000e+000..1.500000e-008"},
      {__LINE__, "analyzer -slot \"A\" -d -l \"ST\" -t 2e-9..1e-9",
       "!ERROR the time range 2.000000e-009..1.000000e-009 is empty"},
      {__LINE__, "analyzer -slot \"A\" -d -l \"ST\", \"NOPE\" -r 0..1",
       "!ERROR module A has no label \"NOPE\""},
      {__LINE__, "listing -n \"L\" -d -l \"X\" -r 0..1",
       "!ERROR listing -n \"L\" has no label \"X\""},
      {__LINE__, "analyzer -slot \"A\" -d -l \"ST\" -r 0..x",
       "!ERROR usage: analyzer -slot \"A\" -d -l all|\"LABEL\", ... -r FIRST..LAST|-t T0..T1"},
      {__LINE__, "analyzer -slot \"A\" -d -l -r 0..1",
       "!ERROR no labels requested; usage: analyzer -slot \"A\" -d -l all|\"LABEL\", ... -r "
       "FIRST..LAST|-t T0..T1"},
      {__LINE__, "analyzer -slot \"Z\" -i", "!ERROR no module in slot \"Z\""},
      {__LINE__, "analyzer -slot \"E\" -i", "!ERROR slot \"E\" holds no analyzer module"},
      {__LINE__, "scope -slot \"A\" -i", "!ERROR slot \"A\" holds no scope module"},
      {__LINE__, "scope -i", "!ERROR no scope module in the frame"},
      {__LINE__, "pattgen -slot \"C\" -v 1", "!ERROR the module in slot \"C\" is inactive"},
      {__LINE__, "listing -n \"Nope\" -i", "!ERROR no tool named \"Nope\""},
      {__LINE__, "listing -n \"Graph\" -i",
       "!ERROR the tool \"Graph\" is a Chart tool, not Listing"},
      {__LINE__, "listing -i", "!ERROR listing: no tool named with -n \"NAME\""},
      {__LINE__, "fileout -s -n \"Chart<1>\"",
       "!ERROR the tool \"Chart<1>\" is a Chart tool, not File Out"},
      {__LINE__, "analyzer -slot \"A\" -x",
       "!ERROR usage: analyzer -slot \"A\" -i | analyzer -slot \"A\" -d -l all|\"LABEL\", ... -r "
       "FIRST..LAST|-t T0..T1"},
  };
  kn::test::for_each_row(cases, [&](const std::string& command, const std::string& error) {
    EXPECT_EQ(refusal(command), error);
  });
  // A refused data request answers the message line instead of a block.
  Bytes destination;
  std::uint32_t rows = 0, width = 0;
  // Through get_module_data the same refusal becomes E_INVALIDARG, with the message without its
  // newline as the description, instead of a block.
  const kn::test::error_outcome r = kn::test::outcome_of([&] {
    get_module_data(session(), "analyzer -slot \"A\" -d -l \"NOPE\" -r 0..1", destination, &rows,
                    &width);
  });
  EXPECT_EQ(r.code, E_INVALIDARG);
  EXPECT_EQ(r.description, "!ERROR module A has no label \"NOPE\"");
}

TEST_F(ModelTest, TriggersAndScopeSettingsPersistAcrossSessions) {
  // Settings made on session one are read on session two, so they live in the instrument, not the
  // session.
  gateway_connection& one = open();
  gateway_connection& two = open();
  const std::string triggers[] = {
      kn::inst::trigger_recall_command(3),
      kn::inst::trigger_recall_command("setup1"),
      kn::inst::trigger_command("ADDR = 1F00", "anystate"),
      kn::inst::trigger_followed_by_command("A=1", "anystate", "B=2", "anystate"),
      kn::inst::trigger_duration_command("ADDR = 5", ">", 1e-6),
  };
  // Each trigger is sent to slot A on one session and must read back on the other as the text
  // after the analyzer -trig prefix.
  for (const std::string& trigger : triggers) {
    lines_on(one, kn::inst::command_to_slot(trigger, "A"));
    EXPECT_EQ(lines_on(two, "sim trigger A"),
              Lines{trigger.substr(std::string("analyzer -trig ").size())});
  }

  using kn::inst::channel;
  auto to_b = [](const std::string& line) { return kn::inst::command_to_slot(line, "B"); };
  // Parses the one-line answer to a slot-B query as a scope number, and gives 0.0 when no line
  // came.
  auto number = [&](gateway_connection& c, const std::string& query) {
    const Lines answer = lines_on(c, to_b(query));
    EXPECT_EQ(answer.size(), 1u) << query;
    return answer.empty() ? 0.0 : kn::inst::parse_scope_number(answer[0]).value();
  };
  // Channel 1's range before any setting.
  EXPECT_EQ(number(two, kn::inst::scope_channel_range_query(channel{1})), 4.0);
  lines_on(one, to_b(kn::inst::scope_channel_range_command(channel{1}, 2.5)));
  lines_on(one, to_b(kn::inst::scope_channel_offset_command(channel{std::string("CH2")}, -0.5)));
  lines_on(one, to_b(kn::inst::scope_time_delay_command(1e-6)));
  lines_on(one, to_b(kn::inst::scope_time_range_command(1e-3)));
  lines_on(one, to_b(kn::inst::scope_trigger_level_command(channel{2}, 1.4)));
  lines_on(one, to_b(kn::inst::scope_sweep_command("auto")));
  lines_on(one, to_b(kn::inst::scope_trigger_mode_command("pattern")));
  lines_on(one,
           to_b(kn::inst::scope_trigger_slope_command(channel{std::string("CH1")}, "falling")));
  lines_on(one, to_b(kn::inst::scope_autoscale_command()));
  // Read back on the other session; a channel by name and by number is the same channel.
  EXPECT_EQ(number(two, kn::inst::scope_channel_range_query(channel{std::string("CH1")})), 2.5);
  EXPECT_EQ(number(two, kn::inst::scope_channel_offset_query(channel{2})), -0.5);
  EXPECT_EQ(number(two, kn::inst::scope_time_delay_query()), 1e-6);
  EXPECT_EQ(number(two, kn::inst::scope_time_range_query()), 1e-3);
  EXPECT_EQ(number(two, kn::inst::scope_trigger_level_query(channel{std::string("CH2")})), 1.4);
  EXPECT_EQ(lines_on(two, to_b(kn::inst::scope_sweep_query())), Lines{"auto"});
  EXPECT_EQ(lines_on(two, to_b(kn::inst::scope_trigger_mode_query())), Lines{"pattern"});
  EXPECT_EQ(lines_on(two, to_b(kn::inst::scope_trigger_slope_query(channel{1}))), Lines{"falling"});

  // CH1 swings over its whole 8 bits: 255 x 0.02 volts; CH2 (amplitude 60) over 120 x 0.04.
  const Lines vpp = lines_on(two, to_b(kn::inst::scope_measure_command(channel{1}, "vpp")));
  ASSERT_EQ(vpp.size(), 1u);
  EXPECT_EQ(vpp[0], "vpp 5.100000e+000");
  EXPECT_DOUBLE_EQ(kn::inst::parse_measure_answer(vpp[0]).value(), 5.1);
  const Lines vmax = lines_on(two, to_b(kn::inst::scope_measure_command(channel{2}, "vmax")));
  EXPECT_EQ(vmax, Lines{"vmax " + format_double((127.5 + 60 - 0.5) * 0.04 - 5.12)});

  // Each line is refused with one message: a channel number or name the scope lacks, a value that
  // is no number, an unknown measurement, or an unknown emulator action.
  for (const auto& [line, error] : std::vector<std::pair<std::string, std::string>>{
           {to_b("scope -c 3 -range ?"), "!ERROR the scope in slot \"B\" has no channel 3"},
           {to_b("scope -l \"CLK\" -range ?"),
            "!ERROR the scope in slot \"B\" has no channel \"CLK\""},
           {to_b("scope -delay  fast "), "!ERROR scope -delay: \"fast\" is no number"},
           {to_b("scope -c 1 -meas rise"),
            "!ERROR scope -meas: unknown measurement \"rise\" (vpp, vmax, vmin, vavg)"},
           {"emulator -jump -slot \"D\"",
            "!ERROR usage: emulator -reset|-break|-run|-step ... -slot \"S\""},
       }) {
    clear_messages();
    // No line callback is given; only failure and the message are checked.
    EXPECT_TRUE(send_line(two, line, nullptr, nullptr, true).failed) << line;
    EXPECT_EQ(collect_messages(), error);
  }
}

TEST_F(ModelTest, PatternGeneratorVectorsAreStoredAndReadBack) {
  open();
  const std::string query = kn::inst::pattgen_vector_query("C", 5);
  // A vector never written reads every label of the pattern generator as 0.
  EXPECT_EQ(lines(query), (Lines{"ADDR=0", "DATA=0"}));
  lines(kn::inst::command_to_slot(kn::inst::pattgen_vector_command(5, "ADDR=1F00, DATA=00"), "C"));
  EXPECT_EQ(kn::inst::join_vector_lines(lines(query)), "ADDR=1F00, DATA=00");
  // A write naming only DATA leaves ADDR at 1F00.
  lines(kn::inst::command_to_slot(kn::inst::pattgen_vector_command(5, "DATA=7F"), "C"));
  EXPECT_EQ(lines(query), (Lines{"ADDR=1F00", "DATA=7F"}));
  // Writing vector 5 leaves vector 6 at its zeros.
  EXPECT_EQ(lines(kn::inst::pattgen_vector_query("C", 6)), (Lines{"ADDR=0", "DATA=0"}));

  // A vector naming an unknown label changes nothing.
  EXPECT_EQ(refusal(kn::inst::command_to_slot(kn::inst::pattgen_vector_command(5, "ADDR=1, NOPE=2"),
                                              "C")),
            "!ERROR the pattern generator in slot \"C\" has no label \"NOPE\"");
  // The refused vector named ADDR too, yet ADDR stays 1F00, not 1: the whole vector was rejected.
  EXPECT_EQ(lines(query), (Lines{"ADDR=1F00", "DATA=7F"}));
  EXPECT_EQ(refusal("pattgen -v -1 -slot \"C\""),
            "!ERROR usage: pattgen -f \"FILE\" | pattgen -v N \"LABEL\"=VALUE, ... | pattgen -v N");
}

TEST_F(ModelTest, CompareListsPairsTakesMasksAndCountsDifferences) {
  open();
  const std::string list = kn::inst::compare_pairs_command("Compare1");
  // The list is a header line, then one line for each pair.
  Lines pairs = lines(list);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0], "Label pairs of Compare1");
  auto p1 = kn::inst::parse_pair_line(pairs[1]);
  auto p2 = kn::inst::parse_pair_line(pairs[2]);
  ASSERT_TRUE(p1.ok() && p2.ok());
  EXPECT_EQ(p1->name, "DATA, REF");
  EXPECT_EQ(p1->mask, "#h00FF");
  EXPECT_EQ(p2->name, "REF, DATA");
  EXPECT_EQ(p2->mask, "");

  // Runs the compare, then parses the difference count from the tool's info line.
  auto differences = [&] {
    lines(kn::inst::command_to_name(kn::inst::compare_execute_command(), "Compare1"));
    return kn::inst::parse_differences(
               first(kn::inst::command_to_name(kn::inst::compare_info_command(), "Compare1")))
        .value();
  };
  // REF differs from the walking DATA at every 16th state in bit 12 (state 7) and in bit 0
  // (state 15): 256 of each in 4096 states; the first pair's mask hides bit 12.
  EXPECT_EQ(differences(), 512);
  // The count is of states where any pair differs, not a sum: the first pair alone gives 256 at
  // bit 0 and the second 512, yet the total is 512. Masking the second with 0x0F0F hides bit 12,
  // so both pairs differ only at the 256 bit-0 states.
  lines(kn::inst::compare_mask_command("Compare1", p2->name, "#h0F0F"));
  EXPECT_EQ(lines(list)[2], "REF, DATA  (mask=0x0F0F)");
  EXPECT_EQ(differences(), 256);
  // 0x00FE hides bit 0 from the first pair, leaving it no differences, and the second still counts
  // its 256.
  lines(kn::inst::compare_mask_command("Compare1", p1->name, "#h00FE"));
  EXPECT_EQ(differences(), 256);  // bit 0 is left to the second pair
  // 0x0F0E hides bit 0 from the second pair too, so no state differs.
  lines(kn::inst::compare_mask_command("Compare1", p2->name, "#h0F0E"));
  EXPECT_EQ(differences(), 0);

  // An unknown pair and a mask that is not hex are both refused.
  EXPECT_EQ(refusal(kn::inst::compare_mask_command("Compare1", "ADDR, REF", "#h1")),
            "!ERROR the tool \"Compare1\" has no label pair \"ADDR, REF\"");
  EXPECT_EQ(refusal(kn::inst::compare_mask_command("Compare1", p1->name, "#hXY")),
            "!ERROR usage: compare -l|-x|-i|-m \"LABEL1\", \"LABEL2\"=MASK -n \"NAME\"");
}

// Each kind breaks the reply the object model reads, and its parser says so.
TEST_F(ModelTest, MalformedRepliesFailTheObjectModelsParsers) {
  open();
  const auto a = info("analyzer -slot \"A\"");
  const auto addr = label_named(a, "ADDR");
  // For the information kinds the whole reply is parsed, so the row's first-line argument is
  // ignored.
  auto info_parses = [this](const std::string& command) {
    return kn::inst::parse_acquisition_info(lines(command)).ok();
  };
  using table =
      kn::test::table<std::string, std::string, std::function<bool(const std::string& first)>>;
  // Each row is the malformed kind to switch on, a command whose reply it breaks, and a check that
  // the object model's parser accepts that reply.
  const table cases = {
      {__LINE__, "module", "modules -slot \"A\"",
       [](const std::string& l) { return kn::inst::parse_module_line(l).ok(); }},
      {__LINE__, "tool", "tools",
       [](const std::string& l) { return kn::inst::parse_tool_line(l).ok(); }},
      {__LINE__, "version", "version ",
       [](const std::string& l) { return kn::inst::check_version(l).ok(); }},
      {__LINE__, "scope", "scope -c 1 -range ? -slot \"B\"",
       [](const std::string& l) { return kn::inst::parse_scope_number(l).ok(); }},
      {__LINE__, "scope", "scope -c 1 -meas vpp -slot \"B\"",
       [](const std::string& l) { return kn::inst::parse_measure_answer(l).ok(); }},
      {__LINE__, "compare", "compare -i -n \"Compare1\"",
       [](const std::string& l) { return kn::inst::parse_differences(l).ok(); }},
      {__LINE__, "info", "analyzer -slot \"A\" -i",
       [&](const std::string&) { return info_parses("analyzer -slot \"A\" -i"); }},
      {__LINE__, "count", "scope -slot \"B\" -i",
       [&](const std::string&) { return info_parses("scope -slot \"B\" -i"); }},
      {__LINE__, "label", "listing -n \"Listing<1>\" -i",
       [&](const std::string&) { return info_parses("listing -n \"Listing<1>\" -i"); }},
  };
  kn::test::for_each_row(cases, [&](const std::string& kind, const std::string& command,
                                    const std::function<bool(const std::string& first)>& parses) {
    // The reply must parse before the kind is switched on, and fail after it. The kind is switched
    // off at the end, so the next row starts clean.
    EXPECT_TRUE(parses(first(command))) << "well-formed first";
    lines("sim malformed " + kind);
    EXPECT_FALSE(parses(first(command)));
    lines("sim malformed off");
  });

  // first-module: the first module line alone.
  lines("sim malformed first-module");
  const Lines modules = lines("modules");
  ASSERT_EQ(modules.size(), 4u);
  // Only the first module line is broken; the other three still parse.
  EXPECT_FALSE(kn::inst::parse_module_line(modules[0]).ok());
  for (std::size_t k = 1; k < modules.size(); ++k)
    EXPECT_TRUE(kn::inst::parse_module_line(modules[k]).ok()) << modules[k];
  lines("sim malformed off");

  lines("sim malformed pair");
  const Lines pairs = lines("compare -l -n \"Compare1\"");
  ASSERT_EQ(pairs.size(), 3u);
  // Both pair lines are broken, while the list still holds its header and two pairs.
  EXPECT_FALSE(kn::inst::parse_pair_line(pairs[1]).ok());
  EXPECT_FALSE(kn::inst::parse_pair_line(pairs[2]).ok());

  // block and narrow still deliver a block with all 10 rows, but ADDR can no longer be decoded
  // from it.
  for (const char* kind : {"block", "narrow"}) {
    SCOPED_TRACE(kind);
    lines(std::string("sim malformed ") + kind);
    const Block b = block(kn::inst::label_data_command("A", "ADDR", 0, 9));
    EXPECT_EQ(b.rows, 10u);
    EXPECT_FALSE(
        kn::inst::typed_label_data(b.bytes, static_cast<std::int32_t>(b.width), addr).ok());
  }
  // An unknown kind is refused with the full list of kinds.
  EXPECT_EQ(
      refusal("sim malformed everything"),
      "!ERROR usage: sim malformed "
      "off|module|first-module|tool|pair|version|info|count|label|block|narrow|scope|compare");
}

TEST_F(ModelTest, MalformedForTheWholeInstrumentReachesEverySession) {
  // A malformed kind given when the instrument starts breaks the tools reply for every session,
  // the second included.
  open(nullptr, "tool");
  gateway_connection& second = open();
  for (gateway_connection* c : {&session(), &second}) {
    const Lines tools = lines_on(*c, "tools");
    ASSERT_FALSE(tools.empty());
    EXPECT_FALSE(kn::inst::parse_tool_line(tools[0]).ok()) << tools[0];
  }
  // Switching it off on the second session affects only that session; the first session keeps the
  // broken reply.
  lines_on(second, "sim malformed off");
  EXPECT_TRUE(kn::inst::parse_tool_line(lines_on(second, "tools").at(0)).ok());
  EXPECT_FALSE(kn::inst::parse_tool_line(lines("tools").at(0)).ok());
}

TEST_F(ModelTest, AMillionStatesOfOneLabelComeInOneBlock) {
  open(
      frame_of("module LA A 1 \"a\" \"m\" \"d\"\nstates 0..999999\nlabel \"ADDR\" 32 unsigned "
               "counter 7\n"));
  const auto a = info("analyzer -slot \"A\"");
  const Block b = block(kn::inst::label_data_command("A", "ADDR", 0, 999999));
  // One request carries all 1000000 rows of the 4-byte ADDR, 4000000 bytes.
  ASSERT_EQ(b.rows, 1000000u);
  auto column = kn::inst::typed_label_data(b.bytes, 4, a.labels.at(0));
  ASSERT_TRUE(column.ok());
  const auto& values = column->as<std::uint32_t>();
  ASSERT_EQ(values.size(), 1000000u);
  EXPECT_EQ(values.front(), 7u);
  // The counter starts at 7 and steps 1, so state 999999 holds 7 + 999999 = 1000006.
  EXPECT_EQ(values.back(), 1000006u);
}

}  // namespace
}  // namespace kn::sim
