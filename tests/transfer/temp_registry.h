// A registry database of the test's own, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/registry/registry.h"

namespace kn::test {
// Each test gets a fresh directory from mkdtemp, and the registry is pointed at a database inside
// it. TearDown calls registry_reload before deleting the directory, and ignores any error from the
// removal.
class TempRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kn_transfer_regXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    kn::registry_use_database(dir_ + "/registry.db");
  }
  void TearDown() override {
    kn::registry_reload();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};
}  // namespace kn::test
