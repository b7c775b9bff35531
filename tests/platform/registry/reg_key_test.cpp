/*
 * Exercises the reg_key wrapper over the registry calls, each test on a fresh registry from
 * temp_registry. Missing keys and values come back as empty results rather than errors. Typed
 * setters and getters round-trip their data, and type or argument mismatches throw registry_error
 * with a Win32 code. A reg_key owns one handle: moving hands it on, and release passes it to the
 * caller.
 */
#include "platform/registry/reg_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/temp_registry.h"
#include "tests/support/case_table.h"

namespace {

using kn::reg_key;
using kn::registry_error;
using ::testing::ElementsAre;

class RegKey : public kn::test::temp_registry {};

// Only the absence of something is an empty result here: open and the getters give an empty
// optional-like value, and the two deletes report false.
TEST_F(RegKey, MissingKeysAndValuesAreEmptyResults) {
  EXPECT_FALSE(reg_key::open(HKEY_CLASSES_ROOT, "Nowhere\\Deep"));
  reg_key k = reg_key::create(HKEY_CLASSES_ROOT, "Here");
  // The empty name is the key's default value, which a freshly created key does not have.
  EXPECT_FALSE(k.get_value(""));
  EXPECT_FALSE(k.get_string("x"));
  EXPECT_FALSE(k.get_dword("x"));
  EXPECT_FALSE(k.get_multi_string("x"));
  EXPECT_FALSE(k.delete_value("x"));
  EXPECT_FALSE(k.delete_tree("Nothing"));
  EXPECT_THAT(k.subkey_names(), ElementsAre());
  EXPECT_THAT(k.value_names(), ElementsAre());
}

TEST_F(RegKey, TypedValuesReadBack) {
  reg_key k = reg_key::create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Typed");
  k.set_string("", "default text");
  k.set_string("Expand", "%HOME%/x", REG_EXPAND_SZ);
  k.set_dword("Count", 0xA1B2C3D4);
  k.set_binary("Blob", {0, 1, 0, 255});
  k.set_multi_string("List", {"one", "two", "three"});
  k.set_multi_string("Empty", {});

  // The path is re-opened in another case, and the value names below are read in other cases too,
  // so lookups ignore case.
  auto again = reg_key::open(HKEY_LOCAL_MACHINE, "software\\typed");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get_string(""), "default text");
  EXPECT_EQ(again->get_string("expand"), "%HOME%/x");
  EXPECT_EQ(again->get_dword("COUNT"), 0xA1B2C3D4u);
  EXPECT_EQ(again->get_value("Blob")->data, (std::vector<BYTE>{0, 1, 0, 255}));
  EXPECT_THAT(*again->get_multi_string("List"), ElementsAre("one", "two", "three"));
  EXPECT_THAT(*again->get_multi_string("Empty"), ElementsAre());
  // Names come back in the order they were first written and in the spelling used when writing,
  // not the spelling used to read ("Expand", not "expand").
  EXPECT_THAT(again->value_names(), ElementsAre("", "Expand", "Count", "Blob", "List", "Empty"));
}

TEST_F(RegKey, WrongTypesAndBadInputThrow) {
  reg_key k = reg_key::create(HKEY_CURRENT_USER, "Typed");
  k.set_dword("Number", 7);
  k.set_string("Text", "7");
  k.set_value("Short", REG_BINARY, {1, 2});
  // Each row is a call paired with the win32_code its registry_error must carry.
  const kn::test::table<std::function<void()>, LONG> rows = {
      {__LINE__, [&] { k.get_string("Number"); }, ERROR_UNSUPPORTED_TYPE},
      {__LINE__, [&] { k.get_dword("Text"); }, ERROR_UNSUPPORTED_TYPE},
      {__LINE__, [&] { k.get_dword("Short"); }, ERROR_UNSUPPORTED_TYPE},
      {__LINE__, [&] { k.get_multi_string("Text"); }, ERROR_UNSUPPORTED_TYPE},
      {__LINE__,
       [&] {
         // An empty element is refused, since an empty string ends a REG_MULTI_SZ list and would
         // cut off what follows. An element with an embedded NUL is refused for the same reason.
         k.set_multi_string("L", {"a", ""});
       },
       ERROR_INVALID_PARAMETER},
      {__LINE__, [&] { k.set_multi_string("L", {std::string("a\0b", 3)}); },
       ERROR_INVALID_PARAMETER},
      {__LINE__,
       [&] {
         // A REG_DWORD must be exactly 4 bytes, so 2 bytes are refused even through the untyped
         // setter.
         k.set_value("D", REG_DWORD, {1, 2});
       },
       ERROR_INVALID_PARAMETER},
      {__LINE__, [&] { reg_key::create(HKEY_CURRENT_USER, "\\Lead"); }, ERROR_BAD_PATHNAME},
      {__LINE__, [&] { reg_key::open(HKEY_CURRENT_USER, "A\\\\B"); }, ERROR_BAD_PATHNAME},
      {__LINE__, [&] { reg_key().get_value(""); }, ERROR_INVALID_HANDLE},
      {__LINE__, [&] { reg_key::open(HKEY_CURRENT_USER, "Typed")->set_dword("x", 1); },
       ERROR_ACCESS_DENIED},
  };
  kn::test::for_each_row(rows, [&](const std::function<void()>& call, LONG code) {
    try {
      call();
      // Reached only when the call returned normally; a row that expects an error must throw.
      ADD_FAILURE() << "no error";
    } catch (const registry_error& e) {
      EXPECT_EQ(e.win32_code(), code) << e.what();
      EXPECT_NE(std::string(e.what()), "");
    }
  });
  // Number was only ever written as 7, and L appears in no successful row, so any trace of the
  // refused writes would show up in these two checks.
  EXPECT_EQ(k.get_dword("Number"), 7u) << "a refused write changes nothing";
  EXPECT_FALSE(k.get_value("L"));
}

// A moved-from reg_key tests false, and the handle itself travels unchanged through move
// construction and move assignment.
TEST_F(RegKey, OwnershipMovesAndClosesOnce) {
  reg_key a = reg_key::create(HKEY_CURRENT_USER, "Owned");
  HKEY h = a.get();
  reg_key b = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), h);
  reg_key c;
  c = std::move(b);
  EXPECT_EQ(c.get(), h);
  // release gives up ownership without closing the handle. RegCloseKey succeeding proves the
  // handle was still open and is now the caller's to close.
  HKEY released = c.release();
  EXPECT_FALSE(c);
  EXPECT_EQ(RegCloseKey(released), ERROR_SUCCESS);

  // A root handle taken over is never closed.
  { reg_key root(HKEY_CURRENT_USER); }
  EXPECT_TRUE(reg_key::open(HKEY_CURRENT_USER, "Owned"));

  // The key itself again, through an empty path.
  reg_key self = *reg_key::open(HKEY_CURRENT_USER, "Owned", KEY_ALL_ACCESS);
  self.create_subkey("Child");
  // open_subkey("") opens the key itself again, so the child created through self is visible
  // through the new handle.
  EXPECT_THAT(self.open_subkey("")->subkey_names(), ElementsAre("Child"));
}

TEST_F(RegKey, DeleteTreeOfOwnContentsKeepsTheKey) {
  reg_key k = reg_key::create(HKEY_CURRENT_USER, "Box");
  k.create_subkey("A\\B").set_string("", "x");
  k.set_string("v", "x");
  // An empty subkey clears the key's values and subkeys but keeps the key, as the open on the next
  // lines shows.
  EXPECT_TRUE(k.delete_tree(""));
  EXPECT_THAT(k.subkey_names(), ElementsAre());
  EXPECT_THAT(k.value_names(), ElementsAre());
  EXPECT_TRUE(reg_key::open(HKEY_CURRENT_USER, "Box"));
  EXPECT_TRUE(k.delete_value("gone") == false);
}

}  // namespace
