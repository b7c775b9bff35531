/*
 * Checks that each command builder writes exactly the line the instrument receives, blanks
 * included: doubled blanks, trailing blanks and where the slot or a name is quoted. Rows are
 * tables of built text against expected text, each tagged with its line so a failure points at the
 * row. Builders that can't build a line, such as data_command with mismatched range types, give a
 * result that is either the line or an error, and the tests check both sides. Helpers such as
 * command_to_slot and command_to_name add the addressing a module or tool appends.
 */
#include "instrument/core/commands.h"

#include <gtest/gtest.h>

#include "tests/support/case_table.h"

namespace kn::inst {
namespace {

// Takes the caller's source location as a default argument, so failures are reported at the call
// to expect_lines rather than here.
void expect_lines(const kn::test::table<std::string, const char*>& rows,
                  std::source_location where = std::source_location::current()) {
  kn::test::for_each_row(
      rows, [](const std::string& sent, const char* expected) { EXPECT_EQ(sent, expected); },
      where);
}

// Some module commands quote the slot letter and others write it bare; a negative timeout, -1 or
// -5, leaves the number out, which leaves two blanks before -slot, while 0 and above are written.
TEST(ModuleCommands, QuoteTheSlotOnlyWhereTheModuleSendsThroughItsSlot) {
  expect_lines({
      {__LINE__, modules_command(), "modules"},
      {__LINE__, command_to_slot("foo -x", "A"), "foo -x -slot \"A\""},
      {__LINE__, module_line_command("A"), "modules -slot \"A\""},
      {__LINE__, module_status_command("A"), "status -slot \"A\""},
      {__LINE__, module_status_msg_command("A"), "status -v -slot A"},
      {__LINE__, module_start_command("A", false), "start -slot A -single"},
      {__LINE__, module_start_command("A", true), "start -slot A -rep"},
      {__LINE__, module_stop_command("A"), "stop -slot A"},
      {__LINE__, module_wait_complete_command("A", -1), "wait -complete  -slot A"},
      {__LINE__, module_wait_complete_command("A", 0), "wait -complete 0 -slot A"},
      {__LINE__, module_wait_complete_command("A", 30), "wait -complete 30 -slot A"},
      {__LINE__, module_wait_complete_command("A", -5), "wait -complete  -slot A"},
  });
}

// data_command writes "-r" for integer bounds and "-t" for double bounds, doubles in exponent form
// with three exponent digits; an empty label list becomes "all", but blank text is passed on as
// given, and each name in a comma list is quoted.
TEST(AcquisitionCommands, NameTheSourceAndTheRange) {
  expect_lines({
      {__LINE__, analyzer_info_command("A"), "analyzer -slot \"A\" -i"},
      {__LINE__, info_command(scope_source_command("B")), "scope -slot \"B\" -i"},
      {__LINE__, info_command(listing_source_command("Listing<1>")),
       "listing -n \"Listing<1>\" -i"},
      {__LINE__, data_command(analyzer_source_command("A"), "ADDR, DATA", -10, 10).value(),
       "analyzer -slot \"A\" -d -l \"ADDR\", \"DATA\" -r -10..10"},
      {__LINE__, data_command(scope_source_command("B"), "", 0.0, 1e-6).value(),
       "scope -slot \"B\" -d -l all -t 0.000000e+000..1.000000e-006"},
      {__LINE__, data_command(analyzer_source_command("A"), "", 0, 5).value(),
       "analyzer -slot \"A\" -d -l all -r 0..5"},
      {__LINE__, data_command(analyzer_source_command("A"), "  ", 0, 5).value(),
       "analyzer -slot \"A\" -d -l    -r 0..5"},
      {__LINE__, data_command(listing_source_command("L"), "A", -1.5e-6, 2.5e-7).value(),
       "listing -n \"L\" -d -l \"A\" -t -1.500000e-006..2.500000e-007"},
      {__LINE__, label_data_command("A", "ADDR", -10, 10),
       "analyzer -slot \"A\" -d -l \"ADDR\" -r -10..10"},
  });
  // The text-transport check matches case-sensitively: only "Listing" counts.
  EXPECT_TRUE(is_text_transport("Listing"));
  EXPECT_FALSE(is_text_transport("listing"));
  EXPECT_FALSE(is_text_transport("Analyzer"));
}

// The start bound decides the message: an integer start wants an integer end, a double start wants
// a double end, and any other start gets the general message; so {1, 2.0} reports that both must
// be integers.
TEST(AcquisitionCommands, RefuseMixedOrOtherRangeTypes) {
  const std::string not_integers = "Invalid argument type, start and end must both be an integer";
  const std::string not_doubles = "Invalid argument type, start and end must both be a double";
  const std::string other = "Invalid argument type, must be either an integer or string";
  const kn::test::table<range_bound, range_bound, std::string> rows = {
      {__LINE__, 1, 2.0, not_integers},   {__LINE__, 1, other_type{}, not_integers},
      {__LINE__, 1.0, 2, not_doubles},    {__LINE__, 1.0, other_type{}, not_doubles},
      {__LINE__, other_type{}, 2, other}, {__LINE__, other_type{}, other_type{}, other},
  };
  kn::test::for_each_row(rows, [](range_bound start, range_bound end, const std::string& text) {
    auto command = data_command(analyzer_source_command("A"), "ADDR", start, end);
    ASSERT_FALSE(command.ok());
    EXPECT_EQ(command.error(), invalid_argument(text));
  });
}

// The name before an operator is quoted and the rest kept as written; kAnyState and kLessThan give
// "anystate" and "<", and lines built without command_to_slot carry no slot.
TEST(AnalyzerCommands, BuildTriggerLines) {
  // The module adds its slot, as its SendCommandToSlot does.
  auto at_a = [](std::string line) { return command_to_slot(line, "A"); };
  expect_lines({
      {__LINE__, at_a(trigger_recall_command(3)), "analyzer -trig recall 3 -slot \"A\""},
      {__LINE__, at_a(trigger_recall_command(7)), "analyzer -trig recall 7 -slot \"A\""},
      {__LINE__, at_a(trigger_recall_command("setup1")),
       "analyzer -trig recall \"setup1\" -slot \"A\""},
      {__LINE__, at_a(trigger_command(kAnyState, kAnyState)),
       "analyzer -trig anystate store anystate -slot \"A\""},
      {__LINE__, at_a(trigger_command("ADDR = 1F00", kAnyState)),
       "analyzer -trig \"ADDR\" = 1F00 store anystate -slot \"A\""},
      {__LINE__, at_a(trigger_duration_command("ADDR = 5", ">", 1e-6)),
       "analyzer -trig duration \"ADDR\" = 5 > 1.000000e-006 -slot \"A\""},
      {__LINE__, trigger_duration_command("A=1", kLessThan, 0),
       "analyzer -trig duration \"A\"=1 < 0.000000e+000"},
      {__LINE__, trigger_duration_command("A=1", ">=", 2.5e-7),
       "analyzer -trig duration \"A\"=1 >= 2.500000e-007"},
      {__LINE__, trigger_command("ADDR=1", "STAT != 0 or STAT = 3"),
       "analyzer -trig \"ADDR\"=1 store \"STAT\" != 0 or \"STAT\" = 3"},
      {__LINE__, trigger_followed_by_command("A=1", kAnyState, "B=2", "nostate"),
       "analyzer -trig \"A\"=1 store anystate followedby \"B\"=2 store nostate"},
  });
}

// A numbered channel is written as "-c 1" or "-tgsource 3", a named one as "-l" or "-tgsource"
// with the name quoted; numbers carry a blank on each side, so a range of 4.0 leaves two blanks
// before -slot.
TEST(ScopeCommands, WriteChannelsAndNumbersInTheirTwoForms) {
  const channel one = 1, two = 2, three = 3, clk = std::string("CLK");
  auto at_b = [](std::string line) { return command_to_slot(line, "B"); };
  expect_lines({
      {__LINE__, at_b(scope_channel_range_command(one, 4.0)),
       "scope -c 1 -range  4.000000e+000  -slot \"B\""},
      {__LINE__, at_b(scope_trigger_level_query(clk)),
       "scope -tgsource \"CLK\" -tglevel ? -slot \"B\""},
      {__LINE__, at_b(scope_measure_command(two, "vpp")), "scope -c 2 -meas vpp -slot \"B\""},
      {__LINE__, at_b(scope_time_delay_command(1e-6)), "scope -delay  1.000000e-006  -slot \"B\""},
      {__LINE__, scope_autoscale_command(), "scope -autoscale"},
      {__LINE__, scope_channel_range_query(three), "scope -c 3 -range ?"},
      {__LINE__, scope_trigger_level_query(three), "scope -tgsource 3 -tglevel ?"},
      {__LINE__, scope_trigger_level_command(three, -0.5),
       "scope -tgsource 3 -tglevel  -5.000000e-001 "},
      {__LINE__, scope_channel_range_query(clk), "scope -l \"CLK\" -range ?"},
      {__LINE__, scope_measure_command(clk, "freq"), "scope -l \"CLK\" -meas freq"},
      {__LINE__, scope_channel_offset_query(one), "scope -c 1 -offset ?"},
      {__LINE__, scope_channel_offset_command(clk, 1.25),
       "scope -l \"CLK\" -offset  1.250000e+000 "},
      {__LINE__, scope_time_delay_query(), "scope -delay ?"},
      {__LINE__, scope_time_range_query(), "scope -trange ?"},
      {__LINE__, scope_time_range_command(0.0), "scope -trange  0.000000e+000 "},
      {__LINE__, scope_sweep_query(), "scope -sweep ?"},
      {__LINE__, scope_sweep_command("auto"), "scope -sweep auto"},
      {__LINE__, scope_trigger_mode_query(), "scope -tgmode ?"},
      {__LINE__, scope_trigger_mode_command("edge"), "scope -tgmode edge"},
      {__LINE__, scope_trigger_slope_query(clk), "scope -tgsource \"CLK\" -tgslope ?"},
      {__LINE__, scope_trigger_slope_command(two, "rising"), "scope -tgsource 2 -tgslope rising"},
  });
}

// A pattern vector writes its index, negative ones included, then its label assignments with each
// name quoted; the vector query takes the slot itself and puts it before -v.
TEST(EmulatorAndPattgenCommands, SendTheirFixedWordsAndVectors) {
  expect_lines({
      {__LINE__, command_to_slot(emulator_run_command(), "D"), "emulator -run -slot \"D\""},
      {__LINE__, emulator_reset_command(), "emulator -reset"},
      {__LINE__, emulator_break_command(), "emulator -break"},
      {__LINE__, emulator_step_command(), "emulator -step"},
      {__LINE__, command_to_slot(pattgen_vector_command(5, "ADDR=1F00, DATA=00"), "C"),
       "pattgen -v 5 \"ADDR\"=1F00, \"DATA\"=00 -slot \"C\""},
      {__LINE__, pattgen_vector_query("C", 5), "pattgen -slot \"C\" -v 5"},
      {__LINE__, pattgen_vector_command(-1, "A=1"), "pattgen -v -1 \"A\"=1"},
      {__LINE__, pattgen_vector_query("C", -1), "pattgen -slot \"C\" -v -1"},
      {__LINE__, command_to_slot(pattgen_load_file_command("stim 1.vec"), "C"),
       "pattgen -f \"stim 1.vec\" -slot \"C\""},
  });
}

// An empty file name drops "-f" from the fileout save line; the compare mask quotes both labels of
// the pair and appends the mask after "=".
TEST(ToolCommands, AddressTheToolByName) {
  expect_lines({
      {__LINE__, tools_command(), "tools"},
      {__LINE__, command_to_name(fileout_save_command("out.txt"), "F1"),
       "fileout -s -f out.txt -n \"F1\""},
      {__LINE__, command_to_name(fileout_save_command(""), "F1"), "fileout -s -n \"F1\""},
      {__LINE__, listing_source_command("Listing<1>"), "listing -n \"Listing<1>\""},
      {__LINE__, compare_pairs_command("Compare1"), "compare -l -n \"Compare1\""},
      {__LINE__, compare_mask_command("Compare1", "Lab1, Lab1_ref", "#h0F0F"),
       "compare -m \"Lab1\", \"Lab1_ref\"=#h0F0F -n \"Compare1\""},
      {__LINE__, command_to_name(compare_execute_command(), "Compare1"),
       "compare -x -n \"Compare1\""},
      {__LINE__, command_to_name(compare_info_command(), "Compare1"), "compare -i -n \"Compare1\""},
  });
}

// With no text, several builders still end in a blank: "status -v ", "lock ", "version " and "wait
// -complete " with no timeout, and adding -g after such a blank gives two.
TEST(InstrumentCommands, KeepTheirTrailingBlanks) {
  expect_lines({
      {__LINE__, load_config_command("setup.cfg"), "config -l \"setup.cfg\""},
      {__LINE__, save_config_command("setup.cfg"), "config -s -f \"setup.cfg\""},
      {__LINE__, start_command(false, false), "start -single"},
      {__LINE__, start_command(true, false), "start -rep"},
      {__LINE__, start_command(false, true), "start -g -single"},
      {__LINE__, start_command(true, true), "start -g -rep"},
      {__LINE__, stop_command(false), "stop"},
      {__LINE__, stop_command(true), "stop -g"},
      {__LINE__, status_command(false), "status"},
      {__LINE__, status_command(true), "status -g"},
      {__LINE__, status_msg_command(false), "status -v "},
      {__LINE__, status_msg_command(true), "status -v  -g"},
      {__LINE__, target_control_port_query(), "ctl_port ?"},
      {__LINE__, target_control_port_command("5"), "ctl_port 5"},
      {__LINE__, panel_lock_command(""), "lock "},
      {__LINE__, panel_lock_command("Busy"), "lock \"Busy\""},
      {__LINE__, panel_unlock_command(), "unlock"},
      {__LINE__, wait_complete_command(-1, false), "wait -complete "},
      {__LINE__, wait_complete_command(30, true), "wait -complete 30 -g"},
      {__LINE__, wait_complete_command(-1, true), "wait -complete  -g"},
      {__LINE__, version_command(""), "version "},
      {__LINE__, version_command("analyzer"), "version analyzer"},
      {__LINE__, clear_command(), "clear"},
  });
}

}  // namespace
}  // namespace kn::inst
