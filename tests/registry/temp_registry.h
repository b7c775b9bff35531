// Gives each test its own registry database in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/registry/registry.h"

namespace kn::testing {

class temp_registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so after the check pattern holds the new folder's
    // path.
    char pattern[] = "/tmp/kn_registry_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    db_ = folder_ + "/registry.db";
    // The last argument 1 replaces any KN_REGISTRY already set.
    setenv("KN_REGISTRY", db_.c_str(), 1);
    registry_reload();
  }
  void TearDown() override {
    registry_reload();
    unsetenv("KN_REGISTRY");
    // Given an error_code, remove_all reports a failure there instead of throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  const std::string& folder() const { return folder_; }
  const std::string& db() const { return db_; }

 private:
  std::string folder_;
  std::string db_;
};

}  // namespace kn::testing
