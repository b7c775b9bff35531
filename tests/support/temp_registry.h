// Gives each test a registry database of its own in a fresh temporary folder, named through
// KN_REGISTRY as every client in the process finds it, with no system-wide database beneath it
// (KN_SYSTEM_REGISTRY set and empty); the caller's settings come back after.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/registry/registry.h"

namespace kn::test {

class temp_registry : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kn_registry_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    db_ = folder_ + "/registry.db";
    if (const char* old = getenv("KN_REGISTRY")) saved_ = old;
    if (const char* old = getenv("KN_SYSTEM_REGISTRY")) saved_system_ = old;
    setenv("KN_REGISTRY", db_.c_str(), 1);
    setenv("KN_SYSTEM_REGISTRY", "", 1);
    registry_reload();
  }
  void TearDown() override {
    restore("KN_REGISTRY", saved_);
    restore("KN_SYSTEM_REGISTRY", saved_system_);
    registry_reload();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  const std::string& folder() const { return folder_; }
  const std::string& db() const { return db_; }

 private:
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }

  std::string folder_;
  std::string db_;
  std::optional<std::string> saved_;
  std::optional<std::string> saved_system_;
};

}  // namespace kn::test
