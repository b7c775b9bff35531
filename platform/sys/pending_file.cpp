#include "platform/sys/pending_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kn::sys {

pending_file::pending_file(const std::filesystem::path& target) : shown_(target), target_(target) {
  if (target.empty()) fail("the file name is empty");
  // Saving through a symbolic link replaces the file it points to, not the link.
  std::error_code ignored;
  if (std::filesystem::is_symlink(target, ignored))
    target_ = std::filesystem::weakly_canonical(target, ignored);
  if (target_.empty()) target_ = target;
  // Only a regular file is ever replaced: never a directory, a device or a FIFO.
  struct stat present;
  if (::stat(target_.c_str(), &present) == 0 && !S_ISREG(present.st_mode))
    fail("it is not a regular file");
  std::string pattern = target_.string() + ".kn-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) fail(std::strerror(errno));
  // mkstemp makes the file private; the saved file keeps the mode of the file it replaces, or
  // gets the mode a plain create would give it.
  struct stat existing;
  if (::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd, existing.st_mode & 07777);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  ::close(fd);
  temp_ = name.data();
}

pending_file::~pending_file() {
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void pending_file::commit() {
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(std::strerror(errno));
  committed_ = true;
}

void pending_file::fail(const std::string& reason) const {
  throw save_error("Cannot save '" + shown_.string() + "': " + reason + ".");
}

}  // namespace kn::sys
