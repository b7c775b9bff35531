#pragma once

// User and host names, local time and file status: the system services the gateway and the
// file reader ask of the platform.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace kn::sys {

// This machine's host name; empty when the system has none to give.
std::string host_name();

// The name of the account the process runs as; nothing when it cannot be found.
std::optional<std::string> user_name();

// Broken-down local time of `when`.
std::tm local_time(std::time_t when);
std::tm local_time_now();

struct file_info {
  std::uint64_t size = 0;
  std::time_t change_time = 0;  // status change time (st_ctime)
  std::time_t modify_time = 0;
  bool directory = false;
};

// Status of a file by path or of an open descriptor; nothing when it cannot be read.
std::optional<file_info> file_status(const std::string& path);
std::optional<file_info> file_status(int descriptor);

}  // namespace kn::sys
