#pragma once

// What the vocabulary of the object model shares with the rest of the stand-in instrument: the
// run start that the session start line also answers to, and the malformed-reply switches.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/kninstsim/command_table.h"
#include "tools/kninstsim/frame.h"

namespace kn::sim {

// A "start" line that starts a run ("-single", "-rep", "-g", "-slot") rather than a session.
bool is_run_start(const parsed_command& command);
void run_start(client_session& session, const parsed_command& command, line_reply& reply);

// The replies that can be made malformed, one kind at a time ("off": none):
//   module   module lines lack their quoted description
//   tool     tool lines lack the ':'
//   pair     compare pair lines carry a mask clause not reading (mask=0x...)
//   version  the version reads "A.01.30"
//   info     the information reply stops after its first three lines
//   count    the information reply's count line reads "labels: N"
//   label    label lines lack the quotes around the name
//   block    data blocks announce 0 bytes per row and hold no row bytes
//   narrow   data blocks have rows one byte narrower than the labels
//   scope    scope numbers and measurements come without a number
//   compare  "compare -i" does not start with the number of differences
const std::vector<std::string>& malformed_kinds();
bool is_malformed_kind(std::string_view kind);

// ---- Shared by the files of the vocabulary

// A word of a command's raw text: blanks separate, "quoted text" is one word, a comma is a word
// of its own. `begin` and `end` locate it in the text.
struct raw_word {
  std::string text;
  bool quoted = false;
  std::size_t begin = 0, end = 0;
};
std::vector<raw_word> words_of(std::string_view text);

// Removes "NAME VALUE" from `words` and returns VALUE ("" when NAME ends the words), or nothing
// when NAME is absent. `span`, when given, receives the raw text's range of the two words.
std::optional<std::string> take_option(std::vector<raw_word>& words, std::string_view name,
                                       std::pair<std::size_t, std::size_t>* span = nullptr);

// State of the object model's vocabulary, one per instrument (under instrument_sim::mutex).
struct object_model_state {
  std::uint32_t run_id = 1;
  std::map<std::string, bool> running;  // slot -> a repetitive run goes on
  std::string control_port = "COM1";
  bool locked = false;
  std::string lock_message;
  std::map<std::string, std::string> triggers;  // slot -> the trigger text last sent
  struct channel {
    double range = 4, offset = 0, level = 0;
    std::string slope = "rising";
  };
  struct scope {
    std::map<std::size_t, channel> channels;  // by label index
    double delay = 0, time_range = 1e-3;
    std::string sweep = "triggered", mode = "edge";
  };
  std::map<std::string, scope> scopes;  // slot -> settings
  std::map<std::string, std::map<std::int64_t, std::map<std::string, std::string>>> vectors;
  struct compare {
    bool ready = false;
    std::vector<std::optional<std::uint64_t>> masks;  // per pair
    std::int64_t differences = 0;
  };
  std::map<std::string, compare> compares;  // tool name -> state
};
object_model_state& model_state(client_session& session);  // with instrument_sim::mutex held

// Answers the acquisition part of a source line ("-i" or "-d -l ... -r|-t ...") from `module`;
// `words` hold the line's words after the command name, the source's own words removed.
void answer_acquisition(client_session& session, line_reply& reply, const frame_module& module,
                        const std::vector<raw_word>& words, bool listing,
                        const std::string& source);

// The malformed kind of the session's replies ("" for none).
const std::string& malformed(client_session& session);

}  // namespace kn::sim
