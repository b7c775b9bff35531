// Writing a file so that a failed save leaves the file that was there before untouched.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kn::sys {

// A pending_file's failure; what() is "Cannot save '<target>': <reason>.".
class save_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A fresh temporary file beside the target. commit() renames it over the target (the file a
// symbolic link points to, keeping the replaced file's permissions); destroying it uncommitted
// removes it. A target that exists and is not a regular file (a directory, a device, a FIFO) is
// refused. Every failure throws save_error.
class pending_file {
 public:
  explicit pending_file(const std::filesystem::path& target);
  ~pending_file();
  pending_file(const pending_file&) = delete;
  pending_file& operator=(const pending_file&) = delete;

  const std::string& temp_path() const noexcept { return temp_; }
  void commit();
  [[noreturn]] void fail(const std::string& reason) const;

 private:
  std::filesystem::path shown_;  // the name the caller gave, for messages
  std::filesystem::path target_;
  std::string temp_;
  bool committed_ = false;
};

}  // namespace kn::sys
