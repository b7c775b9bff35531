/*
 * Checks the Win32-style registry functions and their database backing. Covers case-insensitive
 * names that keep their first spelling, path and size rules, value types and terminators,
 * enumeration order, deletes, access rights and handle validity. Also covers persistence,
 * transactions, concurrent writers, where the database file lives and how an unusable one is
 * reported. The Registry fixture records every handle its create and open helpers return and
 * closes them all in TearDown, before temp_registry cleans up.
 */
#include "platform/registry/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/reg_key.h"
#include "tests/support/case_table.h"
#include "tests/support/scoped.h"
#include "tests/support/temp_registry.h"

extern char** environ;

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class Registry : public kn::test::temp_registry {
 protected:
  // A failed create is an EXPECT, not an ASSERT, so the test goes on with a null handle after the
  // failure is reported.
  HKEY create(HKEY parent, const char* path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY h = nullptr;
    EXPECT_EQ(RegCreateKeyExA(parent, path, 0, nullptr, 0, sam, nullptr, &h, nullptr),
              ERROR_SUCCESS)
        << path;
    opened_.push_back(h);
    return h;
  }
  HKEY open(HKEY parent, const char* path, REGSAM sam = KEY_READ) {
    HKEY h = nullptr;
    EXPECT_EQ(RegOpenKeyExA(parent, path, 0, sam, &h), ERROR_SUCCESS) << path;
    opened_.push_back(h);
    return h;
  }
  // Stores the text with its terminator, so the size passed is length + 1.
  static LONG set_sz(HKEY key, const char* name, const std::string& text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
  }
  // Returns "<error N>" with the numeric code instead of failing, so tests can compare failures as
  // strings. For example, 2 is ERROR_FILE_NOT_FOUND, 5 is ERROR_ACCESS_DENIED and 6 is
  // ERROR_INVALID_HANDLE.
  static std::string get_sz(HKEY key, const char* name) {
    char buffer[512] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    if (rc != ERROR_SUCCESS) return "<error " + std::to_string(rc) + ">";
    EXPECT_EQ(type, REG_SZ);
    // The zeroed buffer ends the returned text even if the stored data lacked a terminator.
    return buffer;
  }
  static std::vector<std::string> subkeys(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD size = sizeof name;
      LONG rc = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(rc, ERROR_SUCCESS);
      if (rc != ERROR_SUCCESS) break;
      // The size that comes back counts the name's characters without the terminator.
      EXPECT_EQ(size, std::strlen(name));
      names.push_back(name);
    }
    return names;
  }
  // The result of each close is not checked, so handles a test already closed, or roots returned
  // by open(), pass through without failing the test.
  void TearDown() override {
    for (HKEY h : opened_) RegCloseKey(h);
    temp_registry::TearDown();
  }

 private:
  std::vector<HKEY> opened_;
};

TEST_F(Registry, KeyNamesIgnoreCaseAndKeepTheFirstCase) {
  DWORD disposition = 0;
  HKEY h = nullptr;
  // The first create makes all three levels, and the disposition says so.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Acme\\Tool", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &h, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(set_sz(h, "Mark", "here"), ERROR_SUCCESS);
  RegCloseKey(h);

  // The same path in another case opens the existing key.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\acme\\TOOL", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &h, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(get_sz(h, "mark"), "here");
  RegCloseKey(h);

  // Enumeration returns "Acme" and "Software" as first written, not the upper-case spelling of the
  // later create.
  EXPECT_THAT(subkeys(open(HKEY_CURRENT_USER, "software")), ElementsAre("Acme"));
  EXPECT_THAT(subkeys(HKEY_CURRENT_USER), ElementsAre("Software"));

  // Beyond ASCII: the platform folds every letter.
  create(HKEY_CURRENT_USER, "Größe\\Ärger");
  HKEY h2 = nullptr;  // ß has no capital form, so "SS" is another name
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "GRÖSSE", 0, KEY_READ, &h2), ERROR_FILE_NOT_FOUND);
  // "grÖße" matches "Größe" because Ö and ö fold together, while ß stays as it is.
  EXPECT_THAT(subkeys(open(HKEY_CURRENT_USER, "grÖße")), ElementsAre("Ärger"));
}

TEST_F(Registry, RootsAreSeparate) {
  set_sz(create(HKEY_CLASSES_ROOT, "Shared"), "", "classes");
  HKEY h = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Shared", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Shared", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
  // A nullptr name is the default value.
  EXPECT_EQ(get_sz(open(HKEY_CLASSES_ROOT, "Shared"), nullptr), "classes");
}

TEST_F(Registry, OpenFailsOnMissingKeyAndBadPaths) {
  create(HKEY_CURRENT_USER, "A\\B");
  const std::string too_long(256, 'x');
  const std::string longest = "A\\" + std::string(255, 'y');
  // Each row gives a path and the codes RegOpenKeyExA and RegCreateKeyExA must return. The rows
  // run in order on shared state: the create in the "a\\b\\c" row makes that key.
  const kn::test::table<const char*, LONG, LONG> rows = {
      {__LINE__, "A\\B", ERROR_SUCCESS, ERROR_SUCCESS},
      {__LINE__, "A\\B\\", ERROR_SUCCESS, ERROR_SUCCESS},
      {__LINE__, "a\\b\\c", ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
      {__LINE__, "Missing", ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
      {__LINE__, "\\A", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
      {__LINE__, "A\\\\B", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
      {__LINE__, "\\", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
      {__LINE__, too_long.c_str(), ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {__LINE__, longest.c_str(), ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
  };
  kn::test::for_each_row(rows, [&](const char* path, LONG open, LONG create) {
    // A non-null starting value shows the call sets the out handle to null on failure instead of
    // leaving it as it was.
    HKEY h = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &h), open);
    EXPECT_EQ(h == nullptr, open != ERROR_SUCCESS);
    // On failure h is null here and the close result is not checked.
    RegCloseKey(h);
    h = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                              nullptr),
              create);
    EXPECT_EQ(h == nullptr, create != ERROR_SUCCESS);
    RegCloseKey(h);
  });
}

TEST_F(Registry, DefaultValueIsTheEmptyName) {
  HKEY h = create(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-000000000001}");
  // Before anything is written the default value is missing, whether asked for by nullptr or by
  // "".
  EXPECT_EQ(get_sz(h, nullptr), "<error 2>");
  EXPECT_EQ(get_sz(h, ""), "<error 2>");
  ASSERT_EQ(set_sz(h, nullptr, "Friendly Class"), ERROR_SUCCESS);
  EXPECT_EQ(get_sz(h, ""), "Friendly Class");
  ASSERT_EQ(set_sz(h, "", "Renamed"), ERROR_SUCCESS);
  EXPECT_EQ(get_sz(h, nullptr), "Renamed");
  EXPECT_EQ(RegDeleteValueA(h, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(get_sz(h, ""), "<error 2>");
  // The value deleted through nullptr is also gone under "".
  EXPECT_EQ(RegDeleteValueA(h, ""), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, ValueNamesIgnoreCaseAndKeepTheFirstCase) {
  HKEY h = create(HKEY_CURRENT_USER, "Values");
  ASSERT_EQ(set_sz(h, "ThreadingModel", "Apartment"), ERROR_SUCCESS);
  // A write under another case replaces the data but keeps "ThreadingModel", the first spelling,
  // as the name.
  ASSERT_EQ(set_sz(h, "THREADINGMODEL", "Both"), ERROR_SUCCESS);
  EXPECT_EQ(get_sz(h, "threadingmodel"), "Both");
  EXPECT_EQ(kn::reg_key::open(HKEY_CURRENT_USER, "Values")->value_names(),
            std::vector<std::string>{"ThreadingModel"});
  EXPECT_EQ(RegDeleteValueA(h, "threadingMODEL"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(h, "ThreadingModel"), ERROR_FILE_NOT_FOUND);
}

// A 256-byte buffer is what readers of friendly names pass.
TEST_F(Registry, QueryValueReportsTheSizeNeededWhenTheBufferIsSmall) {
  HKEY h = create(HKEY_CLASSES_ROOT, "Sized");
  // length: of the stored text
  const kn::test::table<std::size_t, DWORD, LONG> rows = {
      {__LINE__, 0, 1, ERROR_SUCCESS},       {__LINE__, 0, 0, ERROR_MORE_DATA},
      {__LINE__, 255, 256, ERROR_SUCCESS},   {__LINE__, 256, 256, ERROR_MORE_DATA},
      {__LINE__, 300, 256, ERROR_MORE_DATA},
  };
  kn::test::for_each_row(rows, [&](std::size_t length, DWORD capacity, LONG expected) {
    std::string text(length, 'k');
    ASSERT_EQ(set_sz(h, nullptr, text), ERROR_SUCCESS);
    // One extra byte is filled with 0xEE past the size passed in, so a write beyond the stated
    // capacity shows up in buffer.back().
    std::vector<BYTE> buffer(capacity + 1, 0xEE);
    DWORD size = capacity;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExA(h, nullptr, nullptr, &type, buffer.data(), &size), expected);
    // The size needed is reported whether or not the data fit.
    EXPECT_EQ(size, length + 1);
    EXPECT_EQ(type, REG_SZ);
    if (expected == ERROR_SUCCESS) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data())), text);
    } else {
      EXPECT_EQ(buffer.front(), 0xEE) << "a failed read leaves the buffer alone";
    }
    EXPECT_EQ(buffer.back(), 0xEE) << "written past the buffer";
    size = 0;
    // With no buffer the call only reports the size and succeeds.
    EXPECT_EQ(RegQueryValueExA(h, nullptr, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, length + 1);
  });
  DWORD size = 4;
  BYTE buffer[4];
  // Data without a size pointer is refused.
  EXPECT_EQ(RegQueryValueExA(h, nullptr, nullptr, nullptr, buffer, nullptr),
            ERROR_INVALID_PARAMETER);
  // A non-null reserved argument is refused.
  EXPECT_EQ(RegQueryValueExA(h, nullptr, &size, nullptr, buffer, &size), ERROR_INVALID_PARAMETER);
  // With every out pointer null the call only checks that the value exists.
  EXPECT_EQ(RegQueryValueExA(h, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

TEST_F(Registry, ValuesOfEveryTypeReadBackAndStringsGetTheirTerminators) {
  HKEY h = create(HKEY_CURRENT_USER, "Types");
  using namespace std::string_literals;
  // stored: what is passed, without an added terminator
  const kn::test::table<DWORD, std::string, LONG, std::string> rows = {
      {__LINE__, REG_SZ, "abc"s, ERROR_SUCCESS, "abc\0"s},
      {__LINE__, REG_SZ, "abc\0"s, ERROR_SUCCESS, "abc\0"s},
      {__LINE__, REG_SZ, ""s, ERROR_SUCCESS, "\0"s},
      {__LINE__, REG_EXPAND_SZ, "%HOME%\\x"s, ERROR_SUCCESS, "%HOME%\\x\0"s},
      {__LINE__, REG_MULTI_SZ, "a\0bc"s, ERROR_SUCCESS, "a\0bc\0\0"s},
      {__LINE__, REG_MULTI_SZ, "a\0bc\0"s, ERROR_SUCCESS, "a\0bc\0\0"s},
      {__LINE__, REG_MULTI_SZ, "a\0\0"s, ERROR_SUCCESS, "a\0\0"s},
      {__LINE__, REG_MULTI_SZ, ""s, ERROR_SUCCESS, "\0"s},
      {__LINE__, REG_DWORD, "\x01\x02\x03\x04"s, ERROR_SUCCESS, "\x01\x02\x03\x04"s},
      {__LINE__, REG_DWORD, "\x01\x02\x03"s, ERROR_INVALID_PARAMETER, ""},
      {__LINE__, REG_DWORD, "\x01\x02\x03\x04\x05"s, ERROR_INVALID_PARAMETER, ""},
      {__LINE__, REG_BINARY, "\0\xff\0"s, ERROR_SUCCESS, "\0\xff\0"s},
      {__LINE__, REG_BINARY, ""s, ERROR_SUCCESS, ""s},
      {__LINE__, REG_QWORD, "12345678"s, ERROR_SUCCESS, "12345678"s},
  };
  kn::test::for_each_row(rows, [&](DWORD expected_type, const std::string& stored, LONG set,
                                   const std::string& read) {
    // Clears the value from the previous row, so a refused write can be checked to have left
    // nothing behind.
    RegDeleteValueA(h, "v");
    EXPECT_EQ(RegSetValueExA(h, "v", 0, expected_type, reinterpret_cast<const BYTE*>(stored.data()),
                             static_cast<DWORD>(stored.size())),
              set);
    if (set != ERROR_SUCCESS) {
      EXPECT_EQ(RegQueryValueExA(h, "v", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
      return;
    }
    BYTE buffer[64];
    DWORD size = sizeof buffer;
    // 99 is only a starting value to prove the call writes the type.
    DWORD type = 99;
    ASSERT_EQ(RegQueryValueExA(h, "v", nullptr, &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, expected_type);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), read);
  });
  // A null data pointer is refused unless the size is zero.
  EXPECT_EQ(RegSetValueExA(h, "v", 0, REG_BINARY, nullptr, 3), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExA(h, "v", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
}

TEST_F(Registry, SubkeysEnumerateInNameOrderUntilNoMoreItems) {
  HKEY h = create(HKEY_CLASSES_ROOT, "Enum");
  for (const char* name : {"beta", "Alpha", "GAMMA", "alpha2"}) create(h, name);
  // The order ignores case: "Alpha" comes before "alpha2", and "beta" before "GAMMA".
  EXPECT_THAT(subkeys(h), ElementsAre("Alpha", "alpha2", "beta", "GAMMA"));

  char name[8];
  DWORD size = 6;  // "alpha2" needs 7 with its zero
  EXPECT_EQ(RegEnumKeyExA(h, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  size = 7;
  EXPECT_EQ(RegEnumKeyExA(h, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // On success the size counts only the name's characters, 6 for "alpha2", not the 7 bytes the
  // buffer needed.
  EXPECT_EQ(size, 6u);
  size = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(h, 4, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  // create on an existing child just opens it. Alpha has no subkeys, so index 0 is already past
  // the end.
  EXPECT_EQ(RegEnumKeyExA(create(h, "Alpha"), 0, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  std::uint32_t filetime[2] = {};
  char cls[4] = "xyz";
  DWORD cls_size = sizeof cls;
  size = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(h, 0, name, &size, nullptr, cls, &cls_size,
                          reinterpret_cast<FILETIME*>(filetime)),
            ERROR_SUCCESS);
  // The class buffer comes back empty, overwriting its starting "xyz".
  EXPECT_EQ(std::string(cls), "");
  // After 2020-01-01 in 100 ns units since 1601.
  std::uint64_t t = filetime[0] | (std::uint64_t{filetime[1]} << 32);
  EXPECT_GT(t, 132223104000000000ULL);
}

TEST_F(Registry, ValuesEnumerateInWriteOrderUntilNoMoreItems) {
  HKEY h = create(HKEY_CURRENT_USER, "Enum");
  ASSERT_EQ(set_sz(h, "zeta", "1"), ERROR_SUCCESS);
  ASSERT_EQ(set_sz(h, nullptr, "default"), ERROR_SUCCESS);
  ASSERT_EQ(set_sz(h, "Alpha", "333"), ERROR_SUCCESS);
  // "ZETA" matches "zeta", so the value keeps its first spelling and position and only its data
  // changes.
  ASSERT_EQ(set_sz(h, "ZETA", "22"), ERROR_SUCCESS);  // replaced in place

  struct seen {
    std::string name;
    DWORD type;
    std::string data;
  };
  std::vector<seen> all;
  for (DWORD i = 0;; ++i) {
    char name[16];
    DWORD name_size = sizeof name;
    BYTE data[16];
    DWORD data_size = sizeof data;
    DWORD type = 0;
    LONG rc = RegEnumValueA(h, i, name, &name_size, nullptr, &type, data, &data_size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(name_size, std::strlen(name));
    all.push_back({name, type, std::string(reinterpret_cast<char*>(data), data_size)});
  }
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "zeta");
  // The data includes the terminator, so "22" is 3 bytes.
  EXPECT_EQ(all[0].data, std::string("22", 3));
  EXPECT_EQ(all[1].name, "");
  EXPECT_EQ(all[2].name, "Alpha");
  EXPECT_EQ(all[2].type, REG_SZ);

  char name[16];
  DWORD name_size = sizeof name;
  BYTE data[2];
  DWORD data_size = sizeof data;
  // "333" with its terminator needs 4 bytes, more than the 2 given, and the size needed is
  // reported back.
  EXPECT_EQ(RegEnumValueA(h, 2, name, &name_size, nullptr, nullptr, data, &data_size),
            ERROR_MORE_DATA);
  EXPECT_EQ(data_size, 4u);
  name_size = 5;  // "Alpha" needs 6
  data_size = 0;
  // A name buffer too small also gives ERROR_MORE_DATA, even when no data buffer is passed.
  EXPECT_EQ(RegEnumValueA(h, 2, name, &name_size, nullptr, nullptr, nullptr, &data_size),
            ERROR_MORE_DATA);
  name_size = 6;
  EXPECT_EQ(RegEnumValueA(h, 2, name, &name_size, nullptr, nullptr, nullptr, &data_size),
            ERROR_SUCCESS);
  EXPECT_EQ(data_size, 4u);
  // Three values exist, so index 3 is past the end.
  EXPECT_EQ(RegEnumValueA(h, 3, name, &name_size, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
}

TEST_F(Registry, DeleteTreeRemovesEverythingBelowAndNothingElse) {
  set_sz(create(HKEY_CLASSES_ROOT, "Tree\\Doomed\\Deep\\Deeper"), "v", "x");
  set_sz(create(HKEY_CLASSES_ROOT, "Tree\\Doomed"), nullptr, "x");
  set_sz(create(HKEY_CLASSES_ROOT, "Tree\\Kept\\Child"), "v", "kept");
  set_sz(create(HKEY_CLASSES_ROOT, "Tree"), "own", "kept");
  // This handle is opened inside the tree before the tree is deleted, to see what becomes of it.
  HKEY inside = open(HKEY_CLASSES_ROOT, "Tree\\Doomed\\Deep", KEY_ALL_ACCESS);

  // The path is given in another case and still matches; the whole Doomed subtree goes, with its
  // own values.
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "tree\\doomed"), ERROR_SUCCESS);
  EXPECT_THAT(subkeys(open(HKEY_CLASSES_ROOT, "Tree")), ElementsAre("Kept"));
  EXPECT_EQ(get_sz(open(HKEY_CLASSES_ROOT, "Tree\\Kept\\Child"), "v"), "kept");
  // A second delete finds nothing.
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Tree\\Doomed"), ERROR_FILE_NOT_FOUND);

  // A handle on a deleted key no longer reaches anything.
  EXPECT_EQ(set_sz(inside, "v", "y"), ERROR_KEY_DELETED);
  HKEY h = nullptr;
  EXPECT_EQ(RegCreateKeyExA(inside, "Again", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Tree\\Doomed\\Deep", 0, KEY_READ, &h),
            ERROR_FILE_NOT_FOUND);
  // A new key of the same name is a different key.
  create(HKEY_CLASSES_ROOT, "Tree\\Doomed\\Deep");
  // Creating the key again does not revive the old handle; it stays tied to the deleted key.
  EXPECT_EQ(set_sz(inside, "v", "y"), ERROR_KEY_DELETED);

  // Without a subkey: the key's contents go, the key stays.
  HKEY tree = open(HKEY_CLASSES_ROOT, "Tree", KEY_ALL_ACCESS);
  // A null subkey clears the key's own values and subkeys and keeps the key at the root.
  EXPECT_EQ(RegDeleteTreeA(tree, nullptr), ERROR_SUCCESS);
  EXPECT_THAT(subkeys(tree), ElementsAre());
  EXPECT_EQ(get_sz(tree, "own"), "<error 2>");
  EXPECT_THAT(subkeys(HKEY_CLASSES_ROOT), ElementsAre("Tree"));
}

TEST_F(Registry, DeleteKeyRefusesKeysWithSubkeysAndRoots) {
  create(HKEY_CURRENT_USER, "Parent\\Child");
  // A key with subkeys cannot be removed by RegDeleteKeyA.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Parent"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Parent\\child"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Parent\\Child"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Parent"), ERROR_SUCCESS);
  // An empty subkey would mean the root itself, which cannot be deleted.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, AccessRightsOfAHandleAreEnforced) {
  create(HKEY_CURRENT_USER, "Guarded\\Existing");
  HKEY ro = open(HKEY_CURRENT_USER, "Guarded", KEY_READ);
  // A KEY_READ handle refuses every write: setting, deleting values, clearing the tree and
  // creating new subkeys.
  EXPECT_EQ(set_sz(ro, "v", "x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(ro, "v"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeA(ro, nullptr), ERROR_ACCESS_DENIED);
  HKEY h = nullptr;
  EXPECT_EQ(RegCreateKeyExA(ro, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_ACCESS_DENIED);
  // Opening what exists needs no right to create.
  EXPECT_EQ(RegCreateKeyExA(ro, "Existing", 0, nullptr, 0, KEY_READ, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(h);

  HKEY wo = open(HKEY_CURRENT_USER, "Guarded", KEY_SET_VALUE);
  EXPECT_EQ(set_sz(wo, "v", "x"), ERROR_SUCCESS);
  // "<error 5>" is ERROR_ACCESS_DENIED: a write-only handle cannot read values or enumerate
  // subkeys.
  EXPECT_EQ(get_sz(wo, "v"), "<error 5>");
  char name[16];
  DWORD size = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(wo, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_ACCESS_DENIED);

  // The generic rights give both reading and writing.
  HKEY generic = open(HKEY_CURRENT_USER, "Guarded", GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(set_sz(generic, "v", "y"), ERROR_SUCCESS);
  EXPECT_EQ(get_sz(generic, "v"), "y");
}

TEST_F(Registry, HandlesAreCheckedAndDieWithTheDatabaseChoice) {
  HKEY h = create(HKEY_CURRENT_USER, "Handles");
  // Closing a root handle succeeds and leaves it usable, as the write on the next line shows.
  EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
  EXPECT_EQ(set_sz(HKEY_CLASSES_ROOT, "StillOpen", "x"), ERROR_SUCCESS);
  EXPECT_EQ(set_sz(nullptr, "v", "x"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(set_sz(reinterpret_cast<HKEY>(0x12345), "v", "x"), ERROR_INVALID_HANDLE);
  // Neither arbitrary values nor null are accepted as handles; each is checked.
  EXPECT_EQ(set_sz(reinterpret_cast<HKEY>(0x80000003u), "v", "x"), ERROR_INVALID_HANDLE);

  HKEY again = open(HKEY_CURRENT_USER, "Handles");
  // Each open gives a new handle, even for a key already open.
  EXPECT_NE(again, h);
  EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
  // A second close of the same handle is refused, and the closed handle no longer works for reads.
  EXPECT_EQ(RegCloseKey(again), ERROR_INVALID_HANDLE);
  EXPECT_EQ(get_sz(again, "v"), "<error 6>");

  // An empty subkey opens the key itself again; a root stays its own handle.
  HKEY self = open(h, "");
  EXPECT_NE(self, h);
  // Opening a root with a null subkey returns the root handle itself rather than a new one.
  EXPECT_EQ(open(HKEY_LOCAL_MACHINE, nullptr), HKEY_LOCAL_MACHINE);

  kn::registry_reload();
  // Reloading the database invalidates handles opened before it.
  EXPECT_EQ(set_sz(h, "v", "x"), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, ChangesPersistInTheFile) {
  set_sz(create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Persisted"), "Path", "/opt/kn");
  // Reloading reopens the same file, and the data written before is still there under any case.
  kn::registry_reload();
  EXPECT_EQ(kn::registry_database_path(), db());
  EXPECT_EQ(get_sz(open(HKEY_LOCAL_MACHINE, "software\\persisted"), "path"), "/opt/kn");

  kn::registry_use_database(folder() + "/other.db");
  HKEY h = nullptr;
  // Another database does not hold the keys written to the first.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Persisted", 0, KEY_READ, &h),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, TransactionsLandWholeOrNotAtAll) {
  {
    // A transaction that ends without commit drops everything done inside it, including key
    // creation.
    kn::registry_transaction t;
    set_sz(create(HKEY_CURRENT_USER, "Txn\\Dropped"), "v", "x");
  }
  HKEY h = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Txn", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);

  {
    kn::registry_transaction outer;
    set_sz(create(HKEY_CURRENT_USER, "Txn\\Kept"), "v", "x");
    {
      // An inner transaction without commit drops only its own work; Kept from the outer one
      // survives.
      kn::registry_transaction inner;
      create(HKEY_CURRENT_USER, "Txn\\InnerDropped");
    }
    {
      kn::registry_transaction inner;
      create(HKEY_CURRENT_USER, "Txn\\InnerKept");
      // An inner commit lasts only as far as the outer transaction: InnerKept would go too if
      // outer were dropped.
      inner.commit();
    }
    // Another thread waits for the transaction instead of seeing half of it.
    std::thread other([] { kn::reg_key::create(HKEY_CURRENT_USER, "Txn\\FromThread"); });
    outer.commit();
    other.join();
  }
  // The thread's key shows up next to the transaction's keys, all in name order.
  EXPECT_THAT(subkeys(open(HKEY_CURRENT_USER, "Txn")),
              ElementsAre("FromThread", "InnerKept", "Kept"));
}

// Several threads and processes write into one database at once; nothing is lost.
TEST_F(Registry, ConcurrentWritersLoseNothing) {
  // Each of the five writers creates this many keys.
  constexpr int kPerWriter = 60;
  std::vector<pid_t> children;
  for (const char* prefix : {"ProcessA", "ProcessB"}) {
    std::string count = std::to_string(kPerWriter);
    // Each child gets the database path, a prefix and a count. The checks below expect it to write
    // that many numbered keys under Concurrency\\<prefix>, as the threads do.
    std::vector<char*> argv = {const_cast<char*>(KN_REGISTRY_WRITER),
                               const_cast<char*>(db().c_str()), const_cast<char*>(prefix),
                               count.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KN_REGISTRY_WRITER, nullptr, nullptr, argv.data(), environ), 0);
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerWriter; ++i) {
        std::string path = "Concurrency\\Thread" + std::to_string(t) + "\\" + std::to_string(i);
        // Each key's DWORD n holds its own index, so lost or mixed-up writes show in the check
        // below.
        kn::reg_key::create(HKEY_CURRENT_USER, path).set_dword("n", static_cast<DWORD>(i));
      }
    });
  }
  for (auto& t : threads) t.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child counts only if it exited normally with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  auto root = kn::reg_key::open(HKEY_CURRENT_USER, "Concurrency");
  ASSERT_TRUE(root);
  EXPECT_THAT(root->subkey_names(),
              ElementsAre("ProcessA", "ProcessB", "Thread0", "Thread1", "Thread2"));
  for (const auto& writer : root->subkey_names()) {
    auto w = root->open_subkey(writer);
    ASSERT_TRUE(w);
    // Every writer's subtree must hold all of its keys, each with its own index as n.
    EXPECT_EQ(w->subkey_names().size(), static_cast<std::size_t>(kPerWriter)) << writer;
    for (int i = 0; i < kPerWriter; ++i)
      EXPECT_EQ(w->open_subkey(std::to_string(i))->get_dword("n"), static_cast<DWORD>(i));
  }
}

// ---- where the database lives ------------------------------------------------

TEST_F(Registry, DefaultLocationFollowsXdgDataHomeThenHome) {
  {
    // KN_REGISTRY is removed, so the location comes from the other variables.
    const kn::test::scoped_env no_registry("KN_REGISTRY", std::nullopt);
    const kn::test::scoped_env xdg("XDG_DATA_HOME", folder() + "/xdg");
    kn::registry_reload();
    // An absolute XDG_DATA_HOME gets the program's folder and registry.db appended.
    EXPECT_EQ(kn::registry_database_path(), folder() + "/xdg/knlumen/registry.db");
    set_sz(create(HKEY_CURRENT_USER, "Here"), "v", "x");
    // The first write creates the file along with the missing folders on its path.
    EXPECT_TRUE(std::filesystem::is_regular_file(folder() + "/xdg/knlumen/registry.db"));

    // A relative XDG_DATA_HOME is ignored and HOME/.local/share is used, the same as when the
    // variable is absent.
    const kn::test::scoped_env relative_xdg("XDG_DATA_HOME", "relative/is/ignored");
    const kn::test::scoped_env home("HOME", folder());
    kn::registry_reload();
    EXPECT_EQ(kn::registry_database_path(), folder() + "/.local/share/knlumen/registry.db");
    const kn::test::scoped_env no_xdg("XDG_DATA_HOME", std::nullopt);
    kn::registry_reload();
    EXPECT_EQ(kn::registry_database_path(), folder() + "/.local/share/knlumen/registry.db");
  }

  // An empty KN_REGISTRY is treated as unset, so some default path is chosen. This differs from
  // KN_SYSTEM_REGISTRY, where an empty value stays empty.
  const kn::test::scoped_env empty_registry("KN_REGISTRY", "");  // empty counts as unset
  kn::registry_reload();
  EXPECT_NE(kn::registry_database_path(), "");
}

class UnusableRegistry : public kn::test::temp_registry {
 protected:
  // Every way in reports the failure and names the path.
  void expect_unusable(const std::string& path, const std::string& why) {
    kn::registry_use_database(path);
    HKEY h = reinterpret_cast<HKEY>(1);
    LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, "X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                              nullptr);
    EXPECT_TRUE(rc == ERROR_REGISTRY_IO_FAILED || rc == ERROR_REGISTRY_CORRUPT) << rc;
    EXPECT_EQ(h, nullptr);
    EXPECT_THAT(kn::registry_last_failure(), HasSubstr("'" + path + "'"));
    EXPECT_THAT(kn::registry_last_failure(), HasSubstr(why));
    // The one-argument set_sz below tries a write on a root handle, which must also fail.
    EXPECT_NE(set_sz(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
    try {
      kn::reg_key::open(HKEY_CLASSES_ROOT, "CLSID");
      ADD_FAILURE() << "no error";
    } catch (const kn::registry_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("'" + path + "'"));
      // The wrapper reports the same code the raw call returned.
      EXPECT_EQ(e.win32_code(), rc);
    }
    EXPECT_THROW(kn::registry_open(), kn::registry_error);
  }
  static LONG set_sz(HKEY key) {
    return RegSetValueExA(key, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
  }
};

TEST_F(UnusableRegistry, ADirectory) {
  expect_unusable(folder(), "is a directory");
}

TEST_F(UnusableRegistry, AFolderThatCannotBeCreated) {
  // A plain file sits where a folder on the path is needed, so the folders cannot be made.
  std::ofstream(folder() + "/plain") << "a file, not a folder";
  expect_unusable(folder() + "/plain/sub/registry.db", "cannot be created");
}

TEST_F(UnusableRegistry, NotADatabase) {
  std::string path = folder() + "/text.db";
  std::ofstream(path) << std::string(2000, 'x');
  expect_unusable(path, "is not a database");
  std::ifstream in(path);
  // The text file is left exactly as it was.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(2000, 'x'))
      << "a foreign file is never written";
}

TEST_F(UnusableRegistry, ADatabaseOfAnotherProgram) {
  std::string path = folder() + "/other.sqlite";
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // A valid SQLite file that lacks what a registry database needs is refused as belonging to
  // another program.
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  expect_unusable(path, "another program");
}

TEST_F(UnusableRegistry, BecomesUsableOnceThePathIsFixed) {
  // The failure is not sticky: choosing a good path afterwards makes the registry usable.
  expect_unusable(folder(), "is a directory");
  kn::registry_use_database(folder() + "/fine.db");
  EXPECT_NO_THROW(kn::registry_open());
  EXPECT_TRUE(kn::reg_key::create(HKEY_CURRENT_USER, "X"));
}

TEST(RegistryErrorText, NamesThePlatformMessages) {
  EXPECT_EQ(kn::registry_error_text(ERROR_FILE_NOT_FOUND),
            "The system cannot find the file specified.");
  EXPECT_EQ(kn::registry_error_text(ERROR_MORE_DATA), "More data is available.");
  EXPECT_EQ(kn::registry_error_text(ERROR_NO_MORE_ITEMS), "No more data is available.");
  // A code with no known text gets a generic message that includes the number.
  EXPECT_EQ(kn::registry_error_text(4242), "Registry error 4242.");
}

}  // namespace
