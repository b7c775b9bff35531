/*
 * Parses command lines and sends each command to a handler looked up by name. split_commands cuts
 * a line at ';' outside quotes and braces, and split_words cuts each command into words. run then
 * looks the words up, trying a two-word name before a one-word one, builds a parsed_command and
 * calls the handler. It stops the line on an unknown name, a failed reply or a reply that ends the
 * session. Each command_set built at namespace scope appends a registration function to one shared
 * list, and register_all replays that list into a table.
 */
#include "tools/kninstsim/command_table.h"

#include "tools/kninstsim/session.h"

namespace kn::sim {
namespace {

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

namespace {
// A function-local static is constructed on first use, so command_set constructors running during
// static initialization of other files always find the vector ready, whatever the files'
// initialization order.
std::vector<void (*)(command_table&)>& command_sets() {
  static std::vector<void (*)(command_table&)> sets;
  return sets;
}
}  // namespace

command_set::command_set(void (*register_commands)(command_table& table)) {
  command_sets().push_back(register_commands);
}

void command_set::register_all(command_table& table) {
  for (auto* register_commands : command_sets()) register_commands(table);
}

std::vector<std::string> split_commands(std::string_view line) {
  std::vector<std::string> commands;
  bool quoted = false;
  int braces = 0;
  std::size_t start = 0;
  // i runs one past the end, where a ';' sentinel flushes the last command; at that position the
  // split happens even inside an unclosed quote or brace.
  for (std::size_t i = 0; i <= line.size(); ++i) {
    const char c = i < line.size() ? line[i] : ';';
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '{') {
      ++braces;
    } else if (!quoted && c == '}' && braces > 0) {
      --braces;
    } else if (c == ';' && ((!quoted && braces == 0) || i == line.size())) {
      const std::string_view part = trim(line.substr(start, i - start));
      if (!part.empty()) commands.emplace_back(part);
      start = i + 1;
    }
  }
  return commands;
}

std::vector<std::string> split_words(std::string_view command) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && blank(command[i])) ++i;
    if (i == command.size()) break;
    std::string word;
    bool quoted = false;
    int braces = 0;
    // Inside quotes or braces a blank does not end the word, so "a b" and {c d} each stay one
    // word.
    for (; i < command.size() && (quoted || braces > 0 || !blank(command[i])); ++i) {
      const char c = command[i];
      // Quotes toggle only outside braces and are dropped; inside braces they are kept as text, so
      // {x "y z"} comes back whole with its quotes.
      if (braces == 0 && c == '"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted && c == '{') ++braces;
      if (!quoted && c == '}' && braces > 0) --braces;
      word.push_back(c);
    }
    words.push_back(std::move(word));
  }
  return words;
}

void command_table::add(std::string name, std::string usage, command_handler handler) {
  // Adding an existing name replaces its usage and handler.
  entries_[std::move(name)] = {std::move(usage), std::move(handler)};
}

void command_table::run(client_session& session, std::string_view line, line_reply& reply) const {
  for (const std::string& text : split_commands(line)) {
    std::vector<std::string> words = split_words(text);
    if (words.empty()) continue;
    const table_entry* entry = nullptr;
    std::size_t used = 1;
    if (words.size() > 1) {
      if (auto it = entries_.find(words[0] + " " + words[1]); it != entries_.end()) {
        entry = &it->second;
        used = 2;
      }
    }
    if (!entry) {
      if (auto it = entries_.find(words[0]); it != entries_.end()) entry = &it->second;
    }
    if (!entry) {
      reply.error("unknown command \"" + words[0] + "\"");
      // Returning here also skips the rest of the line; commands before the unknown one have
      // already run.
      return;
    }
    parsed_command command;
    for (std::size_t w = 0; w < used; ++w) command.name += (w ? " " : "") + words[w];
    command.args.assign(words.begin() + static_cast<std::ptrdiff_t>(used), words.end());
    // The raw rest: skip the name's words in the text.
    std::string_view rest = trim(text);
    for (std::size_t w = 0; w < used; ++w) {
      while (!rest.empty() && !blank(rest.front())) rest.remove_prefix(1);
      rest = trim(rest);
    }
    command.rest = std::string(rest);
    entry->handler(session, command, reply);
    // A failed reply or one ending the session stops the remaining commands of the line.
    if (reply.failed() || reply.ends_session()) return;
  }
}

std::vector<std::string> command_table::usage() const {
  std::vector<std::string> lines;
  // entries_ is a std::map, so the lines come out sorted by command name.
  for (const auto& [name, entry] : entries_) lines.push_back(entry.usage);
  return lines;
}

}  // namespace kn::sim
