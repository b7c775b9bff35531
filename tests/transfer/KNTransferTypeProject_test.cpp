// The module as the platform loads it: registration with the category step, classes created by
// ProgID through the registry, and unregistration.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "platform/automation/text.h"
#include "platform/com/server.h"
#include "platform/registry/class_keys.h"
#include "platform/registry/component_categories.h"
#include "tests/transfer/fake_workbook.h"
#include "tests/support/temp_registry.h"
#include "tests/support/case_table.h"

namespace {
using ::testing::ElementsAre;

// Both are in text form, as the registry queries below return them.
const std::string category = kn::to_utf8(CategoryIDDataTransfertypes);
const std::string adapter_clsid = kn::guid_to_string(CLSID_KNExcelDataTransferType);

// Each test runs against its own temporary registry and loads the library afresh, so registration
// from one test cannot reach another.
class Module : public kn::test::TempRegistry {
 protected:
  void SetUp() override {
    TempRegistry::SetUp();
    // RTLD_NOW makes a missing symbol fail at load rather than at first use; dlerror gives the
    // reason for a failed load.
    handle = dlopen(KN_TRANSFER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // Both entry points share one signature, so unregistration is also called through
    // DllRegisterServerFn.
    register_server = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, "DllRegisterServer"));
    unregister_server = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, "DllUnregisterServer"));
    ASSERT_NE(register_server, nullptr);
    ASSERT_NE(unregister_server, nullptr);
  }
  void TearDown() override {
    // Unused COM libraries are released first, then the handle is closed, and only then is the
    // temporary registry removed.
    CoFreeUnusedLibraries();
    if (handle) dlclose(handle);
    TempRegistry::TearDown();
  }
  void* handle = nullptr;
  DllRegisterServerFn register_server = nullptr;
  DllRegisterServerFn unregister_server = nullptr;
};

// Registration must be repeatable: a second call adds no second category and no second class
// entry.
TEST_F(Module, RegisteringTwiceLeavesOneCategoryWithTheAdapterInIt) {
  ASSERT_EQ(register_server(), S_OK);
  ASSERT_EQ(register_server(), S_OK);
  EXPECT_EQ(kn::component_category_description(category, 0x409),
            "KN 1.1 Application Data Transfer Types");
  EXPECT_EQ(kn::component_categories(0x409).size(), 1u);
  const std::string catids[] = {category};
  EXPECT_THAT(kn::classes_implementing(catids), ElementsAre(adapter_clsid));
  EXPECT_THAT(kn::class_implemented_categories(adapter_clsid), ElementsAre(category));

  // What the broker will do: list the category and find the adapter by its friendly name.
  auto util = kn::create_instance<IKNCategoryIDUtil>(
      kn::clsid_from_progid("KNTransferTypeProject.KNCategoryIDUtil"));
  // GetCategoryIdItems collects the category's classes into the utility, and get_Count and Item
  // then read that list.
  ASSERT_EQ(util->GetCategoryIdItems(kn::bstr(CategoryIDDataTransfertypes).get()), S_OK);
  LONG n = 0;
  ASSERT_EQ(util->get_Count(&n), S_OK);
  ASSERT_EQ(n, 1);
  kn::bstr clsid, name;
  // Item takes a zero-based index and returns the class's CLSID text and its friendly name.
  ASSERT_EQ(util->Item(0, clsid.put(), name.put()), S_OK);
  EXPECT_EQ(clsid.utf8(), adapter_clsid);
  EXPECT_EQ(name.utf8(), "KNExcelDataTransferType Class");
}

TEST_F(Module, EveryClassIsCreatableByProgIdAndAnswersItsNames) {
  ASSERT_EQ(register_server(), S_OK);
  // Each row is a ProgID and the member names its dispatch interface must resolve; __LINE__ tags
  // the row so a failure points at it.
  const kn::test::table<const char*, std::vector<const char16_t*>> rows = {
      {__LINE__,
       "KNTransferTypeProject.KNExcelDataTransferType",
       {u"ApplicationAPIModel", u"ApplicationAPIModelInterface", u"ApplicationViewerCtrlName",
        u"ApplicationViewerTypes", u"ValidCellSpecification", u"MaxColumns", u"MaxRows", u"PutData",
        u"ActiveSheet", u"CellNameFromRowColumn"}},
      {__LINE__,
       "KNTransferTypeProject.KNCategoryIDUtil",
       {u"GetCategoryIdItems", u"Count", u"Item", u"CreateComponentCategory",
        u"RegisterCLSIDInCategory", u"UnRegisterCLSIDInCategory"}},
      {__LINE__, "KNTransferTypeProject.KNRawDataEventSink", {u"FireNumSelectedItemsModified"}},
      {__LINE__,
       "KNTransferTypeProject.KNTransferBroker",
       {u"ApplicationContainer", u"ApplicationViewerTypes", u"ApplicationViewerType",
        u"KNTransferType", u"CategoryIDDataTransfertypes", u"CategoryIDNameDataTransferTypes"}},
      {__LINE__,
       "KNTransferTypeProject.KNGridTransferView",
       {u"AvailableDataHandles", u"DataHandleHeader", u"SelectedDataHandles",
        u"KNApplicationDataTransferType", u"ResetContent", u"Validate", u"Data",
        u"KNRawDataEventSink", u"MaxDataPoints"}},
  };
  kn::test::for_each_row(
      rows, [&](const char* progid, const std::vector<const char16_t*>& expected_names) {
        // clsid_from_progid reads the registry that register_server wrote, so each row also checks
        // the ProgID keys.
        auto object = kn::create_instance<IDispatch>(kn::clsid_from_progid(progid));
        for (const char16_t* member : expected_names) {
          LPOLESTR names[1] = {const_cast<LPOLESTR>(member)};
          DISPID id = DISPID_UNKNOWN;
          // The member name is printed on failure to show which one did not resolve.
          EXPECT_EQ(object->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK)
              << kn::to_utf8(member);
        }
      });
  // The CLSID maps back to the versioned ProgID ending in .1, while the rows above use the names
  // without a version.
  EXPECT_EQ(kn::progid_from_clsid_text(kn::guid_to_string(CLSID_KNRawDataEventSink)),
            "KNTransferTypeProject.KNRawDataEventSink.1");
}

TEST_F(Module, TheRegisteredAdapterWritesIntoAWorkbook) {
  ASSERT_EQ(register_server(), S_OK);
  auto adapter = kn::create_instance<IKNGridApplicationDataTransferType>(
      kn::clsid_from_progid("KNTransferTypeProject.KNExcelDataTransferType.1"));
  kn::test::fake_workbook book;
  // The adapter writes into the object given as its API model, here a fake workbook.
  ASSERT_EQ(adapter->put_ApplicationAPIModel(book.object().get()), S_OK);
  kn::variant value(u"x");
  // Row 2 and column 2 land in cell B2 of Sheet1; the last argument is passed as a missing
  // optional.
  ASSERT_EQ(adapter->PutData(2, 2, &value, kn::variant::missing()), S_OK);
  // show reports the cell's variant type and its value.
  EXPECT_EQ(book.show("Sheet1", "B2"), "BSTR x");
}

TEST_F(Module, UnregisteringLeavesTheCategoryButNotTheAdapterInIt) {
  ASSERT_EQ(register_server(), S_OK);
  // Unregistration removes every class registration but leaves the component category itself.
  ASSERT_EQ(unregister_server(), S_OK);
  EXPECT_TRUE(kn::component_category_exists(category));
  const std::string catids[] = {category};
  EXPECT_TRUE(kn::classes_implementing(catids).empty());
  EXPECT_TRUE(kn::registered_classes().empty());
  // Nothing is left to unregister with: the utility cannot be created.
  EXPECT_EQ(unregister_server(), SELFREG_E_CLASS);
}

// /dev/null is not a directory, so no database can be created under it and registration fails with
// SELFREG_E_CLASS.
TEST_F(Module, ARegistryThatCannotBeWrittenFailsRegistration) {
  kn::registry_use_database("/dev/null/registry.db");
  EXPECT_EQ(register_server(), SELFREG_E_CLASS);
}
}  // namespace
