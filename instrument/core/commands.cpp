/*
 * Builds the text commands sent to the instrument, each returned as a std::string. Small helpers
 * join the pieces and append target suffixes: slot_suffix and command_to_slot address a module by
 * slot, and name_suffix and command_to_name address a tool by name. Conditions, label lists and
 * vector lists pass through the quoting helpers, while free text such as a trigger name or a
 * message is wrapped in plain double quotes. Only range_part and data_command return a result that
 * can hold an E_INVALIDARG error.
 */
#include "instrument/core/commands.h"

#include "instrument/core/messages.h"
#include "instrument/core/number_text.h"
#include "instrument/core/quoting.h"

namespace kn::inst {

namespace {

// Used for trigger names, channel label names and the lock message; the text is placed between the
// quotes as it stands.
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

// Sums the part lengths first so the result is allocated once before appending.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (auto part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (auto part : parts) out += part;
  return out;
}

std::string decimal(std::int64_t value) {
  return std::to_string(value);
}

}  // namespace

// Yields, for example, ` -slot "2"` for slot 2, with the slot in double quotes.
std::string slot_suffix(std::string_view slot) {
  return cat({" -slot \"", slot, "\""});
}
std::string command_to_slot(std::string_view command, std::string_view slot) {
  return cat({command, slot_suffix(slot)});
}
std::string name_suffix(std::string_view tool_name) {
  return cat({" -n \"", tool_name, "\""});
}
std::string command_to_name(std::string_view command, std::string_view tool_name) {
  return cat({command, name_suffix(tool_name)});
}

std::string modules_command() {
  return "modules";
}
std::string module_line_command(std::string_view slot) {
  return command_to_slot(modules_command(), slot);
}
std::string module_status_command(std::string_view slot) {
  return command_to_slot("status", slot);
}
std::string module_status_msg_command(std::string_view slot) {
  // Unlike module_status_command, this command and the start, stop and wait ones below put the
  // slot text after -slot without quotes.
  return cat({"status -v -slot ", slot});
}
// repetitive picks " -rep" and otherwise " -single"; for example, slot 1 with repetitive set gives
// "start -slot 1 -rep".
std::string module_start_command(std::string_view slot, bool repetitive) {
  return cat({"start -slot ", slot, repetitive ? " -rep" : " -single"});
}
std::string module_stop_command(std::string_view slot) {
  return cat({"stop -slot ", slot});
}
std::string module_wait_complete_command(std::string_view slot, std::int32_t seconds) {
  // A negative seconds value leaves the number out, giving "wait -complete  -slot 1" with two
  // blanks; 30 gives "wait -complete 30 -slot 1".
  return cat({"wait -complete ", seconds >= 0 ? decimal(seconds) : "", " -slot ", slot});
}

std::string analyzer_source_command(std::string_view slot) {
  return cat({"analyzer -slot \"", slot, "\""});
}
std::string scope_source_command(std::string_view slot) {
  return cat({"scope -slot \"", slot, "\""});
}
std::string listing_source_command(std::string_view name) {
  return cat({"listing -n \"", name, "\""});
}
// Only the "Listing" type counts as text transport; every other type, including an empty one, does
// not.
bool is_text_transport(std::string_view acquisition_type) {
  return acquisition_type == "Listing";
}

std::string info_command(std::string_view source_command) {
  return cat({source_command, " -i"});
}
std::string analyzer_info_command(std::string_view slot) {
  return info_command(analyzer_source_command(slot));
}

std::string label_part(std::string_view label_list) {
  // An empty label list selects "all"; otherwise the list goes through quote_label_list.
  return label_list.empty() ? std::string("all") : quote_label_list(label_list);
}

result<std::string> range_part(const range_bound& start, const range_bound& end) {
  // Both bounds must hold the same alternative: two integers give " -r first..last", and two
  // doubles give " -t first..last" formatted with format_le. A mix fails with the message for the
  // start's type.
  if (auto* first = std::get_if<std::int32_t>(&start)) {
    auto* last = std::get_if<std::int32_t>(&end);
    if (!last) return invalid_argument(std::string(kRangeNotIntegers));
    return cat({" -r ", decimal(*first), "..", decimal(*last)});
  }
  if (auto* first = std::get_if<double>(&start)) {
    auto* last = std::get_if<double>(&end);
    if (!last) return invalid_argument(std::string(kRangeNotDoubles));
    return cat({" -t ", format_le(*first), "..", format_le(*last)});
  }
  // Reached when start holds neither an integer nor a double.
  return invalid_argument(std::string(kInvalidArgumentType));
}

result<std::string> data_command(std::string_view source_command, std::string_view label_list,
                                 const range_bound& start, const range_bound& end) {
  auto range = range_part(start, end);
  if (!range) return range.error();
  // For example, the source "analyzer -slot "1"" with an empty label list and states 0 and 99
  // gives "analyzer -slot "1" -d -l all -r 0..99".
  return cat({source_command, " -d -l ", label_part(label_list), *range});
}

std::string label_data_command(std::string_view slot, std::string_view label,
                               std::int32_t first_state, std::int32_t last_state) {
  // Has the same shape as data_command with integer bounds, but cannot fail because its state
  // range is always a pair of integers.
  return cat({analyzer_source_command(slot), " -d -l ", label_part(label), " -r ",
              decimal(first_state), "..", decimal(last_state)});
}

std::string trigger_recall_command(std::int32_t number) {
  return cat({"analyzer -trig recall ", decimal(number)});
}
std::string trigger_recall_command(std::string_view name) {
  return cat({"analyzer -trig recall ", quoted(name)});
}
std::string trigger_command(std::string_view on_condition, std::string_view store_condition) {
  return cat({"analyzer -trig ", quote_condition(on_condition), " store ",
              quote_condition(store_condition)});
}
std::string trigger_followed_by_command(std::string_view pre_condition,
                                        std::string_view store_condition1,
                                        std::string_view on_condition,
                                        std::string_view store_condition2) {
  return cat({"analyzer -trig ", quote_condition(pre_condition), " store ",
              quote_condition(store_condition1), " followedby ", quote_condition(on_condition),
              " store ", quote_condition(store_condition2)});
}
std::string trigger_duration_command(std::string_view on_condition, std::string_view lt_or_gt,
                                     double time) {
  return cat({"analyzer -trig duration ", quote_condition(on_condition), " ", lt_or_gt, " ",
              format_le(time)});
}

std::string channel_selector(const channel& c) {
  // A channel number selects with "-c 2"; a channel name selects with -l followed by the name in
  // double quotes.
  if (auto* number = std::get_if<std::int32_t>(&c)) return cat({"-c ", decimal(*number)});
  return cat({"-l ", quoted(std::get<std::string>(c))});
}
// Makes the same choice without a flag, for use after -tgsource.
std::string channel_bare(const channel& c) {
  if (auto* number = std::get_if<std::int32_t>(&c)) return decimal(*number);
  return quoted(std::get<std::string>(c));
}
std::string scope_value(double value) {
  // Puts one blank on each side of the formatted number, so a caller whose text already ends in a
  // blank yields two.
  return cat({" ", format_le(value), " "});
}

std::string scope_autoscale_command() {
  return "scope -autoscale";
}
std::string scope_measure_command(const channel& c, std::string_view measurement) {
  return cat({"scope ", channel_selector(c), " -meas ", measurement});
}
std::string scope_channel_range_query(const channel& c) {
  return cat({"scope ", channel_selector(c), " -range ?"});
}
std::string scope_channel_range_command(const channel& c, double value) {
  return cat({"scope ", channel_selector(c), " -range ", scope_value(value)});
}
std::string scope_channel_offset_query(const channel& c) {
  return cat({"scope ", channel_selector(c), " -offset ?"});
}
std::string scope_channel_offset_command(const channel& c, double value) {
  return cat({"scope ", channel_selector(c), " -offset ", scope_value(value)});
}
std::string scope_time_delay_query() {
  return "scope -delay ?";
}
std::string scope_time_delay_command(double value) {
  return cat({"scope -delay ", scope_value(value)});
}
std::string scope_time_range_query() {
  return "scope -trange ?";
}
std::string scope_time_range_command(double value) {
  return cat({"scope -trange ", scope_value(value)});
}
std::string scope_sweep_query() {
  return "scope -sweep ?";
}
std::string scope_sweep_command(std::string_view value) {
  return cat({"scope -sweep ", value});
}
std::string scope_trigger_mode_query() {
  return "scope -tgmode ?";
}
std::string scope_trigger_mode_command(std::string_view value) {
  return cat({"scope -tgmode ", value});
}
std::string scope_trigger_slope_query(const channel& c) {
  return cat({"scope -tgsource ", channel_bare(c), " -tgslope ?"});
}
std::string scope_trigger_slope_command(const channel& c, std::string_view value) {
  return cat({"scope -tgsource ", channel_bare(c), " -tgslope ", value});
}
std::string scope_trigger_level_query(const channel& c) {
  return cat({"scope -tgsource ", channel_bare(c), " -tglevel ?"});
}
std::string scope_trigger_level_command(const channel& c, double value) {
  return cat({"scope -tgsource ", channel_bare(c), " -tglevel ", scope_value(value)});
}

std::string emulator_reset_command() {
  return "emulator -reset";
}
std::string emulator_break_command() {
  return "emulator -break";
}
std::string emulator_run_command() {
  return "emulator -run";
}
std::string emulator_step_command() {
  return "emulator -step";
}
std::string pattgen_load_file_command(std::string_view file_name) {
  return cat({"pattgen -f \"", file_name, "\""});
}
// The query names the slot in quotes, while pattgen_vector_command names no slot and quotes its
// values with quote_vector_list.
std::string pattgen_vector_query(std::string_view slot, std::int32_t vector_number) {
  return cat({"pattgen -slot \"", slot, "\" -v ", decimal(vector_number)});
}
std::string pattgen_vector_command(std::int32_t vector_number, std::string_view label_values) {
  return cat({"pattgen -v ", decimal(vector_number), " ", quote_vector_list(label_values)});
}

std::string tools_command() {
  return "tools";
}
std::string fileout_save_command(std::string_view file_name) {
  // An empty file name leaves out -f; a non-empty one is appended without quotes, unlike in the
  // config commands.
  if (file_name.empty()) return "fileout -s";
  return cat({"fileout -s -f ", file_name});
}
std::string compare_pairs_command(std::string_view compare_name) {
  return command_to_name("compare -l", compare_name);
}
std::string compare_mask_command(std::string_view compare_name, std::string_view pair_name,
                                 std::string_view mask) {
  // The pair name goes through quote_label_list, the mask follows "=" unchanged, and the tool name
  // comes last through name_suffix.
  return cat({"compare -m ", quote_label_list(pair_name), "=", mask, name_suffix(compare_name)});
}
std::string compare_execute_command() {
  return "compare -x";
}
std::string compare_info_command() {
  return "compare -i";
}

std::string load_config_command(std::string_view file_name) {
  return cat({"config -l \"", file_name, "\""});
}
std::string save_config_command(std::string_view file_name) {
  return cat({"config -s -f \"", file_name, "\""});
}
std::string start_command(bool repetitive, bool group_only) {
  // group_only adds " -g" before the mode; for example, start_command(true, true) gives "start -g
  // -rep".
  return cat({"start", group_only ? " -g" : "", repetitive ? " -rep" : " -single"});
}
std::string stop_command(bool group_only) {
  return cat({"stop", group_only ? " -g" : ""});
}
std::string status_command(bool group_only) {
  return cat({"status", group_only ? " -g" : ""});
}
std::string status_msg_command(bool group_only) {
  // With group_only set this gives "status -v  -g" with two blanks; without it, "status -v " with
  // a trailing blank.
  return cat({"status -v ", group_only ? " -g" : ""});
}
std::string target_control_port_query() {
  return "ctl_port ?";
}
std::string target_control_port_command(std::string_view value) {
  return cat({"ctl_port ", value});
}
std::string panel_lock_command(std::string_view message) {
  // An empty message gives "lock " with a trailing blank and no quotes.
  return cat({"lock ", message.empty() ? std::string() : quoted(message)});
}
std::string panel_unlock_command() {
  return "unlock";
}
std::string wait_complete_command(std::int32_t seconds, bool group_only) {
  // A negative seconds value leaves the number out, as in module_wait_complete_command; for
  // example, 10 with group_only gives "wait -complete 10 -g".
  return cat({"wait -complete ", seconds >= 0 ? decimal(seconds) : "", group_only ? " -g" : ""});
}
std::string version_command(std::string_view sw_package) {
  return cat({"version ", sw_package});
}
std::string clear_command() {
  return "clear";
}

}  // namespace kn::inst
