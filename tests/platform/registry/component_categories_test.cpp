/*
 * Tests component categories: descriptions kept per locale under "Component Categories", and the
 * categories each class implements or requires, kept beneath its CLSID key. It also covers queries
 * for classes matching a set of categories. Identifiers are accepted as braced GUIDs in any hex
 * case and stored in uppercase. Answers come sorted by identifier, which is why the constants'
 * leading digits set the expected order.
 */
#include "platform/registry/component_categories.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/registry/reg_key.h"
#include "tests/support/temp_registry.h"
#include "tests/platform/registry/tree_dump.h"
#include "tests/support/case_table.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kCat = "{6B1E0D2A-3C4F-4A5B-8C6D-7E8F90A1B2C3}";
constexpr const char* kOther = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kNeeded = "{99999999-8888-7777-6666-555555555555}";
constexpr const char* kClassA = "{A0000000-0000-0000-0000-00000000000A}";
constexpr const char* kClassB = "{B0000000-0000-0000-0000-00000000000B}";
constexpr const char* kClassC = "{C0000000-0000-0000-0000-00000000000C}";
constexpr const char* kClassD = "{D0000000-0000-0000-0000-00000000000D}";

class Categories : public kn::test::temp_registry {};

TEST_F(Categories, ADescriptionPerLocaleWhereThePlatformKeepsIt) {
  // Registering the same locale twice replaces the text; the value is named by the locale in hex
  // without "0x", as in [409].
  kn::register_component_category(kCat, 0x409, "First text");
  kn::register_component_category(kCat, 0x409, "KN 1.1 Application Data Transfer Types");
  kn::register_component_category(kCat, 0x407, "Datenübertragungsarten");
  EXPECT_THAT(kn::test::dump_tree(HKEY_CLASSES_ROOT, "Component Categories"),
              ElementsAre("Component Categories", std::string("Component Categories\\") + kCat,
                          std::string("Component Categories\\") + kCat +
                              " [409] = \"KN 1.1 Application Data Transfer Types\"",
                          std::string("Component Categories\\") + kCat +
                              " [407] = \"Datenübertragungsarten\""));

  // An exact locale wins. Failing that, the rows expect a stored locale with the same low byte:
  // 0x807 and 0x407 both end in 07, and 0x809 and 0x409 both end in 09. 0x40C matches neither, so
  // it gets the 0x409 text, which was registered first.
  const kn::test::table<DWORD, const char*> rows = {
      {__LINE__, 0x409, "KN 1.1 Application Data Transfer Types"},
      {__LINE__, 0x407, "Datenübertragungsarten"},
      {__LINE__, 0x807, "Datenübertragungsarten"},                  // same language
      {__LINE__, 0x809, "KN 1.1 Application Data Transfer Types"},  // same language
      {__LINE__, 0x40C, "KN 1.1 Application Data Transfer Types"},  // the first stored
  };
  kn::test::for_each_row(rows, [&](DWORD locale, const char* expected) {
    EXPECT_EQ(kn::component_category_description(kCat, locale), expected);
  });
  EXPECT_TRUE(kn::component_category_exists(kCat));
  EXPECT_FALSE(kn::component_category_exists(kOther));
  // An unknown category has no description, rather than an empty one.
  EXPECT_FALSE(kn::component_category_description(kOther, 0x409));

  // A long text is kept whole; the caller decides on any limit.
  const std::string long_text(300, 'd');
  kn::register_component_category(kOther, 0x409, long_text);
  // kOther's "{1111..." sorts before kCat's "{6B1E...", and each entry reports the locale it was
  // read in.
  auto all = kn::component_categories(0x409);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].catid, kOther);
  EXPECT_EQ(all[0].description, long_text);
  EXPECT_EQ(all[1].catid, kCat);
  EXPECT_EQ(all[1].locale, 0x409u);

  // Returns true only when there was a category to remove.
  EXPECT_TRUE(kn::unregister_component_category(kCat));
  EXPECT_FALSE(kn::unregister_component_category(kCat));
  EXPECT_FALSE(kn::component_category_exists(kCat));
}

// Both a category and a class given in lowercase are stored in uppercase, and a lowercase query
// still matches them.
TEST_F(Categories, AnyHexCaseIsStoredInRegistryForm) {
  std::string lower = "{6b1e0d2a-3c4f-4a5b-8c6d-7e8f90a1b2c3}";
  std::string lower_class = "{a0000000-0000-0000-0000-00000000000a}";
  kn::register_component_category(lower, 0x409, "x");
  kn::register_class_category(lower_class, lower);
  EXPECT_THAT(kn::reg_key::open(HKEY_CLASSES_ROOT, "Component Categories")->subkey_names(),
              ElementsAre(kCat));
  EXPECT_THAT(kn::reg_key::open(HKEY_CLASSES_ROOT, "CLSID")->subkey_names(), ElementsAre(kClassA));
  EXPECT_THAT(kn::class_implemented_categories(kClassA), ElementsAre(kCat));
  EXPECT_THAT(kn::classes_implementing(std::vector<std::string>{lower}), ElementsAre(kClassA));
}

TEST_F(Categories, MalformedIdentifiersAreRefused) {
  // No braces, braces around too few digits, a ProgID, and a final digit that is not hex are all
  // refused, as is the empty string.
  for (const char* bad : {"", "6B1E0D2A-3C4F-4A5B-8C6D-7E8F90A1B2C3", "{6B1E0D2A}", "Lib.Class.1",
                          "{6B1E0D2A-3C4F-4A5B-8C6D-7E8F90A1B2CX}"}) {
    SCOPED_TRACE(bad);
    try {
      kn::register_component_category(bad, 0x409, "x");
      ADD_FAILURE() << "accepted";
    } catch (const kn::registry_error& e) {
      // The error carries ERROR_INVALID_PARAMETER, and its message quotes the rejected text.
      EXPECT_EQ(e.win32_code(), ERROR_INVALID_PARAMETER);
      EXPECT_THAT(e.what(), ::testing::HasSubstr(std::string("'") + bad + "'"));
    }
    EXPECT_THROW(kn::register_class_category(kClassA, bad), kn::registry_error);
    EXPECT_THROW(kn::register_class_category(bad, kCat), kn::registry_error);
    EXPECT_THROW(kn::classes_implementing(std::vector<std::string>{bad}), kn::registry_error);
  }
  // No CLSID key exists afterwards, not even for kClassA, whose own identifier was valid in one of
  // the failed calls.
  EXPECT_FALSE(kn::reg_key::open(HKEY_CLASSES_ROOT, "CLSID"));
}

TEST_F(Categories, RegisteringAClassTwiceLeavesOneAndUnregisteringCleansUp) {
  kn::register_class_category(kClassA, kCat);
  kn::register_class_category(kClassA, kCat);
  kn::register_class_category(kClassA, kOther);
  // The same category added twice is listed once; kOther sorts before kCat.
  EXPECT_THAT(kn::class_implemented_categories(kClassA), ElementsAre(kOther, kCat));

  kn::unregister_class_category(kClassA, kCat);
  kn::unregister_class_category(kClassA, kCat);  // not there: no error
  EXPECT_THAT(kn::class_implemented_categories(kClassA), ElementsAre(kOther));
  kn::unregister_class_category(kClassA, kOther);
  // Once the last category is removed, the class key remains but has nothing beneath it.
  EXPECT_THAT(kn::test::dump_tree(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kClassA),
              ElementsAre(std::string("CLSID\\") + kClassA));
  kn::unregister_class_category(kClassB, kCat);  // never registered
  // Unregistering a class that was never registered creates no key for it.
  EXPECT_FALSE(kn::reg_key::open(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kClassB));
}

TEST_F(Categories, ClassesImplementingEveryGivenCategoryAndRequiringNoneElse) {
  // Registered out of order; answered in order of identifier.
  kn::register_class_category(kClassD, kCat);
  kn::register_class_required_category(kClassD, kNeeded);
  kn::register_class_category(kClassB, kCat);
  kn::register_class_category(kClassB, kOther);
  kn::register_class_category(kClassC, kOther);
  kn::register_class_category(kClassA, kCat);
  // A key under CLSID that is no identifier is not a class.
  kn::reg_key::create(HKEY_CLASSES_ROOT,
                      "CLSID\\NotAClass\\Implemented Categories\\" + std::string(kCat));
  const std::string cat = kCat, other = kOther, needed = kNeeded;
  const std::string empty_cat = "{00000000-0000-0000-0000-0000000000EE}";

  using table =
      kn::test::table<std::vector<std::string>, std::vector<std::string>, std::vector<std::string>>;
  // A class matches when it implements every listed category and each category it requires is in
  // the required list. kClassD requires kNeeded, so it appears only when kNeeded is passed. An
  // empty list of implemented categories matches every class that requires nothing, and the
  // NotAClass key is never listed.
  const table rows = {
      {__LINE__, {cat}, {}, {kClassA, kClassB}},
      {__LINE__, {cat}, {needed}, {kClassA, kClassB, kClassD}},
      {__LINE__, {cat, other}, {}, {kClassB}},
      {__LINE__, {other}, {}, {kClassB, kClassC}},
      {__LINE__, {empty_cat}, {}, {}},
      {__LINE__, {cat, empty_cat}, {}, {}},
      {__LINE__, {}, {}, {kClassA, kClassB, kClassC}},
  };
  kn::test::for_each_row(rows, [&](const std::vector<std::string>& implemented,
                                   const std::vector<std::string>& required,
                                   const std::vector<std::string>& expected) {
    EXPECT_EQ(kn::classes_implementing(implemented, required), expected);
  });
  EXPECT_THAT(kn::class_required_categories(kClassD), ElementsAre(kNeeded));
  // With its requirement removed, kClassD matches a query that gives no required categories.
  kn::unregister_class_required_category(kClassD, kNeeded);
  EXPECT_THAT(kn::classes_implementing(std::vector<std::string>{cat}),
              ElementsAre(kClassA, kClassB, kClassD));
}

TEST_F(Categories, AClassWithoutDefaultValueIsStillListed) {
  kn::register_class_category(kClassA, kCat);
  auto key = kn::reg_key::open(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kClassA);
  ASSERT_TRUE(key);
  // Registering a category creates the class key without writing a default value.
  EXPECT_FALSE(key->get_string(""));
  EXPECT_THAT(kn::classes_implementing(std::vector<std::string>{kCat}), ElementsAre(kClassA));
}

TEST_F(Categories, NothingRegisteredMeansEmptyAnswers) {
  // With nothing registered each query returns an empty list rather than failing.
  EXPECT_THAT(kn::classes_implementing(std::vector<std::string>{kCat}), IsEmpty());
  EXPECT_THAT(kn::component_categories(0x409), IsEmpty());
  EXPECT_THAT(kn::class_implemented_categories(kClassA), IsEmpty());
}

}  // namespace
