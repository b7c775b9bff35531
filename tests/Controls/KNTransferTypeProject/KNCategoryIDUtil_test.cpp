// The category utility over the platform's category manager and registry: listing a category's
// classes with their friendly names, creating categories and class registrations.
#include "Controls/KNTransferTypeProject/KNCategoryIDUtil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/automation/text.h"
#include "platform/registry/component_categories.h"
#include "platform/registry/reg_key.h"
#include "tests/support/temp_registry.h"
#include "tests/Controls/KNTransferTypeProject/transfer_test_util.h"
#include "tests/support/case_table.h"

namespace {
using kn::transfer::CKNCategoryIDUtil;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// class_b is written in lower case; the listing returns it in upper case.
constexpr const char16_t* category = u"{3A1E0F52-64C9-4D8B-9F0A-7C2E5B1D4A83}";
constexpr const char16_t* class_a = u"{11111111-2222-3333-4444-555555555555}";
constexpr const char16_t* class_b = u"{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}";

// The pattern is the text followed by a file and line location; each doubled backslash in the
// literal is an escaped backslash to the regex, matching one backslash in the description.
std::string location_of(const std::string& text) {
  return text + "in File: Controls\\\\KNTransferTypeProject\\\\KNCategoryIDUtil, Line: [0-9]+";
}

// The base SetUp runs first, so the utility is made while the temporary registry is in use.
class CategoryUtil : public kn::test::temp_registry {
 protected:
  void SetUp() override {
    temp_registry::SetUp();
    util = kn::make<CKNCategoryIDUtil>();
  }
  HRESULT add(const char16_t* clsid, const char16_t* catid = category) {
    return util->RegisterCLSIDInCategory(kn::bstr(clsid).get(), kn::bstr(catid).get());
  }
  HRESULT list(const char16_t* catid = category) {
    return util->GetCategoryIdItems(kn::bstr(catid).get());
  }
  LONG count() {
    // Starting at -1 shows whether get_Count wrote anything.
    LONG n = -1;
    EXPECT_EQ(util->get_Count(&n), S_OK);
    return n;
  }
  std::pair<std::string, std::string> item(LONG i) {
    kn::bstr c, f;
    EXPECT_EQ(util->Item(i, c.put(), f.put()), S_OK);
    return {c.utf8(), f.utf8()};
  }
  void describe_class(const std::string& clsid, const std::string& name) {
    // Sets the default value (the empty value name) of the class key under HKEY_CLASSES_ROOT; Item
    // reports it as the class's friendly name.
    kn::reg_key::create(HKEY_CLASSES_ROOT, "CLSID\\" + clsid).set_string("", name);
  }

  kn::com_ptr<IKNCategoryIDUtil> util;
};

TEST_F(CategoryUtil, ListsTheClassesOfACategoryWithTheirFriendlyNames) {
  // GetCategoryIdItems takes a snapshot, so the count changes only when it is called again, as
  // after the unregistration below.
  ASSERT_EQ(list(), S_OK);
  EXPECT_EQ(count(), 0);

  ASSERT_EQ(add(class_a), S_OK);
  ASSERT_EQ(add(class_b), S_OK);
  // A class registered twice is listed once, and a registration in another category does not show
  // in this one.
  ASSERT_EQ(add(class_b), S_OK);  // once is enough
  ASSERT_EQ(add(class_a, u"{00000000-0000-0000-0000-0000000000AB}"), S_OK);
  describe_class("{11111111-2222-3333-4444-555555555555}", "Class A");
  ASSERT_EQ(list(), S_OK);
  ASSERT_EQ(count(), 2);
  EXPECT_EQ(item(0), std::make_pair(std::string("{11111111-2222-3333-4444-555555555555}"),
                                    std::string("Class A")));
  // No default value under its class key: no friendly name.
  EXPECT_EQ(item(1),
            std::make_pair(std::string("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"), std::string("")));

  kn::bstr c, f;
  // An index past the end or below 0 gives E_FAIL and leaves the class id null.
  EXPECT_EQ(util->Item(2, c.put(), f.put()), E_FAIL);
  EXPECT_EQ(util->Item(-1, c.put(), f.put()), E_FAIL);
  EXPECT_TRUE(c.null());
  EXPECT_EQ(util->get_Count(nullptr), E_INVALIDARG);

  ASSERT_EQ(util->UnRegisterCLSIDInCategory(kn::bstr(class_b).get(), kn::bstr(category).get()),
            S_OK);
  ASSERT_EQ(list(), S_OK);
  EXPECT_EQ(count(), 1);
}

TEST_F(CategoryUtil, FriendlyNamesAreReadIntoA256ByteBuffer) {
  ASSERT_EQ(add(class_a), S_OK);
  // The 256-byte buffer holds 255 bytes and a terminator: a name of 255 comes back whole, one of
  // 256 gives an empty name, and the two-byte UTF-8 character in the third name round-trips.
  const kn::test::table<std::string, std::string> rows = {
      {__LINE__, std::string(255, 'n'), std::string(255, 'n')},
      {__LINE__, std::string(256, 'n'), ""},
      {__LINE__, "M\xC3\xA9ter", "M\xC3\xA9ter"},
  };
  kn::test::for_each_row(rows, [&](const std::string& name, const std::string& read) {
    describe_class("{11111111-2222-3333-4444-555555555555}", name);
    ASSERT_EQ(list(), S_OK);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(item(0).second, read);
  });
}

TEST_F(CategoryUtil, ABadIdentifierIsDescribedAndClearsTheItems) {
  ASSERT_EQ(add(class_a), S_OK);
  ASSERT_EQ(list(), S_OK);
  ASSERT_EQ(count(), 1);
  // The empty text, text that is no GUID, a GUID without braces and one with a hex digit missing
  // are each refused, and each refusal also empties the listed items.
  for (const char16_t* bad : {u"", u"not a guid", u"3A1E0F52-64C9-4D8B-9F0A-7C2E5B1D4A83",
                              u"{3A1E0F52-64C9-4D8B-9F0A-7C2E5B1D4A8}"}) {
    EXPECT_EQ(list(bad), E_FAIL);
    EXPECT_THAT(kn::test::error_of(E_FAIL).description,
                MatchesRegex(location_of("CKNCategoryIDUtil::GetCategoryIdItems failed in "
                                         "CLSIDFromString")));
    EXPECT_EQ(count(), 0);
  }
  EXPECT_EQ(util->GetCategoryIdItems(nullptr), E_FAIL);

  auto e = [&](HRESULT hr) { return kn::test::error_of(hr); };
  EXPECT_EQ(util->CreateComponentCategory(kn::bstr(u"x").get(), kn::bstr(u"d").get()), E_FAIL);
  auto d = e(E_FAIL);
  EXPECT_THAT(d.description,
              MatchesRegex(location_of(
                  "CKNCategoryIDUtil::CreateComponentCategory failed in CLSIDFromString")));
  // The error information also carries the utility's source name and the interface id.
  EXPECT_EQ(d.source, "KNTransferTypeProject.KNCategoryIDUtil.1");
  EXPECT_EQ(d.iid, IKNCategoryIDUtil::iid);
  EXPECT_EQ(add(u"x"), E_FAIL);
  EXPECT_THAT(e(E_FAIL).description,
              MatchesRegex(location_of(
                  "CKNCategoryIDUtil::RegisterCLSIDInCategory failed in CLSIDFromString")));
  EXPECT_EQ(add(class_a, u"x"), E_FAIL);
  EXPECT_EQ(util->UnRegisterCLSIDInCategory(kn::bstr(class_a).get(), kn::bstr(u"").get()), E_FAIL);
  EXPECT_THAT(e(E_FAIL).description,
              MatchesRegex(location_of(
                  "CKNCategoryIDUtil::UnRegisterCLSIDInCategory failed in CLSIDFromString")));
}

TEST_F(CategoryUtil, CategoryDescriptionsAreCutTo127Characters) {
  // kept: UTF-16 units
  const kn::test::table<std::u16string, std::size_t> rows = {
      {__LINE__, std::u16string(300, u'd'), 127},
      {__LINE__, std::u16string(127, u'd'), 127},
      {__LINE__, u"", 0},
      // A cut would fall between the halves of a character outside the basic plane.
      {__LINE__, std::u16string(126, u'd') + u"\U0001F600" + u"tail", 126},
  };
  // Descriptions are cut to 127 UTF-16 units; when unit 127 would be the second half of a
  // surrogate pair the cut falls at 126, so the character is dropped whole. An empty description
  // stays empty. 0x409 is the locale the description is read under.
  kn::test::for_each_row(rows, [&](const std::u16string& description, std::size_t kept) {
    ASSERT_EQ(util->CreateComponentCategory(kn::bstr(category).get(), kn::bstr(description).get()),
              S_OK);
    auto stored =
        kn::component_category_description("{3A1E0F52-64C9-4D8B-9F0A-7C2E5B1D4A83}", 0x409);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, kn::to_utf8(description.substr(0, kept)));
  });
  // Creating it again re-describes the one category.
  auto all = kn::component_categories(0x409);
  EXPECT_EQ(all.size(), 1u);
}

TEST_F(CategoryUtil, AStoreThatCannotBeWrittenIsReported) {
  // A database under /dev/null cannot be created, so every registry write fails: creation reports
  // RegisterCategories, registration reports RegisterClassImplCategories, and listing fails too.
  kn::registry_use_database("/dev/null/registry.db");
  EXPECT_EQ(util->CreateComponentCategory(kn::bstr(category).get(), kn::bstr(u"d").get()), E_FAIL);
  EXPECT_THAT(kn::test::error_of(E_FAIL).description,
              MatchesRegex(location_of(
                  "CKNCategoryIDUtil::CreateComponentCategory failed in RegisterCategories")));
  EXPECT_EQ(add(class_a), E_FAIL);
  EXPECT_THAT(kn::test::error_of(E_FAIL).description,
              MatchesRegex(location_of("CKNCategoryIDUtil::RegisterCLSIDInCategory failed in "
                                       "RegisterClassImplCategories")));
  EXPECT_EQ(list(), E_FAIL);
}
}  // namespace
