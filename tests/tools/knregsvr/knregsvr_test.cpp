// knregsvr against the system-wide registry, run as its own process: what it registers there
// alone is created by ProgID from a process whose own registry is empty.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/text.h"
#include "platform/com/server.h"
#include "platform/registry/registry.h"
#include "tests/support/scoped.h"
#include "tests/support/temp_registry.h"
#include "tests/testlib/KNTestSvr.h"

extern char** environ;

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct run_result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Knregsvr : public kn::test::temp_registry {
 protected:
  void SetUp() override {
    temp_registry::SetUp();
    system_ = folder() + "/var/lib/knlumen/registry.db";
  }
  void TearDown() override {
    // Nothing of the test library may stay loaded into the next test's registry.
    CoFreeUnusedLibraries();
    system_env_.reset();
    temp_registry::TearDown();
  }

  // Runs knregsvr with the user's registry at db() and the system's at `system`.
  run_result knregsvr(std::vector<std::string> args, const std::string& system) {
    std::string out = folder() + "/out", err = folder() + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env = {"KN_REGISTRY=" + db(), "KN_SYSTEM_REGISTRY=" + system,
                                    "PATH=/usr/bin:/bin"};
    args.insert(args.begin(), KN_REGSVR);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    run_result r;
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, KN_REGSVR, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
  }

  // Reads the registry as a user process does: its own database, the system's beneath.
  void as_user_with_system(const std::string& system) {
    system_env_.emplace("KN_SYSTEM_REGISTRY", system);
    kn::registry_reload();
  }

  std::string system_;
  std::optional<kn::test::scoped_env> system_env_;
};

TEST_F(Knregsvr, AClassRegisteredSystemWideIsCreatedFromAnEmptyUserRegistry) {
  run_result r = knregsvr({"--system", KN_TESTSVR_PATH}, system_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(system_)) << "created with its folder";
  EXPECT_FALSE(std::filesystem::exists(db())) << "the user's registry is not touched";
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    EXPECT_FALSE(std::filesystem::exists(system_ + suffix)) << suffix;

  as_user_with_system(system_);
  {
    auto widget = kn::create_instance<IKNTestWidget>(kn::clsid_from_progid("KNTest.Widget"));
    kn::bstr name("Ann"), out;
    ASSERT_EQ(widget->Greet(name.get(), kn::bstr("Hi").get(), out.put()), S_OK);
    EXPECT_EQ(out.utf8(), "Hi Ann");
  }
  EXPECT_EQ(kn::registry_database_path(), db());
  kn::registry_reload();
  // Readers leave no log beside it: the file keeps a rollback journal (header bytes 18 and 19).
  std::string header = read_file(system_).substr(0, 20);
  EXPECT_EQ(header[18], 1);
  EXPECT_EQ(header[19], 1);
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    EXPECT_FALSE(std::filesystem::exists(system_ + suffix)) << suffix;

  // Listing: the merged view without --system, the system's alone with it, nothing without one.
  std::string clsid = "{73B9D9B9-2367-43A0-956B-D59659FC1D95}";
  EXPECT_THAT(knregsvr({"--list"}, system_).out, HasSubstr(clsid));
  EXPECT_THAT(knregsvr({"--list", "--system"}, system_).out, HasSubstr(clsid));
  EXPECT_THAT(knregsvr({"--list"}, "").out, Not(HasSubstr(clsid)));

  // The user cannot unregister what only the system holds; --system can.
  r = knregsvr({"-u", KN_TESTSVR_PATH}, system_);
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("Access is denied"));
  EXPECT_THAT(r.err, HasSubstr("--system"));
  EXPECT_THAT(knregsvr({"--list"}, system_).out, HasSubstr(clsid));
  r = knregsvr({"--system", "-u", KN_TESTSVR_PATH}, system_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(knregsvr({"--list"}, system_).out, Not(HasSubstr(clsid)));
}

TEST_F(Knregsvr, TheUsersRegistrationStandsAboveTheSystems) {
  ASSERT_EQ(knregsvr({"--system", KN_TESTSVR_PATH}, system_).status, 0);
  run_result r = knregsvr({KN_TESTSVR_PATH}, system_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(db()));
  // Unregistering the user's copy leaves the system's registration in force.
  r = knregsvr({"-u", KN_TESTSVR_PATH}, system_);
  EXPECT_EQ(r.status, 0) << r.err;
  as_user_with_system(system_);
  EXPECT_EQ(kn::clsid_from_progid("KNTest.Widget"), CLSID_KNTestWidget);
}

TEST_F(Knregsvr, ListingASystemRegistryThatIsNotThereCreatesNothing) {
  run_result r = knregsvr({"--list", "--system"}, system_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(folder() + "/var"));
}

TEST_F(Knregsvr, ASystemRegistryThatCannotBeWrittenIsNamed) {
  // Not even root can make a folder in /proc.
  std::string unwritable = "/proc/knlumen/registry.db";
  run_result r = knregsvr({"--system", KN_TESTSVR_PATH}, unwritable);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("'" + unwritable + "'"));
  EXPECT_THAT(r.err, HasSubstr("run as root"));

  r = knregsvr({"--system", KN_TESTSVR_PATH}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("KN_SYSTEM_REGISTRY"));
}

}  // namespace
