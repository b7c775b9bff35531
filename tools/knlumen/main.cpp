// knlumen: the command line of the system. Every failure is one line on stderr and exit status 1;
// every success exit status 0.
#include <exception>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/knlumen/commands.h"

namespace {
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}
}  // namespace

int main(int argc, char** argv) {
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

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::cout << "knlumen 1.0.0\n";
    return 0;
  } catch (const CLI::RuntimeError& e) {
    return e.get_exit_code() == 0 ? 0 : 1;  // the command has printed its own error
  } catch (const CLI::ParseError& e) {
    std::cerr << "knlumen: " << one_line(e.what()) << " (see knlumen --help)\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "knlumen: " << one_line(e.what()) << "\n";
    return 1;
  }
  return 0;
}
