/*
 * Carries text between the instrument and UTF-8: incoming bytes go to the code-page converter,
 * outgoing text stays as it is or becomes one Windows-1252 byte per character.
 */
#include "gateway/code_page.h"

#include <cstdlib>
#include <cstring>

#include "platform/automation/code_page.h"
#include "platform/automation/utf8.h"

namespace kn::gateway {

std::string text_from_instrument(std::string_view bytes) {
  return code_page::to_utf8(bytes);
}

std::string text_for_instrument(std::string_view utf8, bool single_byte) {
  if (!single_byte) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  // Every pass consumes at least one byte, so malformed input cannot stall the loop.
  while (!utf8.empty()) {
    char32_t c = U'?';
    std::size_t n = utf8::sequence(utf8, &c);
    if (n == 0) n = 1;  // not UTF-8 to begin with: cannot be said in the code page either
    out += code_page::to_1252(c);
    utf8.remove_prefix(n);
  }
  return out;
}

bool single_byte_from_environment() {
  const char* value = std::getenv("KN_CODEPAGE");
  // Only the exact value "1252" counts; an unset or any other value keeps UTF-8.
  return value && std::strcmp(value, "1252") == 0;
}

}  // namespace kn::gateway
