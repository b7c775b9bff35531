/*
 * Checks the system information calls against the C library and the file system: the host name
 * against gethostname, the user name as present and non-empty, local_time broken down with TZ set
 * to UTC, and file_status for one file by path and by descriptor, for a directory, and for a
 * missing path.
 */
#include "platform/sys/system_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "tests/support/fake_instrument.h"
#include "tests/support/scoped.h"

namespace kn::sys {
namespace {

TEST(SystemInfo, NamesOfThisMachineAndUser) {
  // The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
  // terminated even if it is cut.
  char expected[256] = {};
  ::gethostname(expected, sizeof expected - 1);
  EXPECT_EQ(host_name(), expected);
  const auto user = user_name();
  ASSERT_TRUE(user.has_value());
  EXPECT_FALSE(user->empty());
}

TEST(SystemInfo, LocalTimeBrokenDown) {
  kn::test::scoped_env tz("TZ", "UTC");
  ::tzset();
  // 1970 has no leap day, so 86400 * 365 seconds lands exactly on the first of 1971, and 3661 adds
  // one hour, one minute and one second.
  const std::tm t = local_time(86400 * 365 + 3661);  // 1971-01-01 01:01:01
  EXPECT_EQ(t.tm_year, 71);
  EXPECT_EQ(t.tm_mon, 0);
  EXPECT_EQ(t.tm_mday, 1);
  EXPECT_EQ(t.tm_hour, 1);
  EXPECT_EQ(t.tm_min, 1);
  EXPECT_EQ(t.tm_sec, 1);
}

TEST(SystemInfo, FileStatusByPathAndDescriptor) {
  kn::test::scoped_temp_dir dir;
  const std::string path = dir.path() + "/f";
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("12345", f);
  // Flushing puts the five bytes in the file before both status reads, so neither sees an empty
  // file.
  std::fflush(f);
  const auto by_path = file_status(path);
  const auto by_descriptor = file_status(::fileno(f));
  std::fclose(f);
  ASSERT_TRUE(by_path && by_descriptor);
  EXPECT_EQ(by_path->size, 5u);
  EXPECT_EQ(by_path->change_time, by_descriptor->change_time);
  EXPECT_NE(by_path->change_time, 0);
  EXPECT_FALSE(by_path->directory);
  EXPECT_TRUE(file_status(dir.path())->directory);
  EXPECT_FALSE(file_status(dir.path() + "/missing").has_value());
}

}  // namespace
}  // namespace kn::sys
