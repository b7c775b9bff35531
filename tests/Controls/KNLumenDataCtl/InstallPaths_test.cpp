// The installation path from the registry, and the help pages and folders relative to it (the
// build keeps an installation tree of its own).
#include "Controls/KNLumenDataCtl/InstallPaths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/registry/reg_key.h"
#include "tests/support/temp_registry.h"

namespace {
using kn::lumen::default_rapid_block_directory;
using kn::lumen::help_page_path;
using kn::lumen::installation_path;
using kn::lumen::kAppPathsKey;
using kn::lumen::kHelpConnect;
using kn::lumen::kHelpGetData;
using kn::lumen::kHelpToolbar;
using kn::lumen::register_installation_path;
class InstallPathsTest : public kn::test::temp_registry {};

// Only a string value named exactly "Path" counts: the key's default value, a value with a similar
// name and a DWORD under "Path" all leave the result empty.
TEST_F(InstallPathsTest, TheStringValueNamedPathIsTheInstallation) {
  EXPECT_EQ(installation_path(), "");  // no key
  auto key = kn::reg_key::create(HKEY_LOCAL_MACHINE, kAppPathsKey);
  key.set_string("", "/not/the/default/value");
  key.set_string("PathX", "/not/this/one");
  EXPECT_EQ(installation_path(), "");
  key.set_dword("Path", 7);
  EXPECT_EQ(installation_path(), "");  // not a string
  // Writes the string value that installation_path then reads back.
  register_installation_path("/opt/knlumen");
  EXPECT_EQ(installation_path(), "/opt/knlumen");
}

// Every named help context, and context 0 as well, must map to a page that exists in the build's
// own installation tree.
TEST(InstallPaths, EveryHelpContextHasItsPage) {
  for (unsigned long context : {kHelpToolbar, kHelpConnect, kHelpGetData, 0ul}) {
    const std::string page = help_page_path(KN_INSTALL_TREE, context);
    EXPECT_TRUE(std::filesystem::is_regular_file(page)) << page;
  }
  // Pages sit under "<root>/Help", and the default rapid-block folder is "<root>/Excel/rapidblk",
  // which in the build tree holds the demo file.
  EXPECT_EQ(help_page_path("/opt/kn", kHelpConnect), "/opt/kn/Help/connect.html");
  EXPECT_NE(help_page_path("/opt/kn", kHelpToolbar), help_page_path("/opt/kn", kHelpGetData));
  EXPECT_EQ(default_rapid_block_directory("/opt/kn"), "/opt/kn/Excel/rapidblk");
  EXPECT_TRUE(std::filesystem::is_regular_file(default_rapid_block_directory(KN_INSTALL_TREE) +
                                               "/rapid_block_demo.rbk"));
}
}  // namespace
