/*
 * Finds a service's port by name, first in the file named by KN_SERVICES and then through
 * getservbyname_r. find_service reads the text line by line and drops everything after '#'. The
 * first word of a line is the official name, the second must be PORT/PROTOCOL with the wanted
 * protocol, and any later words are aliases. The first line that matches on protocol and on name
 * or alias wins.
 */
#include "platform/net/sockets.h"

#include <cstdlib>
#include <fstream>
#include <netdb.h>
#include <netinet/in.h>
#include <string>

namespace kn::net {
namespace {

// A services file larger than this is no services file; reading stops there.
constexpr std::size_t kMaxServicesFile = 4u << 20;

// Newlines are not blanks here, because lines are split before words are taken.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Splits off the next blank-separated word of `rest`.
std::string_view next_word(std::string_view& rest) {
  std::size_t i = 0;
  while (i < rest.size() && is_blank(rest[i])) ++i;
  std::size_t j = i;
  while (j < rest.size() && !is_blank(rest[j])) ++j;
  const std::string_view word = rest.substr(i, j - i);
  rest.remove_prefix(j);
  return word;
}

// "6500/tcp" -> port when the protocol matches.
std::optional<std::uint16_t> parse_port(std::string_view word, std::string_view protocol) {
  const std::size_t slash = word.find('/');
  // A slash past position 5 would mean more than five digits, which is more than any valid port
  // has.
  if (slash == std::string_view::npos || slash == 0 || slash > 5) return std::nullopt;
  if (word.substr(slash + 1) != protocol) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < slash; ++i) {
    if (word[i] < '0' || word[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(word[i] - '0');
  }
  // Port 0 and values above 65535 are refused, so 70000/tcp is skipped.
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::uint16_t> find_service(std::string_view text, std::string_view name,
                                          std::string_view protocol) {
  if (name.empty()) return std::nullopt;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);

    const std::string_view official = next_word(line);
    if (official.empty()) continue;
    const auto port = parse_port(next_word(line), protocol);
    // A line with a bad port or another protocol is skipped even when its name matches.
    if (!port) continue;
    bool match = official == name;
    for (std::string_view alias = next_word(line); !match && !alias.empty();
         alias = next_word(line)) {
      match = alias == name;
    }
    if (match) return port;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> lookup_service(std::string_view name, std::string_view protocol) {
  if (const char* path = std::getenv("KN_SERVICES"); path && *path) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string text;
      char block[8192];
      // The size is checked before each block is read, so up to one block more than
      // kMaxServicesFile can end up in text.
      while (text.size() < kMaxServicesFile && in.read(block, sizeof block).gcount() > 0)
        text.append(block, static_cast<std::size_t>(in.gcount()));
      if (auto port = find_service(text, name, protocol)) return port;
    }
  }
  const std::string n(name);
  const std::string p(protocol);
  servent entry{};
  servent* found = nullptr;
  char buffer[4096];
  if (getservbyname_r(n.c_str(), p.c_str(), &entry, buffer, sizeof buffer, &found) == 0 && found)
    return ntohs(static_cast<std::uint16_t>(found->s_port));
  return std::nullopt;
}

}  // namespace kn::net
