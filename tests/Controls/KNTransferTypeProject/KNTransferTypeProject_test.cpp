// The module as the platform loads it: registration with the category step, classes created by
// ProgID through the registry, and unregistration.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "Controls/KNTransferTypeProject/dialog_ids.h"
#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "platform/automation/text.h"
#include "platform/com/persist.h"
#include "platform/com/server.h"
#include "platform/com/stream.h"
#include "platform/ui/application.h"
#include "platform/ui/control_host.h"
#include "platform/ui/window.h"
#include "platform/registry/class_keys.h"
#include "platform/registry/component_categories.h"
#include "tests/Controls/KNTransferTypeProject/fake_workbook.h"
#include "tests/Controls/KNTransferTypeProject/grid_view_bytes.h"
#include "tests/Controls/KNTransferTypeProject/transfer_test_util.h"
#include "tests/support/temp_registry.h"
#include "tests/support/case_table.h"

namespace {
using ::testing::ElementsAre;

// The category identifier as UTF-8 text, the form in which the registry helpers below return
// category identifiers.
const std::string category = kn::to_utf8(CategoryIDDataTransfertypes);
const std::string adapter_clsid = kn::guid_to_string(CLSID_KNExcelDataTransferType);

class Module : public kn::test::temp_registry {
 protected:
  void SetUp() override {
    temp_registry::SetUp();
    // RTLD_NOW resolves every symbol at load time so a missing one fails here; RTLD_LOCAL keeps
    // the library's symbols out of the global namespace.
    handle = dlopen(KN_TRANSFER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    register_server = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, "DllRegisterServer"));
    unregister_server = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, "DllUnregisterServer"));
    ASSERT_NE(register_server, nullptr);
    ASSERT_NE(unregister_server, nullptr);
  }
  void TearDown() override {
    // Teardown reverses SetUp: unused object libraries are released, the test's own handle is
    // closed, and the base fixture tears down last.
    CoFreeUnusedLibraries();
    if (handle) dlclose(handle);
    temp_registry::TearDown();
  }
  void* handle = nullptr;
  DllRegisterServerFn register_server = nullptr;
  DllRegisterServerFn unregister_server = nullptr;
};

TEST_F(Module, RegisteringTwiceLeavesOneCategoryWithTheAdapterInIt) {
  // A second registration must also succeed and leave exactly one category, in US English locale
  // 0x409, with the adapter listed once.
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
  // The category must be loaded with GetCategoryIdItems before Count and Item, which index from 0,
  // can answer.
  ASSERT_EQ(util->GetCategoryIdItems(kn::bstr(CategoryIDDataTransfertypes).get()), S_OK);
  LONG n = 0;
  ASSERT_EQ(util->get_Count(&n), S_OK);
  ASSERT_EQ(n, 1);
  kn::bstr clsid, name;
  ASSERT_EQ(util->Item(0, clsid.put(), name.put()), S_OK);
  EXPECT_EQ(clsid.utf8(), adapter_clsid);
  EXPECT_EQ(name.utf8(), "KNExcelDataTransferType Class");
}

TEST_F(Module, EveryClassIsCreatableByProgIdAndAnswersItsNames) {
  ASSERT_EQ(register_server(), S_OK);
  // The first element of each row is its own source line.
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
       "KNTransferTypeProject.KNGridTransferView",
       {u"AvailableDataHandles", u"DataHandleHeader", u"SelectedDataHandles",
        u"KNApplicationDataTransferType", u"ResetContent", u"Validate", u"Data",
        u"KNRawDataEventSink", u"MaxDataPoints"}},
      {__LINE__,
       "KNTransferTypeProject.KNTransferBroker",
       {u"ApplicationContainer", u"ApplicationViewerTypes", u"ApplicationViewerType",
        u"KNTransferType", u"CategoryIDDataTransfertypes", u"CategoryIDNameDataTransferTypes"}},
  };
  kn::test::for_each_row(
      rows, [&](const char* progid, const std::vector<const char16_t*>& expected_names) {
        // Each class is checked through IDispatch only: looking up one name at a time returns S_OK
        // for a member that exists, and the failure message names the member.
        auto object = kn::create_instance<IDispatch>(kn::clsid_from_progid(progid));
        for (const char16_t* member : expected_names) {
          // GetIDsOfNames takes non-const name pointers, hence the const_cast of the literal.
          LPOLESTR names[1] = {const_cast<LPOLESTR>(member)};
          DISPID id = DISPID_UNKNOWN;
          EXPECT_EQ(object->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK)
              << kn::to_utf8(member);
        }
      });
  // Classes are created above through version-independent ProgIDs, while the reverse lookup of a
  // CLSID gives the versioned ProgID.
  EXPECT_EQ(kn::progid_from_clsid_text(kn::guid_to_string(CLSID_KNRawDataEventSink)),
            "KNTransferTypeProject.KNRawDataEventSink.1");
}

TEST_F(Module, TheRegisteredAdapterWritesIntoAWorkbook) {
  ASSERT_EQ(register_server(), S_OK);
  auto adapter = kn::create_instance<IKNGridApplicationDataTransferType>(
      kn::clsid_from_progid("KNTransferTypeProject.KNExcelDataTransferType.1"));
  kn::test::fake_workbook book;
  ASSERT_EQ(adapter->put_ApplicationAPIModel(book.object().get()), S_OK);
  kn::variant value(u"x");
  // Row 2, column 2 lands in cell B2 of the active sheet; the last argument is left omitted.
  ASSERT_EQ(adapter->PutData(2, 2, &value, kn::variant::missing()), S_OK);
  EXPECT_EQ(book.show("Sheet1", "B2"), "BSTR x");
}

// What the broker does with the view: create it by class inside a window and colour it.
TEST_F(Module, TheGridViewIsHostedByClassInsideAWindow) {
  ASSERT_EQ(register_server(), S_OK);
  kn::ui::ensure_application();
  QWidget parent;
  {
    // The site lives in an inner scope so its destruction, and the release of the control, happens
    // before the check on the parent's children.
    kn::ui::control_site site;
    site.create(kn::guid_to_u16string(CLSID_KNGridTransferView), &parent);
    ASSERT_TRUE(site.window());
    EXPECT_EQ(site.window()->parentWidget(), &parent);
    EXPECT_NE(kn::ui::find_item(site.window().get(), IDC_AVAILABLE), nullptr);
    site.set_background(kn::ui::button_face());
    kn::com_ptr<IKNTransferRawDataType> view;
    ASSERT_EQ(site.control()->QueryInterface(IKNTransferRawDataType::iid, view.put_void()), S_OK);
    LONG max = 0;
    // Without an adapter the view cannot report a maximum and answers E_POINTER.
    EXPECT_EQ(view->get_MaxDataPoints(&max), E_POINTER);  // no adapter yet
  }
  // Released by the site, the view took its window with it.
  EXPECT_TRUE(parent.findChildren<QWidget*>().isEmpty());
}

// The broker finds the spreadsheet adapter for a workbook and hosts the grid view; what the user
// chose there is saved inside the broker's stream and comes back in a fresh broker.
TEST_F(Module, TheBrokerHostsTheGridViewAndRestoresItsChoices) {
  ASSERT_EQ(register_server(), S_OK);
  kn::ui::ensure_application();
  kn::test::fake_workbook book;
  // The broker is created in any class context and given an in-place window under the given
  // parent, so each broker owns a separate window tree.
  const auto broker_in = [&](QWidget* parent) {
    auto broker = kn::create_instance<IKNTransferBroker>(
        kn::clsid_from_progid("KNTransferTypeProject.KNTransferBroker"), CLSCTX_ALL);
    QWidget* window = nullptr;
    EXPECT_EQ(broker.as<IKNInPlaceControl>()->CreateInPlaceWindow(parent, &window), S_OK);
    window->resize(560, 300);
    return broker;
  };
  // The order matters: the container must be set before the viewer types can be listed, and a
  // viewer type must be chosen before the view exists. The first listed type is taken, and the
  // view is offered the handles B, A and <Data Info>.
  const auto host_view = [&](IKNTransferBroker* broker) {
    EXPECT_EQ(broker->put_ApplicationContainer(book.object().get()), S_OK);
    kn::safearray types;
    EXPECT_EQ(broker->get_ApplicationViewerTypes(types.put()), S_OK);
    kn::bstr type;
    LONG first = 0;
    EXPECT_EQ(SafeArrayGetElement(types.get(), &first, type.put()), S_OK);
    EXPECT_EQ(broker->put_ApplicationViewerType(type.get()), S_OK);
    kn::com_ptr<IKNTransferType> view;
    EXPECT_EQ(broker->get_KNTransferType(view.put()), S_OK);
    auto offered = kn::test::strings_of({u"B", u"A", u"<Data Info>"});
    // AvailableDataHandles takes a SAFEARRAY**, so the array pointer is copied into a local first.
    SAFEARRAY* p = offered.get();
    EXPECT_EQ(view->AvailableDataHandles(&p), S_OK);
    return view;
  };

  QWidget first_parent;
  auto broker = broker_in(&first_parent);
  auto view = host_view(broker.get());
  QWidget* face = nullptr;
  ASSERT_EQ(view.as<IKNInPlaceControl>()->GetInPlaceWindow(&face), S_OK);
  ASSERT_NE(face, nullptr);
  auto* available = qobject_cast<QListWidget*>(kn::ui::find_item(face, IDC_AVAILABLE));
  // Every handle except <Data Info> is selected and then moved by the choose button, which leaves
  // A and B chosen.
  for (int i = 0; i < available->count(); ++i)
    if (available->item(i)->text() != "<Data Info>") available->item(i)->setSelected(true);
  QTest::mouseClick(qobject_cast<QPushButton*>(kn::ui::find_item(face, IDC_CHOOSE)),
                    Qt::LeftButton);
  EXPECT_TRUE(kn::ui::save_png(face->parentWidget(),
                               std::string(KN_UI_PNG_DIR) + "/broker_with_grid_view.png"));

  auto stream = kn::make_memory_stream();
  ASSERT_EQ(broker.as<IPersistStreamInit>()->Save(stream.get(), TRUE), S_OK);
  const auto saved = kn::stream_bytes(stream.get());
  // Version, the view's class, its size and then exactly the view's own stored state.
  const std::string clsid = kn::guid_to_string(CLSID_KNGridTransferView);
  // The expected prefix: its leading bytes, then the class text with each character followed by a
  // zero byte (two bytes per character), then further bytes.
  std::vector<BYTE> head = {3, 0, 1, 0, 0, 0, 78, 0, 0, 0};
  for (char c : clsid) head.insert(head.end(), {static_cast<BYTE>(c), 0});
  head.insert(head.end(), {0, 0, 3, 0, 92, 0, 0, 0});
  const auto view_state = kn::test::bytes(kn::test::grid_two_handles);
  // The last 12 bytes count toward the size but are not compared byte by byte.
  ASSERT_EQ(saved.size(), head.size() + view_state.size() + 12);
  EXPECT_EQ(std::vector<BYTE>(saved.begin(), saved.begin() + head.size()), head);
  EXPECT_EQ(std::vector<BYTE>(saved.begin() + head.size(), saved.end() - 12), view_state);

  QWidget second_parent;
  auto fresh = broker_in(&second_parent);
  auto again = kn::make_memory_stream(saved);
  // Load must come before host_view so the restored choices apply to the view the fresh broker
  // creates; they come back as A then B even though B was offered first.
  ASSERT_EQ(fresh.as<IPersistStreamInit>()->Load(again.get()), S_OK);
  auto restored = host_view(fresh.get());
  kn::safearray chosen;
  ASSERT_EQ(restored->get_SelectedDataHandles(chosen.put()), S_OK);
  EXPECT_THAT(kn::test::texts_of(chosen.get()), ElementsAre("A", "B"));
}

TEST_F(Module, UnregisteringLeavesTheCategoryButNotTheAdapterInIt) {
  ASSERT_EQ(register_server(), S_OK);
  // Unregistering removes the class entries but keeps the category itself.
  ASSERT_EQ(unregister_server(), S_OK);
  EXPECT_TRUE(kn::component_category_exists(category));
  const std::string catids[] = {category};
  EXPECT_TRUE(kn::classes_implementing(catids).empty());
  EXPECT_TRUE(kn::registered_classes().empty());
  // Nothing is left to unregister with: the utility cannot be created.
  EXPECT_EQ(unregister_server(), SELFREG_E_CLASS);
}

TEST_F(Module, ARegistryThatCannotBeWrittenFailsRegistration) {
  // /dev/null is not a directory, so no database can be created at this path and registration
  // fails with SELFREG_E_CLASS.
  kn::registry_use_database("/dev/null/registry.db");
  EXPECT_EQ(register_server(), SELFREG_E_CLASS);
}
}  // namespace
