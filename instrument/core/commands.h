// Every command line the object model sends, byte for byte. Arguments go in as they are: no
// escaping, trimming or checking; the instrument's reply decides. Lines carry no line end (the
// gateway adds it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "instrument/core/result.h"

namespace kn::inst {

// ---- Addressing a module slot or a tool by name

// " -slot \"A\"", appended by a module's SendCommandToSlot.
std::string slot_suffix(std::string_view slot);
std::string command_to_slot(std::string_view command, std::string_view slot);
// " -n \"Listing<1>\"", appended by a tool's SendCommandToName.
std::string name_suffix(std::string_view tool_name);
std::string command_to_name(std::string_view command, std::string_view tool_name);

// ---- Modules

std::string modules_command();  // "modules"
// The single-slot module line request behind Name and Active: "modules -slot \"A\"".
std::string module_line_command(std::string_view slot);
std::string module_status_command(std::string_view slot);      // "status -slot \"A\""
std::string module_status_msg_command(std::string_view slot);  // "status -v -slot A"
std::string module_start_command(std::string_view slot, bool repetitive);
std::string module_stop_command(std::string_view slot);  // "stop -slot A"
// "wait -complete 30 -slot A"; a negative `seconds` leaves the number out (two blanks remain).
std::string module_wait_complete_command(std::string_view slot, std::int32_t seconds);

// ---- Acquisitions

// The source commands that name where an acquisition's data comes from.
std::string analyzer_source_command(std::string_view slot);  // "analyzer -slot \"A\""
std::string scope_source_command(std::string_view slot);     // "scope -slot \"B\""
std::string listing_source_command(std::string_view name);   // "listing -n \"L\""
// The acquisition type that selects the text transport ("Listing"); anything else is binary.
bool is_text_transport(std::string_view acquisition_type);

std::string info_command(std::string_view source_command);  // source + " -i"
std::string analyzer_info_command(std::string_view slot);

// One end of a data request's range as the caller passed it: a VT_I4 state, a VT_R8 time, or
// any other type.
struct other_type {};
using range_bound = std::variant<other_type, std::int32_t, double>;

// "all" for an empty list, else the quoted list.
std::string label_part(std::string_view label_list);
// " -r S..E" for two states, " -t T0..T1" for two times. A state with a non-state end fails
// with kRangeNotIntegers, a time with a non-time end with kRangeNotDoubles, any other start
// with kInvalidArgumentType (all E_INVALIDARG).
result<std::string> range_part(const range_bound& start, const range_bound& end);
// source + " -d -l " + label part + range part; fails as range_part does.
result<std::string> data_command(std::string_view source_command, std::string_view label_list,
                                 const range_bound& start, const range_bound& end);
// One analyzer label by state range:
// "analyzer -slot \"A\" -d -l \"ADDR\" -r -10..10".
std::string label_data_command(std::string_view slot, std::string_view label,
                               std::int32_t first_state, std::int32_t last_state);

// ---- Analyzer triggers (sent through SendCommandToSlot, which adds the slot)

inline constexpr std::string_view kAnyState = "anystate";  // the default conditions
inline constexpr std::string_view kLessThan = "<";         // TriggerDuration's default

std::string trigger_recall_command(std::int32_t number);    // "analyzer -trig recall 3"
std::string trigger_recall_command(std::string_view name);  // "... recall \"setup1\""
std::string trigger_command(std::string_view on_condition, std::string_view store_condition);
std::string trigger_followed_by_command(std::string_view pre_condition,
                                        std::string_view store_condition1,
                                        std::string_view on_condition,
                                        std::string_view store_condition2);
std::string trigger_duration_command(std::string_view on_condition, std::string_view lt_or_gt,
                                     double time);

// ---- Scope (sent through SendCommandToSlot)

// A channel given by number (VT_I4) or name (VT_BSTR); other types fail with
// kInvalidArgumentType before anything is built.
using channel = std::variant<std::int32_t, std::string>;

std::string channel_selector(const channel& c);  // "-c 1" or "-l \"CLK\""
std::string channel_bare(const channel& c);      // "1" or "\"CLK\""
std::string scope_value(double value);           // " %le ": blank, number, blank

std::string scope_autoscale_command();  // "scope -autoscale"
std::string scope_measure_command(const channel& c, std::string_view measurement);
std::string scope_channel_range_query(const channel& c);
std::string scope_channel_range_command(const channel& c, double value);
std::string scope_channel_offset_query(const channel& c);
std::string scope_channel_offset_command(const channel& c, double value);
std::string scope_time_delay_query();
std::string scope_time_delay_command(double value);
std::string scope_time_range_query();
std::string scope_time_range_command(double value);
std::string scope_sweep_query();
std::string scope_sweep_command(std::string_view value);
std::string scope_trigger_mode_query();
std::string scope_trigger_mode_command(std::string_view value);
std::string scope_trigger_slope_query(const channel& c);
std::string scope_trigger_slope_command(const channel& c, std::string_view value);
std::string scope_trigger_level_query(const channel& c);
std::string scope_trigger_level_command(const channel& c, double value);

// ---- Emulator and pattern generator

std::string emulator_reset_command();  // "emulator -reset" (through SendCommandToSlot)
std::string emulator_break_command();
std::string emulator_run_command();
std::string emulator_step_command();
std::string pattgen_load_file_command(std::string_view file_name);  // through SendCommandToSlot
// Names the slot itself and goes to the gateway directly: "pattgen -slot \"C\" -v 5".
std::string pattgen_vector_query(std::string_view slot, std::int32_t vector_number);
// "pattgen -v 5 " + quoted value list (through SendCommandToSlot).
std::string pattgen_vector_command(std::int32_t vector_number, std::string_view label_values);

// ---- Tools

std::string tools_command();  // "tools"
// "fileout -s -f NAME", or "fileout -s" for an empty name (through SendCommandToName).
std::string fileout_save_command(std::string_view file_name);
std::string compare_pairs_command(std::string_view compare_name);  // "compare -l -n \"C\""
// "compare -m \"Lab1\", \"Lab1_ref\"=#h0F0F -n \"Compare1\"", sent directly.
std::string compare_mask_command(std::string_view compare_name, std::string_view pair_name,
                                 std::string_view mask);
std::string compare_execute_command();  // "compare -x" (through SendCommandToName)
std::string compare_info_command();     // "compare -i" (through SendCommandToName)

// ---- Instrument

std::string load_config_command(std::string_view file_name);  // "config -l \"F\""
std::string save_config_command(std::string_view file_name);  // "config -s -f \"F\""
std::string start_command(bool repetitive, bool group_only);
std::string stop_command(bool group_only);
std::string status_command(bool group_only);
std::string status_msg_command(bool group_only);  // "status -v " (+ " -g")
std::string target_control_port_query();          // "ctl_port ?"
std::string target_control_port_command(std::string_view value);
std::string panel_lock_command(std::string_view message);  // "lock " (+ "\"Busy\"")
std::string panel_unlock_command();
std::string wait_complete_command(std::int32_t seconds, bool group_only);
std::string version_command(std::string_view sw_package);  // "version " + package
std::string clear_command();

}  // namespace kn::inst
