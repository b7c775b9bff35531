// The transfer broker as a data source uses it, created by ProgID through the registry: adapter
// discovery through the category, the view created inside its window, and its stream, compared
// byte for byte.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QListWidget>
#include <QTest>
#include <memory>

#include "Controls/KNTransferTypeProject/dialog_ids.h"
#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "platform/com/implements.h"
#include "platform/com/persist.h"
#include "platform/com/server.h"
#include "platform/ui/application.h"
#include "platform/ui/control_host.h"
#include "tests/support/case_table.h"
#include "tests/support/scoped.h"
#include "tests/support/temp_registry.h"
#include "tests/tools/knlumen/knlumen_run.h"
#include "tests/Controls/KNTransferTypeProject/fake_workbook.h"
#include "tests/Controls/KNTransferTypeProject/test_controls/test_controls.h"

namespace {
using ::testing::ElementsAre;
using bytes = std::vector<BYTE>;

// Documents: one the test adapter serves, and one no adapter serves.
class CTestDocument final : public kn::implements<CTestDocument, ITestDocument> {};
class CPlainDocument final : public kn::implements<CPlainDocument, IDispatch> {
 public:
  static const kn::dispatch_table& dispatch() {
    static const kn::dispatch_table table({});
    return table;
  }
};

bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The UTF-16 code units of an ASCII text, little-endian, with the terminating zero.
bytes utf16z(std::string_view ascii) {
  bytes out;
  for (char c : ascii) out.insert(out.end(), {static_cast<BYTE>(c), 0});
  out.insert(out.end(), {0, 0});
  return out;
}

class Broker : public kn::test::temp_registry {
 protected:
  static void SetUpTestSuite() { kn::ui::ensure_application(); }
  void SetUp() override {
    temp_registry::SetUp();
    for (const char* lib : {KN_TRANSFER_LIBRARY, KN_TEST_CONTROLS_LIBRARY}) {
      void* h = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(h, nullptr) << dlerror();
      handles.push_back(h);
      auto reg = reinterpret_cast<DllRegisterServerFn>(dlsym(h, "DllRegisterServer"));
      ASSERT_NE(reg, nullptr);
      ASSERT_EQ(reg(), S_OK);
    }
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    for (void* h : handles) dlclose(h);
    temp_registry::TearDown();
  }

  static kn::com_ptr<IKNTransferBroker> new_broker() {
    return kn::create_instance<IKNTransferBroker>(
        kn::clsid_from_progid("KNTransferTypeProject.KNTransferBroker"), CLSCTX_ALL);
  }
  // A broker activated inside parent, its window sized w x h pixels.
  static QWidget* activate(IKNTransferBroker* broker, QWidget* parent, int w, int h) {
    auto inplace = kn::com_ptr<IKNTransferBroker>::copy_from(broker).as<IKNInPlaceControl>();
    QWidget* window = nullptr;
    EXPECT_EQ(inplace->CreateInPlaceWindow(parent, &window), S_OK);
    window->resize(w, h);
    return window;
  }
  // A broker serving a test document with the test view, which has chosen `handles`.
  kn::com_ptr<IKNTransferBroker> broker_with_view(std::vector<std::u16string> handles) {
    auto broker = new_broker();
    EXPECT_EQ(broker->put_ApplicationContainer(document->unknown()), S_OK);
    EXPECT_EQ(broker->put_ApplicationViewerType(kn::bstr(test_viewer_type).get()), S_OK);
    kn::com_ptr<IKNTransferType> view;
    EXPECT_EQ(broker->get_KNTransferType(view.put()), S_OK);
    kn::safearray offered(kn::test::make_bstr_array(handles));
    SAFEARRAY* p = offered.get();
    EXPECT_EQ(view->AvailableDataHandles(&p), S_OK);
    return broker;
  }
  static std::vector<std::u16string> chosen(IKNTransferBroker* broker) {
    kn::com_ptr<IKNTransferType> view;
    EXPECT_EQ(broker->get_KNTransferType(view.put()), S_OK);
    if (!view) return {};
    kn::safearray a;
    EXPECT_EQ(view->get_SelectedDataHandles(a.put()), S_OK);
    return kn::test::bstr_array_values(a.get());
  }
  static bytes saved(IKNTransferBroker* broker) {
    auto persist = kn::com_ptr<IKNTransferBroker>::copy_from(broker).as<IPersistStreamInit>();
    auto stream = kn::make_memory_stream();
    EXPECT_EQ(persist->Save(stream.get(), TRUE), S_OK);
    return kn::stream_bytes(stream.get());
  }
  static HRESULT load(IKNTransferBroker* broker, const bytes& data) {
    auto persist = kn::com_ptr<IKNTransferBroker>::copy_from(broker).as<IPersistStreamInit>();
    auto stream = kn::make_memory_stream(data);
    return persist->Load(stream.get());
  }

  std::vector<void*> handles;
  kn::com_ptr<CTestDocument> document = kn::make_self<CTestDocument>();
};

// ---- discovery ----------------------------------------------------------------------------------

TEST_F(Broker, TheFirstCreatableAdapterServingTheContainerIsChosen) {
  // The category lists a class that cannot be created first; the test adapter after it serves.
  auto broker = new_broker();
  ASSERT_EQ(broker->put_ApplicationContainer(document->unknown()), S_OK);
  kn::safearray types;
  ASSERT_EQ(broker->get_ApplicationViewerTypes(types.put()), S_OK);
  EXPECT_THAT(kn::test::bstr_array_values(types.get()), ElementsAre(u"Test Viewer"));

  // The adapter was given the document, and the view gets the adapter.
  ASSERT_EQ(broker->put_ApplicationViewerType(kn::bstr(test_viewer_type).get()), S_OK);
  kn::com_ptr<IKNTransferType> view;
  ASSERT_EQ(broker->get_KNTransferType(view.put()), S_OK);
  kn::com_ptr<IKNApplicationDataTransferType> adapter;
  ASSERT_EQ(view->get_KNApplicationDataTransferType(adapter.put()), S_OK);
  kn::com_ptr<IDispatch> model;
  ASSERT_EQ(adapter->get_ApplicationAPIModel(model.put()), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(model.get()), document->unknown());
  kn::bstr type;
  ASSERT_EQ(broker->get_ApplicationViewerType(type.put()), S_OK);
  EXPECT_EQ(type.view(), u"Test Viewer");
}

TEST_F(Broker, AContainerNoAdapterServesLeavesTheBrokerWithoutAnAdapter) {
  auto broker = new_broker();
  auto plain = kn::make_self<CPlainDocument>();
  EXPECT_EQ(broker->put_ApplicationContainer(plain->unknown()), E_FAIL);
  EXPECT_EQ(broker->put_ApplicationContainer(nullptr), E_POINTER);
  kn::safearray types;
  EXPECT_EQ(broker->get_ApplicationViewerTypes(types.put()), E_FAIL);
  EXPECT_EQ(broker->put_ApplicationViewerType(kn::bstr(test_viewer_type).get()), E_FAIL);
  kn::com_ptr<IKNTransferType> view;
  EXPECT_EQ(broker->get_KNTransferType(view.put()), S_OK);
  EXPECT_FALSE(view);
  kn::bstr type;
  EXPECT_EQ(broker->get_ApplicationViewerType(type.put()), S_OK);
  EXPECT_TRUE(type.null());

  kn::bstr id, name;
  EXPECT_EQ(broker->get_CategoryIDDataTransfertypes(id.put()), S_OK);
  EXPECT_EQ(id.view(), u"{0FE0445D-C6B7-485C-BE4B-C9F2349DA904}");
  EXPECT_EQ(broker->get_CategoryIDNameDataTransferTypes(name.put()), S_OK);
  EXPECT_EQ(name.view(), u"KN 1.1 Application Data Transfer Types");
  EXPECT_EQ(broker->get_CategoryIDNameDataTransferTypes(nullptr), E_POINTER);
}

TEST_F(Broker, AViewerTypeWithoutAControlEndsWithEPointer) {
  auto broker = new_broker();
  ASSERT_EQ(broker->put_ApplicationContainer(document->unknown()), S_OK);
  // Not offered: the adapter names no control.
  EXPECT_EQ(broker->put_ApplicationViewerType(kn::bstr(u"Other").get()), E_POINTER);
  // A class without a window cannot be hosted.
  EXPECT_EQ(broker->put_ApplicationViewerType(kn::bstr(windowless_viewer_type).get()), E_POINTER);
  kn::com_ptr<IKNTransferType> view;
  EXPECT_EQ(broker->get_KNTransferType(view.put()), S_OK);
  EXPECT_FALSE(view);
}

// ---- the window
// A script creates the broker by ProgID in a process with no window system of its own; with
// $KN_UI_LOG set every box of the view is a line on stderr, answered from $KN_UI_ANSWERS.
TEST_F(Broker, AScriptDrivesTheBrokerUnattendedWithTheBoxesOnStderr) {
  const kn::test::scoped_env log("KN_UI_LOG", "1");
  const kn::test::scoped_env answers("KN_UI_ANSWERS", "cancel");
  kn::test::run_result r = kn::test::run({
      "eval",
      R"(d := CreateObject("KNTestControls.Document"))",
      R"(b := CreateObject("KNTransferTypeProject.KNTransferBroker"))",
      "b.ApplicationContainer = d",
      "t := b.ApplicationViewerTypes",
      R"(b.ApplicationViewerType = "Test Viewer")",
      "v := b.KNTransferType",
      "v.AvailableDataHandles(t)",
      "v.AvailableDataHandles(t)",
      "v.AvailableDataHandles(t)",
      "v.SelectedDataHandles",
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "VT_DISPATCH\n"
            "VT_DISPATCH\n"
            "VT_EMPTY\n"
            "VT_ARRAY|VT_BSTR (0 to 0) [\"Test Viewer\"]\n"
            "VT_EMPTY\n"
            "VT_DISPATCH\n"
            "VT_EMPTY\n"
            "VT_EMPTY\n"
            "VT_EMPTY\n"
            "VT_ARRAY|VT_BSTR (0 to 1) [\"Test Viewer\", \"Test Viewer\"]\n");
  // The first box takes the one answer given (the handle stays out); the second, with none left,
  // its default (OK). Nothing else reaches stderr.
  EXPECT_EQ(r.err,
            "message box \"Test View\": Test Viewer is chosen already. Choose it again?\n"
            "message box \"Test View\": Test Viewer is chosen already. Choose it again?\n");
}

// -----------------------------------------------------------------------------------

TEST_F(Broker, TheViewFillsTheBrokerPaintsLikeADialogAndTakesTheFocus) {
  QWidget dialog;
  dialog.resize(520, 300);
  auto broker = broker_with_view({u"ADDR", u"DATA", u"CLK"});
  QWidget* window = activate(broker.get(), &dialog, 500, 260);
  dialog.show();
  auto inplace_view = [&] {
    kn::com_ptr<IKNTransferType> view;
    broker->get_KNTransferType(view.put());
    QWidget* w = nullptr;
    view.as<IKNInPlaceControl>()->GetInPlaceWindow(&w);
    return w;
  };
  QWidget* view = inplace_view();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->parentWidget(), window);
  EXPECT_EQ(view->geometry(), QRect(0, 0, 500, 260));
  window->resize(400, 200);
  EXPECT_EQ(view->geometry(), QRect(0, 0, 400, 200));
  EXPECT_EQ(view->palette().color(QPalette::Window), kn::ui::button_face());

  // The focus given to the broker goes on to the view (here its edit).
  QApplication::setActiveWindow(&dialog);
  window->setFocus();
  EXPECT_EQ(QApplication::focusWidget(), kn::ui::find_item(view, test_view_edit_id));

  window->resize(500, 260);
  EXPECT_TRUE(kn::ui::save_png(&dialog, KN_UI_PNG_DIR "/broker_with_test_view.png"));
}

// ---- with the spreadsheet adapter and the grid view -------------------------------------------

TEST_F(Broker, HostsTheGridViewForAWorkbookAndRestoresItsChoicesOnAFreshBroker) {
  // The workbook answers the spreadsheet adapter's interface only: the category walk passes the
  // class that cannot be created and the test adapter, and takes the spreadsheet adapter.
  kn::test::fake_workbook book;
  QWidget dialog;
  dialog.resize(560, 300);
  auto broker = new_broker();
  QWidget* window = activate(broker.get(), &dialog, 540, 280);
  ASSERT_EQ(broker->put_ApplicationContainer(book.object().get()), S_OK);
  kn::safearray types;
  ASSERT_EQ(broker->get_ApplicationViewerTypes(types.put()), S_OK);
  std::vector<std::u16string> offered = kn::test::bstr_array_values(types.get());
  ASSERT_EQ(offered.size(), 1u);
  ASSERT_EQ(broker->put_ApplicationViewerType(kn::bstr(offered[0]).get()), S_OK);
  kn::com_ptr<IKNTransferType> view;
  ASSERT_EQ(broker->get_KNTransferType(view.put()), S_OK);
  ASSERT_EQ(view->put_DataHandleHeader(kn::bstr(u"Labels").get()), S_OK);
  kn::safearray labels(kn::test::make_bstr_array({u"DATA", u"ADDR", u"CLK", u"<Data Info>"}));
  SAFEARRAY* p = labels.get();
  ASSERT_EQ(view->AvailableDataHandles(&p), S_OK);
  dialog.show();

  // A person chooses every label with ">>".
  QWidget* grid = nullptr;
  ASSERT_EQ(view.as<IKNInPlaceControl>()->GetInPlaceWindow(&grid), S_OK);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->parentWidget(), window);
  EXPECT_EQ(grid->geometry(), QRect(0, 0, 540, 280));
  auto* all = qobject_cast<QPushButton*>(kn::ui::find_item(grid, IDC_CHOOSE_ALL));
  ASSERT_NE(all, nullptr);
  QTest::mouseClick(all, Qt::LeftButton);
  EXPECT_THAT(chosen(broker.get()), ElementsAre(u"<Data Info>", u"ADDR", u"CLK", u"DATA"));
  EXPECT_TRUE(kn::ui::save_png(&dialog, KN_UI_PNG_DIR "/broker_with_grid_view.png"));

  // Saved, then loaded on a fresh broker before its view exists: the new view offers the same
  // labels and shows the same choice.
  bytes stream = saved(broker.get());
  auto fresh = new_broker();
  ASSERT_EQ(load(fresh.get(), stream), S_OK);
  ASSERT_EQ(fresh->put_ApplicationContainer(book.object().get()), S_OK);
  ASSERT_EQ(fresh->put_ApplicationViewerType(kn::bstr(offered[0]).get()), S_OK);
  kn::com_ptr<IKNTransferType> restored;
  ASSERT_EQ(fresh->get_KNTransferType(restored.put()), S_OK);
  kn::safearray again(kn::test::make_bstr_array({u"DATA", u"ADDR", u"CLK", u"<Data Info>"}));
  p = again.get();
  ASSERT_EQ(restored->AvailableDataHandles(&p), S_OK);
  EXPECT_THAT(chosen(fresh.get()), ElementsAre(u"<Data Info>", u"ADDR", u"CLK", u"DATA"));
  // And it saves to the same bytes.
  QWidget other;
  activate(fresh.get(), &other, 540, 280);
  EXPECT_EQ(saved(fresh.get()), stream);
}

// ---- the stream ---------------------------------------------------------------------------------

// The extent of a broker window of 480 x 240 pixels at 96 dots per inch, in HIMETRIC.
const bytes extent_480_240 = {0x00, 0x03, 0x00, 0x00, 0x9C, 0x31,
                              0x00, 0x00, 0xCE, 0x18, 0x00, 0x00};

TEST_F(Broker, SaveWithoutAViewWritesAnEmptyClassAndNoState) {
  QWidget parent;
  auto broker = new_broker();
  activate(broker.get(), &parent, 480, 240);
  EXPECT_EQ(saved(broker.get()), cat({{0x03, 0x00, 0x01, 0x00, 0x00, 0x00},  // version 1
                                      {0x02, 0x00, 0x00, 0x00, 0x00, 0x00},  // ""
                                      {0x03, 0x00, 0x00, 0x00, 0x00, 0x00},  // size 0
                                      extent_480_240}));
}

TEST_F(Broker, SaveWithAViewEmbedsItsClassAndExactlyItsBytes) {
  QWidget parent;
  auto broker = broker_with_view({u"A", u"B"});
  activate(broker.get(), &parent, 480, 240);
  const bytes view_state = {0x03, 0x00, 0x02, 0x00, 0x00, 0x00,  // count 2
                            0x04, 0x00, 0x00, 0x00, 'A',  0x00, 0x00, 0x00,
                            0x04, 0x00, 0x00, 0x00, 'B',  0x00, 0x00, 0x00};
  const bytes expected = cat({{0x03, 0x00, 0x01, 0x00, 0x00, 0x00},
                              {0x4E, 0x00, 0x00, 0x00},  // 38 characters + zero, in bytes
                              utf16z("{30000000-0000-4000-8000-000000000003}"),
                              {0x03, 0x00, 0x16, 0x00, 0x00, 0x00},  // L = 22
                              view_state,
                              extent_480_240});
  bytes stream = saved(broker.get());
  EXPECT_EQ(stream, expected);

  // A fresh broker keeps the state until its view is made, then applies it once.
  auto fresh = new_broker();
  ASSERT_EQ(load(fresh.get(), stream), S_OK);
  EXPECT_TRUE(chosen(fresh.get()).empty());
  ASSERT_EQ(fresh->put_ApplicationContainer(document->unknown()), S_OK);
  ASSERT_EQ(fresh->put_ApplicationViewerType(kn::bstr(test_viewer_type).get()), S_OK);
  EXPECT_THAT(chosen(fresh.get()), ElementsAre(u"A", u"B"));
  ASSERT_EQ(fresh->put_ApplicationViewerType(kn::bstr(test_viewer_type).get()), S_OK);
  EXPECT_TRUE(chosen(fresh.get()).empty());

  // Loaded into a broker that hosts a view of that class, the view reads it at once.
  auto hosting = broker_with_view({u"X"});
  ASSERT_EQ(load(hosting.get(), stream), S_OK);
  EXPECT_THAT(chosen(hosting.get()), ElementsAre(u"A", u"B"));
}

TEST_F(Broker, StateNotYetGivenToAViewIsSavedAgainUnchanged) {
  QWidget parent;
  auto source = broker_with_view({u"CLK"});
  activate(source.get(), &parent, 480, 240);
  bytes stream = saved(source.get());
  auto fresh = new_broker();
  activate(fresh.get(), &parent, 480, 240);
  ASSERT_EQ(load(fresh.get(), stream), S_OK);
  EXPECT_EQ(saved(fresh.get()), stream);
}

TEST_F(Broker, StateOfAnotherClassOrOfNoViewIsDropped) {
  // The view's bytes under another class's identifier.
  bytes other =
      cat({{0x03, 0x00, 0x01, 0x00, 0x00, 0x00},
           {0x4E, 0x00, 0x00, 0x00},
           utf16z("{20000000-0000-4000-8000-000000000002}"),
           {0x03, 0x00, 0x0E, 0x00, 0x00, 0x00},
           {0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 'Q', 0x00, 0x00, 0x00},
           extent_480_240});
  bytes none = cat({{0x03, 0x00, 0x01, 0x00, 0x00, 0x00},
                    {0x02, 0x00, 0x00, 0x00, 0x00, 0x00},
                    {0x03, 0x00, 0x00, 0x00, 0x00, 0x00},
                    extent_480_240});
  for (const bytes* stream : {&other, &none}) {
    auto fresh = new_broker();
    ASSERT_EQ(load(fresh.get(), *stream), S_OK);
    ASSERT_EQ(fresh->put_ApplicationContainer(document->unknown()), S_OK);
    ASSERT_EQ(fresh->put_ApplicationViewerType(kn::bstr(test_viewer_type).get()), S_OK);
    EXPECT_TRUE(chosen(fresh.get()).empty());
  }
  // With a view of another class hosted, its bytes are skipped and the extent is read.
  auto hosting = broker_with_view({u"X"});
  EXPECT_EQ(load(hosting.get(), other), S_OK);
  EXPECT_THAT(chosen(hosting.get()), ElementsAre(u"X"));
}

TEST_F(Broker, BadStreamsGiveTheirErrors) {
  const std::string at = "in File: Controls\\KNTransferTypeProject\\KNTransferBroker, Line: ";
  const bytes good = cat({{0x03, 0x00, 0x01, 0x00, 0x00, 0x00},
                          {0x4E, 0x00, 0x00, 0x00},
                          utf16z("{30000000-0000-4000-8000-000000000003}"),
                          {0x03, 0x00, 0x06, 0x00, 0x00, 0x00},
                          {0x03, 0x00, 0x00, 0x00, 0x00, 0x00},
                          extent_480_240});
  const bytes high_version =
      cat({bytes(good.begin(), good.end() - 12),
           {0x01, 0x03, 0x00, 0x00, 0x9C, 0x31, 0x00, 0x00, 0xCE, 0x18, 0x00, 0x00}});
  const kn::test::table<bytes, bool, const char*> rows = {
      {__LINE__, {}, false, "CKNTransferBroker::Load failed in CComVariant::ReadFromStream"},
      {__LINE__,
       {0x03, 0x00, 0x01, 0x00},
       false,
       "CKNTransferBroker::Load failed in CComVariant::ReadFromStream"},
      {__LINE__,
       {0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x4E, 0x00},
       false,
       "CKNTransferBroker::Load failed in CComBSTR::ReadFromStream"},
      {__LINE__,
       cat({{0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00}, utf16z("abcd")}), false,
       "CKNTransferBroker::Load failed in CComVariant::ReadFromStream"},
      // A class string that is not a class identifier.
      {__LINE__,
       cat({{0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00},
            utf16z("abcd"),
            {0x03, 0x00, 0x00, 0x00, 0x00, 0x00}}),
       false, "CKNTransferBroker::Load failed in CLSIDFromString"},
      // A size far beyond the bytes that follow, and one just beyond.
      {__LINE__,
       cat({bytes(good.begin(), good.begin() + 88), {0x03, 0x00, 0xF0, 0xFF, 0xFF, 0x7F, 1, 2}}),
       false, "CKNTransferBroker::Load failed in CopyTo"},
      {__LINE__,
       cat({bytes(good.begin(), good.begin() + 88),
            {0x03, 0x00, 0x07, 0x00, 0x00, 0x00},
            {1, 2, 3, 4, 5, 6}}),
       false, "CKNTransferBroker::Load failed in CopyTo"},
      // With a view hosted, the extent block is read after the view's bytes.
      {__LINE__, bytes(good.begin(), good.end() - 1), true,
       "CKNTransferBroker::Load failed in CComVariant::ReadFromStream"},
      {__LINE__, high_version, true,
       "CKNTransferBroker::Load failed, the extent block's version is above 0x300"},
  };
  kn::test::for_each_row(rows, [&](const bytes& stream, bool with_view, const char* text) {
    auto broker = with_view ? broker_with_view({}) : new_broker();
    ASSERT_EQ(load(broker.get(), stream), E_FAIL);
    kn::error_details info = kn::take_error_info(E_FAIL);
    EXPECT_THAT(info.description, ::testing::StartsWith(text + at));
    EXPECT_EQ(info.source, "KNTransferTypeProject.KNTransferBroker.1");
    EXPECT_EQ(info.iid, IPersistStreamInit::iid);
  });
  auto broker = broker_with_view({});
  EXPECT_EQ(load(broker.get(), good), S_OK);
}
}  // namespace
