// The lines a gateway sends by itself: session start and close, the lock handshake of a
// run-control client, the registration of a run-control session with the analyzer session, and
// the prompt character.

#include <algorithm>

#include "tools/kninstsim/instrument_sim.h"
#include "tools/kninstsim/model.h"

namespace kn::sim {
namespace {

// Reads "-u user -h host" (the quotes are gone already) and any option words.
bool take_identity(client_session& session, const std::vector<std::string>& args,
                   std::size_t from) {
  // -u and -h take the following word. A trailing -u or -h without a value fails, like any other
  // unknown word, while -e and -a are accepted and have no effect. On failure started stays as it
  // was, but a user or host read before the bad word is kept. A repeated -u keeps the last value.
  for (std::size_t i = from; i < args.size(); ++i) {
    if (args[i] == "-u" && i + 1 < args.size()) {
      session.user = args[++i];
    } else if (args[i] == "-h" && i + 1 < args.size()) {
      session.host = args[++i];
    } else if (args[i] != "-e" && args[i] != "-a") {
      return false;
    }
  }
  // No words from `from` on also counts as a start, with user and host left unchanged.
  session.started = true;
  return true;
}

// The texts of a macro body's echo: its quoted parts, one line each.
std::vector<std::string> echo_lines(const std::string& body) {
  std::vector<std::string> lines;
  std::size_t i = 0;
  // Quotes pair off in order and a final unmatched quote is ignored: x "a" y "b c" gives the lines
  // "a" and "b c".
  while ((i = body.find('"', i)) != std::string::npos) {
    const std::size_t end = body.find('"', i + 1);
    if (end == std::string::npos) break;
    lines.push_back(body.substr(i + 1, end - i - 1));
    i = end + 1;
  }
  return lines;
}

void register_session_commands(command_table& table) {
  table.add("session", "session -s [-e|-a] -u USER -h HOST | session -r",
            [](client_session& s, const parsed_command& c, line_reply& r) {
              // Only the analyzer service accepts this command. -r must stand alone: "session -r
              // x" falls through to the usage error, as does anything not starting with -s.
              if (s.service() != service_kind::analyzer) {
                r.error("session is a command of the analyzer service");
              } else if (!c.args.empty() && c.args[0] == "-r" && c.args.size() == 1) {
                s.started = false;
              } else if (c.args.empty() || c.args[0] != "-s" || !take_identity(s, c.args, 1)) {
                r.error("usage: session -s [-e|-a] -u USER -h HOST | session -r");
              }
            });
  // One name for two lines: the run-control session start and the start of a run.
  table.add("start",
            "start [-e|-a] -u USER -h HOST | start [-g] -single|-rep | start -slot S -single|-rep",
            [](client_session& s, const parsed_command& c, line_reply& r) {
              // A run start is recognised first, whatever the service; only other start lines are
              // session starts, and those take no -s word.
              if (is_run_start(c)) {
                run_start(s, c, r);
              } else if (s.service() != service_kind::run_control) {
                r.error("start is a command of the run-control service");
              } else if (!take_identity(s, c.args, 0)) {
                r.error("usage: start [-e|-a] -u USER -h HOST");
              }
            });
  table.add("end", "end [-r]", [](client_session& s, const parsed_command& c, line_reply& r) {
    // end and end -r both just clear started; anything else is a usage error.
    if (c.args.size() > 1 || (c.args.size() == 1 && c.args[0] != "-r")) {
      r.error("usage: end [-r]");
    } else {
      s.started = false;
    }
  });
  table.add("lanlk", "lanlk -e|-d", [](client_session&, const parsed_command& c, line_reply& r) {
    // Only the argument is checked; no lock state is kept.
    if (c.args.size() != 1 || (c.args[0] != "-e" && c.args[0] != "-d"))
      r.error("usage: lanlk -e|-d");
  });
  table.add("lockinfo", "lockinfo", [](client_session& s, const parsed_command&, line_reply& r) {
    // The macros belong to the instrument and are reached from each of its sessions, so they are
    // read under the instrument mutex.
    std::lock_guard lock(s.instrument().mutex);
    const auto& macros = s.instrument().macros;
    // Without a lockinfo macro the answer is empty, leaving only the prompt.
    if (auto it = macros.find("lockinfo"); it != macros.end()) {
      for (const std::string& line : echo_lines(it->second)) r.line(line);
    }
  });
  table.add("mac", "mac NAME={BODY} | mac -d NAME",
            [](client_session& s, const parsed_command& c, line_reply& r) {
              std::lock_guard lock(s.instrument().mutex);
              auto& macros = s.instrument().macros;
              if (c.args.size() == 2 && c.args[0] == "-d") {
                // Deleting gives no error answer, whether or not the name existed.
                macros.erase(c.args[1]);
                return;
              }
              // c.rest must read NAME={BODY}: a non-empty name, '{' right after the first '=', and
              // '}' at the end. The npos test comes first, so back() is never reached on an empty
              // rest. The stored body keeps its braces: mac m={echo "x"} stores {echo "x"} under
              // m, overwriting any existing m.
              const std::size_t equals = c.rest.find('=');
              if (equals == 0 || equals == std::string::npos ||
                  c.rest.find('{', equals) != equals + 1 || c.rest.back() != '}') {
                r.error("usage: mac NAME={BODY} | mac -d NAME");
                return;
              }
              macros[c.rest.substr(0, equals)] = c.rest.substr(equals + 1);
            });
  table.add("po", "po -p >|$", [](client_session& s, const parsed_command& c, line_reply& r) {
    if (c.args.size() == 2 && c.args[0] == "-p" && (c.args[1] == ">" || c.args[1] == "$")) {
      // The new prompt character already shows in this command's own prompt.
      s.prompt_char = c.args[1][0];
    } else {
      r.error("usage: po -p >|$");
    }
  });
  table.add("reg_rc", "reg_rc \"ADDRESS\" PORT",
            [](client_session& s, const parsed_command& c, line_reply& r) {
              // The port must be one to five digits, which keeps std::stoi within int; the address
              // is taken as given.
              if (s.service() != service_kind::analyzer || c.args.size() != 2 ||
                  c.args[1].empty() ||
                  !std::all_of(c.args[1].begin(), c.args[1].end(),
                               [](char ch) { return ch >= '0' && ch <= '9'; }) ||
                  c.args[1].size() > 5) {
                r.error("usage: reg_rc \"ADDRESS\" PORT (analyzer service)");
                return;
              }
              std::lock_guard lock(s.instrument().mutex);
              // A later reg_rc replaces the earlier registration, which sim registered reads back
              // from any session of the instrument.
              s.instrument().registered_run_control.emplace(c.args[0], std::stoi(c.args[1]));
            });
}

const command_set session_commands(register_session_commands);

}  // namespace
}  // namespace kn::sim
