#pragma once

// The stand-in instrument's command vocabulary: a table from command names to handlers. Each
// part of the vocabulary (session lines, the simulator's own test commands, and later the
// modules, tools and acquisitions of the object model) registers its commands from its own file.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kn::sim {

class line_reply;
class client_session;

// One command of a line: its name, its words (quotes removed, {braced} text kept whole) and the
// raw text after the name.
struct parsed_command {
  std::string name;
  std::vector<std::string> args;
  std::string rest;
};

using command_handler =
    std::function<void(client_session& session, const parsed_command& command, line_reply& reply)>;

class command_table {
 public:
  // `name` is one word ("lockinfo") or two ("sim lines"); the two-word form wins at lookup.
  void add(std::string name, std::string usage, command_handler handler);

  // Runs every command of a line (commands separated by ';' outside quotes and braces). An
  // unknown command answers "!ERROR unknown command ..." and stops the line.
  void run(client_session& session, std::string_view line, line_reply& reply) const;

  // Usage lines of every command, sorted by name.
  std::vector<std::string> usage() const;

 private:
  struct table_entry {
    std::string usage;
    command_handler handler;
  };
  std::map<std::string, table_entry> entries_;
};

// Registers a part of the vocabulary from its own file: every instrument_sim's table gets the
// commands of every part, e.g. at namespace scope in modules.cpp:
//   static const kn::sim::command_set module_commands(register_module_commands);
class command_set {
 public:
  explicit command_set(void (*register_commands)(command_table& table));
  // Adds the commands of every part registered so far.
  static void register_all(command_table& table);
};

// Splits a line into commands at ';' outside quotes and braces.
std::vector<std::string> split_commands(std::string_view line);

// Splits one command into words: blanks separate, "quoted text" is one word without its quotes,
// {braced text} stays whole with its braces.
std::vector<std::string> split_words(std::string_view command);

}  // namespace kn::sim
