// The system-wide registry read beneath the user's: which layer a read comes from, where writes
// go, what may be deleted, and that a reader leaves the system's file as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry/reg_key.h"
#include "platform/registry/registry.h"
#include "tests/platform/registry/tree_dump.h"
#include "tests/support/case_table.h"
#include "tests/support/scoped.h"
#include "tests/support/temp_registry.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reads the whole file as raw bytes, so two snapshots can be compared byte for byte.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test starts with two databases. The system one, system_, is under its own folder; the user
// one is db(). The same key Shared is spelled differently in each, with values and subkeys that
// overlap by name in different case. SetUp ends in layered mode, with the user database read over
// the system one.
class Layers : public kn::test::temp_registry {
 protected:
  void SetUp() override {
    temp_registry::SetUp();
    // The system file sits in a folder of its own, so AReadOnlySystemFileIsRead can make that
    // folder unwritable without touching the user database.
    system_folder_ = folder() + "/system";
    system_ = system_folder_ + "/registry.db";
    // The system's keys, written as knregsvr --system writes them: to that file alone.
    kn::registry_use_databases(system_, system_);
    kn::reg_key shared = kn::reg_key::create(HKEY_CLASSES_ROOT, "Shared");
    shared.set_string("v", "system");
    shared.set_string("SysOnly", "s");
    shared.create_subkey("FromSystem");
    shared.create_subkey("BOTH");
    kn::reg_key::create(HKEY_CLASSES_ROOT, "SystemOnly\\Deep").set_string("x", "deep");
    // The user's own keys, written before the system's were there: some under the same paths
    // in another spelling.
    kn::registry_use_database(db());
    // Spelled "shared" against the system's "Shared"; the value "V" and subkey "Both" also differ
    // from the system's "v" and "BOTH" only in case. The enumeration test uses this to show whose
    // spelling wins.
    kn::reg_key user_shared = kn::reg_key::create(HKEY_CLASSES_ROOT, "shared");
    user_shared.set_string("V", "user");
    user_shared.set_string("Mine", "u");
    user_shared.create_subkey("Both");
    user_shared.create_subkey("FromUser");
    kn::reg_key::create(HKEY_CLASSES_ROOT, "UserOnly").set_string("u", "1");
    // Every test body starts from the layered view.
    layered();
  }

  // User database first, system database beneath it.
  void layered() { kn::registry_use_databases(db(), system_); }

  // The tree below HKEY_CLASSES_ROOT\path in one database alone.
  std::vector<std::string> tree_of(const std::string& file, const std::string& path) {
    // Switching to one file drops the other layer, so the dump shows only what that file holds.
    // Switching back afterwards leaves later lines of the test in the layered view.
    kn::registry_use_database(file);
    auto tree = kn::test::dump_tree(HKEY_CLASSES_ROOT, path);
    layered();
    return tree;
  }

  // Turns both kinds of absence into marker strings, so rows can expect "<no key>" or "<no value>"
  // alongside real data.
  static std::string value(const std::string& path, const std::string& name) {
    auto key = kn::reg_key::open(HKEY_CLASSES_ROOT, path);
    if (!key) return "<no key>";
    return key->get_string(name).value_or("<no value>");
  }

  std::string system_folder_;
  std::string system_;
};

// Each row gives a path, a value name and the text value() returns for them. Lookups ignore case
// in both paths and names.
TEST_F(Layers, ReadsTakeTheUsersValueElseTheSystems) {
  const kn::test::table<std::string, std::string, std::string> rows = {
      {__LINE__, "UserOnly", "u", "1"},
      {__LINE__, "SystemOnly\\Deep", "x", "deep"},
      {__LINE__, "SYSTEMONLY\\deep", "X", "deep"},
      {__LINE__, "Shared", "v", "user"},
      {__LINE__, "Shared", "sysonly", "s"},
      {__LINE__, "Shared", "Mine", "u"},
      {__LINE__, "Shared", "none", "<no value>"},
      {__LINE__, "Shared\\FromSystem", "", "<no value>"},
      {__LINE__, "Nowhere", "", "<no key>"},
      {__LINE__, "SystemOnly\\Nowhere", "", "<no key>"},
  };
  kn::test::for_each_row(
      rows, [&](const std::string& path, const std::string& name, const std::string& expected) {
        EXPECT_EQ(value(path, name), expected);
      });
}

// Enumerating a key present in both layers merges their names; where both have a name, the user's
// spelling is the one returned.
TEST_F(Layers, EnumerationIsTheUnionInTheUsersSpelling) {
  kn::reg_key shared = *kn::reg_key::open(HKEY_CLASSES_ROOT, "Shared");
  // Subkeys come in name order, so FromSystem lands between the user's Both and FromUser. The
  // system's "BOTH" appears once, as "Both".
  EXPECT_THAT(shared.subkey_names(), ElementsAre("Both", "FromSystem", "FromUser"));
  // Values list the user's names in write order first, then the system names the user does not
  // shadow. The system's "v" is hidden by "V".
  EXPECT_THAT(shared.value_names(), ElementsAre("V", "Mine", "SysOnly"));
  // At the root the user's "shared" spelling is returned, not the system's "Shared".
  EXPECT_THAT(kn::reg_key(HKEY_CLASSES_ROOT).subkey_names(),
              ElementsAre("shared", "SystemOnly", "UserOnly"));

  // The platform-named enumeration gives the same, index by index, and then ends.
  std::vector<std::string> keys, values, data;
  // Index-by-index enumeration must give the same merged list and then stop with
  // ERROR_NO_MORE_ITEMS, not with another error.
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD size = sizeof name;
    LONG rc = RegEnumKeyExA(shared.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
      break;
    }
    keys.push_back(name);
  }
  for (DWORD i = 0;; ++i) {
    char name[256], bytes[64];
    DWORD size = sizeof name, count = sizeof bytes;
    LONG rc = RegEnumValueA(shared.get(), i, name, &size, nullptr, nullptr,
                            reinterpret_cast<BYTE*>(bytes), &count);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
      break;
    }
    values.push_back(name);
    // bytes is read as a C string, which relies on the stored REG_SZ data carrying its terminator;
    // 64 bytes is plenty for these short values.
    data.push_back(bytes);
  }
  EXPECT_THAT(keys, ElementsAre("Both", "FromSystem", "FromUser"));
  EXPECT_THAT(values, ElementsAre("V", "Mine", "SysOnly"));
  EXPECT_THAT(data, ElementsAre("user", "u", "s"));
}

TEST_F(Layers, WritesUnderASystemKeyGoToTheUsersCopyOfItsPath) {
  // Opening or creating an existing system key copies nothing.
  DWORD disposition = 0;
  HKEY deep = nullptr;
  // Creating a path that already exists in the system layer only opens it. The empty dump of the
  // user file on the next lines shows nothing was copied.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "systemonly\\DEEP", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &deep, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(deep);
  EXPECT_THAT(tree_of(db(), "SystemOnly"), ElementsAre());

  {
    // Writing through a handle on a system-only key makes the user database get its own copy of
    // the path, and the write lands there.
    kn::reg_key key = kn::reg_key::create(HKEY_CLASSES_ROOT, "systemonly\\DEEP");
    key.set_string("y", "mine");
    key.create_subkey("New").set_string("", "n");
    // The user's "y" comes first, then the system's "x" that it does not shadow.
    EXPECT_THAT(key.value_names(), ElementsAre("y", "x"));
    // The system's value stays readable through the layered view after the copy.
    EXPECT_EQ(value("SystemOnly\\Deep", "x"), "deep");
    // A new key below a system key that is not yet the user's: the path is copied first.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Shared\\FromSystem\\A\\B", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &deep, &disposition),
              ERROR_SUCCESS);
    RegCloseKey(deep);
    // The A and B parts do not exist in either layer, so this counts as a new key even though its
    // parents are system keys.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  }
  // The user copy takes "SystemOnly\\Deep" in the system's spelling, although the create used
  // "systemonly\\DEEP". The system value x is not copied, only what was written.
  EXPECT_THAT(tree_of(db(), "SystemOnly"),
              ElementsAre("SystemOnly", "SystemOnly\\Deep", "SystemOnly\\Deep [y] = \"mine\"",
                          "SystemOnly\\Deep\\New", "SystemOnly\\Deep\\New [] = \"n\""))
      << "the copy keeps the system's spelling";
  // The system file itself is unchanged by the writes above.
  EXPECT_THAT(tree_of(system_, "SystemOnly"),
              ElementsAre("SystemOnly", "SystemOnly\\Deep", "SystemOnly\\Deep [x] = \"deep\""));
  EXPECT_THAT(
      tree_of(db(), "Shared\\FromSystem"),
      ElementsAre("Shared\\FromSystem", "Shared\\FromSystem\\A", "Shared\\FromSystem\\A\\B"));
}

TEST_F(Layers, AHandleSeesACopyMadeThroughAnother) {
  // Both handles are opened while the key exists only in the system layer.
  auto first = kn::reg_key::open(HKEY_CLASSES_ROOT, "SystemOnly\\Deep", KEY_ALL_ACCESS);
  auto second = kn::reg_key::open(HKEY_CLASSES_ROOT, "SystemOnly\\Deep", KEY_ALL_ACCESS);
  second->set_string("x", "overridden");
  // The copy made through second is seen through first, so a handle follows the layered key rather
  // than one file.
  EXPECT_EQ(first->get_string("x"), "overridden");
  EXPECT_TRUE(second->delete_value("x"));
  // Deleting the user's x uncovers the system's x again through both handles.
  EXPECT_EQ(first->get_string("x"), "deep");
}

TEST_F(Layers, OnlyTheUsersKeysAndValuesCanBeDeleted) {
  // Each row names the case, the deleting call and the code it must return. Anything that exists
  // only in the system layer is refused with ERROR_ACCESS_DENIED, while absent things give
  // ERROR_FILE_NOT_FOUND.
  const kn::test::table<std::string, std::function<LONG()>, LONG> rows = {
      {__LINE__, "system-only key",
       [] { return RegDeleteKeyA(HKEY_CLASSES_ROOT, "SystemOnly\\Deep"); }, ERROR_ACCESS_DENIED},
      {__LINE__, "system-only tree", [] { return RegDeleteTreeA(HKEY_CLASSES_ROOT, "SystemOnly"); },
       ERROR_ACCESS_DENIED},
      {__LINE__, "system-only subkey of a shared key",
       [] { return RegDeleteTreeA(HKEY_CLASSES_ROOT, "Shared\\FromSystem"); }, ERROR_ACCESS_DENIED},
      {__LINE__, "system-only value",
       [] {
         auto k = kn::reg_key::open(HKEY_CLASSES_ROOT, "Shared", KEY_ALL_ACCESS);
         return RegDeleteValueA(k->get(), "SysOnly");
       },
       ERROR_ACCESS_DENIED},
      {__LINE__, "missing key", [] { return RegDeleteTreeA(HKEY_CLASSES_ROOT, "Nowhere"); },
       ERROR_FILE_NOT_FOUND},
      {__LINE__, "missing value",
       [] {
         auto k = kn::reg_key::open(HKEY_CLASSES_ROOT, "SystemOnly\\Deep", KEY_ALL_ACCESS);
         return RegDeleteValueA(k->get(), "none");
       },
       ERROR_FILE_NOT_FOUND},
      {__LINE__, "user-only key", [] { return RegDeleteKeyA(HKEY_CLASSES_ROOT, "UserOnly"); },
       ERROR_SUCCESS},
  };
  // The rows run in order, so the user-only key is deleted last and its absence is checked below.
  kn::test::for_each_row(rows, [&](const std::string&, const std::function<LONG()>& act,
                                   LONG expected) { EXPECT_EQ(act(), expected); });
  // After the refused deletes, the system's key and value are still readable.
  EXPECT_EQ(value("SystemOnly\\Deep", "x"), "deep");
  EXPECT_EQ(value("Shared", "SysOnly"), "s");
  EXPECT_EQ(value("UserOnly", "u"), "<no key>");
}

TEST_F(Layers, DeletingTheUsersCopyLetsTheSystemsShowThrough) {
  {
    auto shared = kn::reg_key::open(HKEY_CLASSES_ROOT, "Shared", KEY_ALL_ACCESS);
    // Deleting the user's value uncovers the system's under the same name; the system's "v" now
    // shows again.
    EXPECT_TRUE(shared->delete_value("v"));
    EXPECT_EQ(value("Shared", "v"), "system");
    EXPECT_TRUE(shared->delete_value("Mine"));
    // Mine exists only in the user layer, so once it is gone a second delete finds nothing.
    EXPECT_FALSE(shared->delete_value("Mine"));

    // Only the user's copy of the tree is removed; the system's Shared stays.
    EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Shared"), ERROR_SUCCESS);
    // The handle lives on: the key still exists in the system's database.
    EXPECT_THAT(shared->subkey_names(), ElementsAre("BOTH", "FromSystem"));
    // With the user layer gone, the names come back in the system's spelling and order.
    EXPECT_THAT(shared->value_names(), ElementsAre("v", "SysOnly"));
    // What is left belongs only to the system, so a second tree delete is refused.
    EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Shared"), ERROR_ACCESS_DENIED);
  }
  // The user database no longer holds anything under Shared.
  EXPECT_THAT(tree_of(db(), "Shared"), ElementsAre());
  EXPECT_EQ(value("Shared", "v"), "system");
}

TEST_F(Layers, AMissingSystemFileIsNoLayerAndIsNotCreated) {
  // Neither the file nor its folder exists, so the system layer is simply absent.
  std::string missing = folder() + "/not/installed.db";
  kn::registry_use_databases(db(), missing);
  EXPECT_EQ(value("Shared", "v"), "user");
  EXPECT_EQ(value("Shared", "SysOnly"), "<no value>");
  EXPECT_EQ(value("SystemOnly\\Deep", "x"), "<no key>");
  // Choosing a missing system file must not create it or any folder on its path.
  EXPECT_FALSE(std::filesystem::exists(folder() + "/not"));
}

TEST_F(Layers, TheUsersDatabaseBeingTheSystemsIsOneLayer) {
  // The same file as user and system gives one layer, which can be written and deleted like any
  // user database.
  kn::registry_use_databases(system_, system_);
  EXPECT_EQ(value("Shared", "v"), "system");
  EXPECT_THAT(kn::reg_key::open(HKEY_CLASSES_ROOT, "Shared")->value_names(),
              ElementsAre("v", "SysOnly"));
  // Succeeds here, unlike in the layered view, because the single layer is the user's.
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "SystemOnly"), ERROR_SUCCESS);
  EXPECT_EQ(value("SystemOnly\\Deep", "x"), "<no key>");
  // The system's file keeps a rollback journal (header bytes 18 and 19 are 1), so that users
  // who cannot write beside it can read it.
  kn::registry_reload();
  // The file is reloaded first so its header on disk is current before bytes 18 and 19 are read.
  std::string header = read_file(system_).substr(0, 20);
  EXPECT_EQ(header[18], 1);
  EXPECT_EQ(header[19], 1);
}

TEST_F(Layers, AReaderNeverChangesTheSystemsFile) {
  // Reloading first puts the file in a settled state before the snapshot is taken.
  kn::registry_reload();
  std::string before = read_file(system_);
  struct stat st_before {};
  ASSERT_EQ(stat(system_.c_str(), &st_before), 0);

  layered();
  value("Shared", "SysOnly");
  kn::reg_key(HKEY_CLASSES_ROOT).subkey_names();
  // This write, and the create on the next line, copy paths into the user database instead of
  // touching the system file.
  kn::reg_key::create(HKEY_CLASSES_ROOT, "SystemOnly\\Deep").set_string("x", "changed");
  kn::reg_key::create(HKEY_CLASSES_ROOT, "Shared\\FromSystem\\New");
  // Succeeds because the user now has its own SystemOnly copy from the write above; the system's
  // SystemOnly stays behind untouched.
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "SystemOnly"), ERROR_SUCCESS);
  // No journal or write-ahead files may appear beside the system file even while the registry is
  // in use.
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    EXPECT_FALSE(std::filesystem::exists(system_ + suffix)) << suffix;
  kn::registry_reload();

  struct stat st_after {};
  ASSERT_EQ(stat(system_.c_str(), &st_after), 0);
  // Byte-for-byte content and the modification time in seconds and nanoseconds are both compared,
  // so even a rewrite of the same bytes would be caught.
  EXPECT_TRUE(read_file(system_) == before);
  EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
  EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    EXPECT_FALSE(std::filesystem::exists(system_ + suffix)) << suffix;
}

TEST_F(Layers, AReadOnlySystemFileIsRead) {
  kn::registry_reload();
  // The read-only file and read-only folder together leave no place to write the file or to create
  // a journal beside it.
  ASSERT_EQ(chmod(system_.c_str(), 0444), 0);
  ASSERT_EQ(chmod(system_folder_.c_str(), 0555), 0);
  layered();
  EXPECT_EQ(value("SystemOnly\\Deep", "x"), "deep");
  // The write succeeds because it goes to the user database; the system file is only read.
  kn::reg_key::create(HKEY_CLASSES_ROOT, "SystemOnly\\Deep").set_string("x", "mine");
  EXPECT_EQ(value("SystemOnly\\Deep", "x"), "mine");
  kn::registry_reload();
  // The folder gets its write permission back before the test ends.
  chmod(system_folder_.c_str(), 0755);
}

// A system file that is there but unusable fails every call with a text naming it.
TEST_F(Layers, AnUnusableSystemFileFailsWithItsPath) {
  // Each row names the case, a function that makes the bad file at a given path, and a phrase the
  // failure text must contain.
  const kn::test::table<std::string, std::function<void(const std::string&)>, std::string> rows = {
      {__LINE__, "text", [](const std::string& p) { std::ofstream(p) << std::string(2000, 'x'); },
       "is not a database"},
      {__LINE__, "empty", [](const std::string& p) { std::ofstream{p}; },
       "is not a registry database"},
      {__LINE__, "another program's",
       [](const std::string& p) {
         sqlite3* other = nullptr;
         sqlite3_open(p.c_str(), &other);
         sqlite3_exec(other, "PRAGMA application_id=7; CREATE TABLE t(x)", nullptr, nullptr,
                      nullptr);
         sqlite3_close(other);
       },
       "another program"},
      {__LINE__, "a directory", [](const std::string& p) { std::filesystem::create_directory(p); },
       "is a directory"},
  };
  // Gives each row a path of its own, so one row's leftovers cannot affect the next.
  int n = 0;
  kn::test::for_each_row(
      rows, [&](const std::string&, const std::function<void(const std::string&)>& make,
                const std::string& why) {
        std::string bad = folder() + "/bad" + std::to_string(n++);
        make(bad);
        // A directory has no content to compare, so the snapshot is empty for that row.
        std::string before = std::filesystem::is_regular_file(bad) ? read_file(bad) : "";
        // The user database is fine; only the system layer is broken, and that alone must fail the
        // calls.
        kn::registry_use_databases(db(), bad);
        HKEY h = nullptr;
        LONG rc = RegOpenKeyExA(HKEY_CLASSES_ROOT, "Shared", 0, KEY_READ, &h);
        // Either registry error code is accepted, since the kind of damage decides which one is
        // returned.
        EXPECT_TRUE(rc == ERROR_REGISTRY_IO_FAILED || rc == ERROR_REGISTRY_CORRUPT) << rc;
        // The out handle is reset to null on failure rather than left unset.
        EXPECT_EQ(h, nullptr);
        EXPECT_THAT(kn::registry_last_failure(), HasSubstr("'" + bad + "'"));
        EXPECT_THAT(kn::registry_last_failure(), HasSubstr(why));
        // The reg_key wrapper throws instead of returning an empty result, and its message names
        // the path in quotes too.
        try {
          kn::reg_key::open(HKEY_CLASSES_ROOT, "Shared");
          ADD_FAILURE() << "no error";
        } catch (const kn::registry_error& e) {
          EXPECT_THAT(e.what(), HasSubstr("'" + bad + "'"));
        }
        // Reloading closes the bad file before the check below, so the comparison sees whatever
        // the registry might have done to it.
        kn::registry_reload();
        if (std::filesystem::is_regular_file(bad)) {
          EXPECT_TRUE(read_file(bad) == before) << "a foreign file is never written";
        }
      });
}

TEST(SystemRegistryPath, ComesFromTheEnvironmentElseTheBuild) {
  // A set variable is used verbatim, and an empty value stays empty. Only a row without the
  // variable falls back to the build-time default.
  const kn::test::table<std::optional<std::string>, std::string> rows = {
      {__LINE__, "/srv/kn/system.db", "/srv/kn/system.db"},
      {__LINE__, "", ""},
      {__LINE__, std::nullopt, KN_SYSTEM_REGISTRY_DEFAULT},
  };
  kn::test::for_each_row(rows,
                         [](const std::optional<std::string>& value, const std::string& path) {
                           const kn::test::scoped_env system("KN_SYSTEM_REGISTRY", value);
                           EXPECT_EQ(kn::registry_system_database_path(), path);
                         });
}

}  // namespace
