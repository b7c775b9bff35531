// knrbwrite: writes Rapid Block data files for demos, tests and measurements.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include <CLI/CLI.hpp>

#include "Controls/KNLumenDataCtl/RapidBlockFile/sample_file.h"
#include "Controls/KNLumenDataCtl/RapidBlockFile/writer.h"

int main(int argc, char** argv) {
  CLI::App app{"Writes Rapid Block data files"};
  // Exactly one of the three subcommands must be given; they share the FILE and --crlf options,
  // which bind to the same variables.
  app.require_subcommand(1);
  std::string out;
  bool crlf = false;
  std::int32_t rows = 1000;
  int labels = 16;

  auto* sample =
      app.add_subcommand("sample", "the demo sample: a state listing and a timing data set");
  auto* constructs =
      app.add_subcommand("constructs", "a small file holding every construct of the format");
  auto* generate = app.add_subcommand("generate", "a large listing of unsigned 32-bit labels");
  for (auto* sub : {sample, constructs, generate}) {
    sub->add_option("FILE", out, "the file to write")->required();
    sub->add_flag("--crlf", crlf, "CR LF line ends");
  }
  // --rows and --labels belong to generate alone; the ranges reject values outside 0 to 2^30 and 0
  // to 500 before anything is written.
  generate->add_option("--rows", rows, "rows per label")->check(CLI::Range(0, 1 << 30));
  generate->add_option("--labels", labels, "number of labels")->check(CLI::Range(0, 500));
  CLI11_PARSE(app, argc, argv);

  try {
    const kn::rb_write_options options{crlf};
    if (generate->parsed()) {
      // Generated output goes through a stream opened here, so failures to create the file and to
      // write it are both reported with its name. The flush before the final check makes buffered
      // write errors show up.
      std::ofstream file(out, std::ios::binary | std::ios::trunc);
      if (!file) throw std::runtime_error("Unable to create '" + out + "'");
      kn::write_generated_listing(file, rows, labels, options);
      file.flush();
      if (!file) throw std::runtime_error("Unable to write '" + out + "'");
    } else {
      // constructs is the remaining case once generate and sample are ruled out.
      kn::write_rapid_block_file(
          out, sample->parsed() ? kn::make_sample_file() : kn::make_constructs_file(), options);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "knrbwrite: %s\n", e.what());
    return 1;
  }
  return 0;
}
