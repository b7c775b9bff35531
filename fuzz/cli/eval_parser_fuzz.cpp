// Statements of `knlumen eval` come from the command line and macro files: any bytes must give a
// statement or a syntax error pointing inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/knlumen/eval_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto r = kn::cli::parse_statement(text);
  // A line a macro skips is one the parser finds empty.
  if (kn::cli::is_blank_statement(text) && !std::holds_alternative<kn::cli::parse_error>(r))
    std::abort();
  if (kn::cli::without_comment(text).size() > size) std::abort();
  if (auto* e = std::get_if<kn::cli::parse_error>(&r)) {
    if (e->column < 1 || e->column > size + 1 || e->message.empty()) std::abort();
  } else {
    volatile std::size_t n = kn::cli::describe(std::get<kn::cli::statement>(r)).size();
    (void)n;
  }
  return 0;
}
