// knlumen: the command line of the system. Every failure is one line on stderr and exit status 1;
// every success exit status 0.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unistd.h>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/knlumen/commands.h"

namespace {
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}
// "send, shell, ..." in the order they were added.
std::string subcommand_names(CLI::App& app) {
  std::string names;
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (!names.empty()) names += ", ";
    names += sub->get_name();
  }
  return names;
}

// Output that could not be written is a failure, never a silent success (a full disk, a closed
// pipe, > /dev/full).
bool output_written() {
  errno = 0;
  std::cout.flush();
  const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
  if (!failed) return true;
  int err = errno;
  // The stream may have failed on an earlier write, its reason since lost: ask the file again.
  if (err == 0 && ::write(STDOUT_FILENO, "\n", 1) < 0) err = errno;
  std::cerr << "knlumen: cannot write the output"
            << (err ? std::string(": ") + std::strerror(err) : std::string()) << "\n";
  return false;
}

CLI::App* find_subcommand(CLI::App& app, const std::string& name) {
  for (CLI::App* sub : app.get_subcommands({}))
    if (sub->check_name(name)) return sub;
  return nullptr;
}

// A missing or unknown subcommand, at any level ("file frob"), is named with the subcommands
// there are; false when one was.
bool check_subcommands(CLI::App& app, int argc, char** argv) {
  CLI::App* level = &app;
  std::string path = "knlumen";
  for (int at = 1; !level->get_subcommands({}).empty(); ++at) {
    if (at < argc && argv[at][0] == '-') return true;  // help, version: the parser answers
    CLI::App* sub = at < argc ? find_subcommand(*level, argv[at]) : nullptr;
    if (!sub) {
      std::cerr << "knlumen: "
                << (at < argc ? "unknown subcommand '" + one_line(argv[at]) + "'"
                              : std::string("no subcommand"))
                << (level == &app ? std::string() : " of " + level->get_name())
                << "; the subcommands are " << subcommand_names(*level) << " (see " << path
                << " --help)\n";
      return false;
    }
    level = sub;
    path += " " + sub->get_name();
  }
  return true;
}

// The subcommand named by the whole command line when it is given nothing it needs ("knlumen
// data"): its --help answers better than the first missing argument would. Null otherwise.
CLI::App* bare_subcommand(CLI::App& app, int argc, char** argv) {
  CLI::App* level = &app;
  for (int at = 1; at < argc; ++at) {
    level = find_subcommand(*level, argv[at]);
    if (!level) return nullptr;
  }
  if (level == &app || !level->get_subcommands({}).empty()) return nullptr;
  for (const CLI::Option* option : level->get_options())
    if (option->get_required()) return level;
  return nullptr;
}

int finish(int status) {
  return output_written() ? status : 1;
}
}  // namespace

int main(int argc, char** argv) {
  // A file past the size limit is a failed write that the command reports and cleans up after,
  // not the end of the process with a half-written file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  CLI::App app("knlumen: drive a networked logic analysis instrument and its automation objects",
               "knlumen");
  // Exactly one subcommand: once it is chosen, words like "data" are its arguments, not another
  // subcommand.
  app.require_subcommand(1);
  kn::cli::add_eval_command(app);
  kn::cli::add_file_command(app);
  kn::cli::add_send_command(app);
  kn::cli::add_instrument_commands(app);
  kn::cli::add_describe_command(app);

  app.set_version_flag("--version", std::string("knlumen ") + KN_RELEASE,
                       "The program's name and version");

  if (!check_subcommands(app, argc, argv)) return 1;
  std::vector<char*> words(argv, argv + argc);
  char help_flag[] = "--help";
  if (bare_subcommand(app, argc, argv)) words.push_back(help_flag);
  try {
    app.parse(static_cast<int>(words.size()), words.data());
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return finish(0);
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return finish(0);
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    return finish(0);
  } catch (const CLI::RuntimeError& e) {
    return finish(e.get_exit_code() == 0 ? 0 : 1);  // the command has printed its own error
  } catch (const CLI::ParseError& e) {
    std::cerr << "knlumen: " << one_line(e.what()) << " (see knlumen --help)\n";
    return 1;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "knlumen: " << one_line(e.what()) << "\n";
    return 1;
  }
  return finish(0);
}
