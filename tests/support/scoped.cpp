/*
 * Gives tests process-wide settings that destructors undo: an environment variable restored to its
 * earlier value or removed, a services file under the temporary folder named through KN_SERVICES,
 * and a temporary folder optionally entered as the working directory. refused_loopback_port finds
 * a pair of consecutive ports where connecting fails at the time of the call.
 */
#include "tests/support/scoped.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kn::test {
namespace {

std::string temp_root() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// mkstemp replaces the trailing XXXXXX in place and opens the file; an empty path on failure tells
// the destructor there is nothing to unlink. A failing write stops early and leaves the file
// short.
std::string make_temp_file(const std::string& text) {
  std::string path = temp_root() + "/kn-services-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return {};
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

}  // namespace

scoped_env::scoped_env(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Saved before the change, so the destructor can tell an unset variable from an empty one.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

scoped_env::~scoped_env() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

scoped_services::scoped_services(
    std::initializer_list<std::pair<std::string, std::uint16_t>> entries) {
  std::ostringstream text;
  // Entries {"a", 4000} give a line "a<TAB>4000/tcp" after this comment line.
  text << "# services of a test\n";
  for (const auto& [name, port] : entries) text << name << "\t" << port << "/tcp\n";
  path_ = make_temp_file(text.str());
  env_.emplace("KN_SERVICES", path_);
}

scoped_services::scoped_services(const std::string& text) {
  path_ = make_temp_file(text);
  env_.emplace("KN_SERVICES", path_);
}

scoped_services::~scoped_services() {
  // The variable is restored before the file is removed, so it never names a removed file.
  env_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
}

scoped_temp_dir::scoped_temp_dir(bool enter, const std::string& prefix) {
  std::string pattern = temp_root() + "/" + prefix + "XXXXXX";
  if (::mkdtemp(pattern.data())) path_ = pattern;
  if (enter && !path_.empty()) {
    char cwd[4096];
    // previous_ is cleared when chdir fails, so the destructor does not change folder back.
    if (::getcwd(cwd, sizeof cwd)) previous_ = cwd;
    if (::chdir(path_.c_str()) != 0) previous_.clear();
  }
}

scoped_temp_dir::~scoped_temp_dir() {
  // Leaves the folder before removal, so the process is not left in a deleted tree; a failing
  // chdir is ignored.
  if (!previous_.empty() && ::chdir(previous_.c_str()) != 0) {
  }
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps removal errors from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

namespace {
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

bool refuses(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = loopback(port);
  const bool refused = ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0;
  ::close(s);
  return refused;
}
}  // namespace

// Each attempt lets the system pick a port, releases it, and checks that both it and the next port
// refuse; another process may bind either afterwards. Returns 0 when 100 attempts find no such
// pair.
std::uint16_t refused_loopback_port() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A port the system hands out is free now; bound but never listening, it refuses.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(s);
    const std::uint16_t port = ntohs(a.sin_port);
    if (bound && port < 65535 && refuses(port) && refuses(static_cast<std::uint16_t>(port + 1)))
      return port;
  }
  return 0;
}

}  // namespace kn::test
