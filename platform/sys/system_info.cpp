/*
 * Answers the host name, the account name, local time and file status through POSIX calls, turning
 * each failure into an empty string or nothing rather than an error. Both file_status forms share
 * from_stat, so a path and an open descriptor give the same fields.
 */
#include "platform/sys/system_info.h"

#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kn::sys {
namespace {

file_info from_stat(const struct stat& st) {
  file_info status;
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.change_time = st.st_ctime;
  status.modify_time = st.st_mtime;
  status.directory = S_ISDIR(st.st_mode);
  return status;
}

}  // namespace

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the zeroed buffer keeps the last byte a terminator even if a long
  // name is cut short without one.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::optional<std::string> user_name() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no limit, so a 16384-byte buffer is used instead.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && *found->pw_name)
    return std::string(found->pw_name);
  // Containers often run as a user the password database does not know.
  for (const char* variable : {"USER", "LOGNAME"}) {
    // USER is read before LOGNAME; a variable that is set but empty is skipped.
    if (const char* value = std::getenv(variable); value && *value) return std::string(value);
  }
  return std::nullopt;
}

std::tm local_time(std::time_t when) {
  // Zeroed so that a failing localtime_r still returns defined fields.
  std::tm result{};
  ::localtime_r(&when, &result);
  return result;
}

std::tm local_time_now() {
  return local_time(std::time(nullptr));
}

std::optional<file_info> file_status(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return from_stat(st);
}

std::optional<file_info> file_status(int descriptor) {
  struct stat st {};
  if (::fstat(descriptor, &st) != 0) return std::nullopt;
  return from_stat(st);
}

}  // namespace kn::sys
