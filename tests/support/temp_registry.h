// Gives each test a registry database of its own in a fresh temporary folder, named through
// KN_REGISTRY as every client in the process finds it, with no system-wide database beneath it
// (KN_SYSTEM_REGISTRY set and empty); the caller's settings come back after.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/registry/registry.h"
#include "tests/support/scoped.h"

namespace kn::test {

class temp_registry : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace(false, "kn_registry_");
    ASSERT_FALSE(folder_->path().empty());
    db_ = folder_->path() + "/registry.db";
    registry_env_.emplace("KN_REGISTRY", db_);
    system_env_.emplace("KN_SYSTEM_REGISTRY", "");
    registry_reload();
  }
  void TearDown() override {
    system_env_.reset();
    registry_env_.reset();
    registry_reload();
    folder_.reset();
  }

  const std::string& folder() const { return folder_->path(); }
  const std::string& db() const { return db_; }

 private:
  std::optional<scoped_temp_dir> folder_;
  std::string db_;
  std::optional<scoped_env> registry_env_;
  std::optional<scoped_env> system_env_;
};

}  // namespace kn::test
