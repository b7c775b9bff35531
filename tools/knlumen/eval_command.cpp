/*
 * Registers the eval subcommand, which runs statements through one evaluator and one
 * statement_printer. The statements come either from the command line or from a macro file or
 * standard input, and the callback refuses both or neither. Each statement's outcome is printed as
 * it runs. Any failure turns into exit status 1 only after every statement has had its turn.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/knlumen/commands.h"
#include "tools/knlumen/eval_runner.h"

namespace kn::cli {
namespace {

// Runs the macro file `path` ("-" for standard input).
int run_macro_file(evaluator& eval, const std::string& path, statement_printer& printer) {
  if (path == "-") return run_macro(eval, std::cin, "stdin", printer);
  // stat is checked before opening, so a missing path reports errno's text and a directory is
  // refused with its own message rather than handed to the line reader.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw std::runtime_error("cannot read '" + path + "': " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw std::runtime_error("cannot read '" + path + "': Is a directory");
  // Binary mode keeps '\r' bytes; run_macro removes one trailing '\r' from each line itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read '" + path + "': " + std::strerror(errno));
  return run_macro(eval, in, path, printer);
}

}  // namespace

void add_eval_command(CLI::App& app) {
  struct options {
    bool json = false;
    std::string file;
    std::vector<std::string> statements;
  };
  auto opts = std::make_shared<options>();
  CLI::App* cmd = app.add_subcommand(
      "eval", "Run late-bound automation statements in order, one output line each");
  cmd->add_flag("--json", opts->json, "Print each line as one JSON object");
  cmd->add_option("-f,--file", opts->file,
                  "Run the statements of a file, one a line ('-' reads standard input)");
  cmd->add_option("statement", opts->statements,
                  "An expression, name := expression, or expression = value");
  cmd->footer(
      "Heads: a variable, CreateObject(\"ProgID\"), a literal (\"text\", 5, &H1F, 1.5, True, "
      "False, Empty, CInt/CLng/CDbl/CByte(n)) or a member of a KNLumen.Instrument created on "
      "first use. A variable passed alone is passed by reference; (n) passes its value. A ' "
      "starts a comment. Each failure is one line on stderr; the exit status is 1 when any "
      "statement failed.");
  cmd->callback([opts] {
    const bool from_file = !opts->file.empty();
    if (from_file && !opts->statements.empty())
      throw std::runtime_error(
          "give the statements either on the command line or with -f, not both");
    if (!from_file && opts->statements.empty())
      throw std::runtime_error("eval needs statements, or -f FILE to read them from a file");
    statement_printer printer{opts->json ? output_style::json : output_style::plain, std::cout,
                              std::cerr};
    {
      evaluator eval;
      if (from_file)
        run_macro_file(eval, opts->file, printer);
      else
        run_statements(eval, opts->statements, printer);
    }
    // Failures were already printed line by line, so this exception only sets the exit status; the
    // return values of the runners are not needed because printer.failed counts them.
    if (printer.failed) throw CLI::RuntimeError(1);
  });
}

}  // namespace kn::cli
