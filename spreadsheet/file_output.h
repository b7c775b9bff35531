// Writing a file so that a failed save leaves the file that was there before untouched, with the
// spreadsheet's error for a failure.
#pragma once

#include <filesystem>
#include <string>

#include "platform/sys/pending_file.h"

namespace kn::spreadsheet {

// sys::pending_file whose failures throw sheet_error (error_code::application) with
// "Cannot save '<target>': <reason>.".
class pending_file {
 public:
  explicit pending_file(const std::filesystem::path& target);

  const std::string& temp_path() const noexcept { return file_.temp_path(); }
  void commit();
  [[noreturn]] void fail(const std::string& reason) const;

 private:
  sys::pending_file file_;
};

}  // namespace kn::spreadsheet
