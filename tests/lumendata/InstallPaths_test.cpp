// The installation path from the registry, and the help pages and folders relative to it (the
// build keeps an installation tree of its own).
#include "Controls/KNLumenDataCtl/InstallPaths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/registry/reg_key.h"
#include "tests/support/temp_registry.h"

namespace {
using kn::lumen::DefaultRapidBlockDirectory;
using kn::lumen::HelpPagePath;
using kn::lumen::InstallationPath;
using kn::lumen::kAppPathsKey;
using kn::lumen::kHelpConnect;
using kn::lumen::kHelpGetData;
using kn::lumen::kHelpToolbar;
using kn::lumen::RegisterInstallationPath;
// Fixture from TempRegistry; the registry writes in this test go through it.
class InstallPathsTest : public kn::test::TempRegistry {};

// InstallationPath reads only a string value named "Path": the default value, other names and a
// DWORD "Path" all give an empty path, and RegisterInstallationPath writes the string that is then
// found.
TEST_F(InstallPathsTest, TheStringValueNamedPathIsTheInstallation) {
  EXPECT_EQ(InstallationPath(), "");  // no key
  auto key = kn::reg_key::create(HKEY_LOCAL_MACHINE, kAppPathsKey);
  key.set_string("", "/not/the/default/value");
  key.set_string("PathX", "/not/this/one");
  EXPECT_EQ(InstallationPath(), "");
  key.set_dword("Path", 7);
  EXPECT_EQ(InstallationPath(), "");  // not a string
  RegisterInstallationPath("/opt/knlumen");
  EXPECT_EQ(InstallationPath(), "/opt/knlumen");
}

TEST(InstallPaths, EveryHelpContextHasItsPage) {
  // Context 0 is included: every context, known or not, must map to an existing page in the
  // build's installation tree.
  for (unsigned long context : {kHelpToolbar, kHelpConnect, kHelpGetData, 0ul}) {
    const std::string page = HelpPagePath(KN_INSTALL_TREE, context);
    EXPECT_TRUE(std::filesystem::is_regular_file(page)) << page;
  }
  // Help pages sit in the Help folder below the installation, and the toolbar and get-data
  // contexts lead to different pages.
  EXPECT_EQ(HelpPagePath("/opt/kn", kHelpConnect), "/opt/kn/Help/connect.html");
  EXPECT_NE(HelpPagePath("/opt/kn", kHelpToolbar), HelpPagePath("/opt/kn", kHelpGetData));
  // The rapid-block folder is Excel/rapidblk below the installation, and the build tree ships a
  // demo file there.
  EXPECT_EQ(DefaultRapidBlockDirectory("/opt/kn"), "/opt/kn/Excel/rapidblk");
  EXPECT_TRUE(std::filesystem::is_regular_file(DefaultRapidBlockDirectory(KN_INSTALL_TREE) +
                                               "/rapid_block_demo.rbk"));
}
}  // namespace
