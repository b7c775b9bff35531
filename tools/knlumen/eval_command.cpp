#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/knlumen/commands.h"
#include "tools/knlumen/eval_runner.h"

namespace kn::cli {

void add_eval_command(CLI::App& app) {
  struct options {
    bool json = false;
    std::vector<std::string> statements;
  };
  auto opts = std::make_shared<options>();
  CLI::App* cmd = app.add_subcommand(
      "eval", "Run late-bound automation statements in order, one output line each");
  cmd->add_flag("--json", opts->json, "Print each line as one JSON object");
  cmd->add_option("statement", opts->statements,
                  "An expression, name := expression, or expression = value")
      ->required();
  cmd->footer(
      "Heads: a variable, CreateObject(\"ProgID\"), a literal (\"text\", 5, 1.5, True, False, "
      "Empty, CInt/CLng/CDbl/CByte(n)) or a member of a KNLumen.Instrument created on first "
      "use. A variable passed alone is passed by reference; (n) passes its value.");
  cmd->callback([opts] {
    int failed;
    {
      evaluator eval;
      failed = run_statements(eval, opts->statements,
                              opts->json ? output_style::json : output_style::plain, std::cout);
    }
    if (failed) {
      std::cerr << "knlumen eval: " << failed << " of " << opts->statements.size()
                << (opts->statements.size() == 1 ? " statement" : " statements") << " failed\n";
      throw CLI::RuntimeError(1);
    }
  });
}

}  // namespace kn::cli
