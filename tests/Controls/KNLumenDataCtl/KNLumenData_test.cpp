// The toolbar control as scripts and people use it: created by ProgID through the registry,
// driven through IKNLumenData and through its real widgets on the offscreen platform, against
// kninstsim run as a process and the sample Rapid Block file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Controls/KNLumenDataCtl/dialog_ids.h"
#include "Controls/KNTransferTypeProject/dialog_ids.h"
#include "Controls/KNLumenDataCtl/InstallPaths.h"
#include "Controls/KNLumenDataCtl/KNLumenDataCtl.h"
#include "instrument/KNInstrumentSvr.h"
#include "platform/automation/text.h"
#include "platform/com/connection.h"
#include "platform/com/invoke.h"
#include "platform/com/persist.h"
#include "platform/com/server.h"
#include "platform/com/stream.h"
#include "platform/registry/reg_key.h"
#include "platform/ui/application.h"
#include "platform/ui/control_host.h"
#include "platform/ui/window.h"
#include "tests/Controls/KNLumenDataCtl/counting_set.h"
#include "tests/Controls/KNLumenDataCtl/persisted_values.h"
#include "tests/support/case_table.h"
#include "tests/support/instrument_process.h"
#include "tests/support/scoped.h"
#include "tests/support/show_variant.h"
#include "tests/platform/ui/person.h"
#include "tests/platform/ui/ui_test_util.h"

namespace {
using kn::lumen::default_rapid_block_directory;
using kn::lumen::installation_path;
namespace fs = std::filesystem;
using kn::test::recorded_boxes;

const std::string kSample = std::string(KN_SAMPLES_DIR) + "/rapid_block_demo.rbk";
const std::string kNotConnected = "Connection to a Logic Analyzer or File not establshied";

// Counts the control's events by dispatch id.
class event_sink final : public kn::implements<event_sink, _IKNLumenDataEvents> {
 public:
  std::vector<DISPID> fired;
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                 UINT*) noexcept override {
    fired.push_back(id);
    return S_OK;
  }
};

using kn::test::click;
using kn::test::item;
using kn::test::person;

void type_into(QComboBox* combo, const std::string& text) {
  combo->lineEdit()->clear();
  QTest::keyClicks(combo->lineEdit(), QString::fromStdString(text));
}
// Steps of the Connect dialog.
person::step connect_to_host(const std::string& host) {
  return {"Connect", [host](QWidget* w) {
            QTest::mouseClick(item<QRadioButton>(w, IDC_INSTRUMENT), Qt::LeftButton);
            type_into(item<QComboBox>(w, IDC_HOSTS), host);
            click(w, IDOK);
          }};
}
person::step open_file(const std::string& file) {
  return {"Connect", [file](QWidget* w) {
            QTest::mouseClick(item<QRadioButton>(w, IDC_FILE), Qt::LeftButton);
            type_into(item<QComboBox>(w, IDC_FILES), file);
            click(w, IDOK);
          }};
}
person::step cancel_connect() {
  return {"Connect", [](QWidget* w) { click(w, IDCANCEL); }};
}

// The workbook saved as .xlsx and read back by openpyxl: the cells' values as Python prints
// the list of (cell, value) pairs, for the quoted cell names given.
std::string saved_cells(IDispatch* book, const std::string& cells) {
  const kn::test::scoped_temp_dir temp(false, "knlumen_saved_");
  if (temp.path().empty()) return "no temporary folder";
  const fs::path dir = temp.path();
  const std::string path = (dir / "out.xlsx").string();
  kn::call(book, "SaveAs", path);
  std::ofstream(dir / "read.py") << "import openpyxl\nws = openpyxl.load_workbook('" << path
                                 << "').active\n"
                                 << "print([(c, ws[c].value) for c in (" << cells << ")])\n";
  std::string out;
  kn::test::run_program("/usr/bin/python3", {(dir / "read.py").string()}, &out);
  return out;
}

std::vector<BYTE> saved_bytes(IUnknown* control) {
  auto persist = kn::com_ptr<IUnknown>::copy_from(control).as<IPersistStreamInit>();
  kn::com_ptr<IStream> stream;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
  EXPECT_EQ(persist->Save(stream.get(), TRUE), S_OK);
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  std::vector<BYTE> bytes(static_cast<std::size_t>(stat.cbSize.QuadPart));
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  return bytes;
}

class KNLumenDataTest : public kn::test::UiTest {
 protected:
  void SetUp() override {
    control_ =
        kn::create_instance<IKNLumenData>(kn::clsid_from_progid("KNLumenDataCtl.KNLumenData"));
    auto container = control_.as<IConnectionPointContainer>();
    kn::com_ptr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(_IKNLumenDataEvents::iid, point.put()), S_OK);
    sink_ = kn::make_self<event_sink>();
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink_.get(), &cookie), S_OK);
  }
  void TearDown() override {
    control_ = nullptr;
    CoFreeUnusedLibraries();
  }
  LONG instrument_connected() {
    LONG v = -1;
    EXPECT_EQ(control_->get_IsInstrumentConnected(&v), S_OK);
    return v;
  }
  LONG file_connected() {
    LONG v = -1;
    EXPECT_EQ(control_->get_IsFileConnected(&v), S_OK);
    return v;
  }
  std::vector<std::string> box_texts(const recorded_boxes& boxes) {
    std::vector<std::string> texts;
    // The Get Data dialog's own boxes are its tests' affair.
    for (const auto& b : boxes.boxes)
      if (b.caption != "Get Data Error") texts.push_back(b.caption + ": " + b.text);
    return texts;
  }
  // A new workbook of KNSpreadsheet.Application, given to the control as its container.
  kn::com_ptr<IDispatch> new_workbook() {
    auto app = kn::create_instance<IDispatch>(kn::clsid_from_progid("KNSpreadsheet.Application"));
    auto book =
        kn::object_of(kn::call(kn::object_of(kn::get(app.get(), "Workbooks")).get(), "Add"));
    EXPECT_EQ(control_->put_ApplicationContainer(book.get()), S_OK);
    return book;
  }
  kn::com_ptr<IKNLumenData> control_;
  kn::com_ptr<event_sink> sink_;
};

TEST(KNLumenDataRegistration, EveryKeyAndTheInstallationPath) {
  const std::string clsid = "CLSID\\" + kn::guid_to_string(CLSID_KNLumenData);
  const kn::test::table<std::string, std::string, std::string> rows = {
      {__LINE__, "KNLumenDataCtl.KNLumenData.1", "", "KNLumenData Control"},
      {__LINE__, "KNLumenDataCtl.KNLumenData\\CurVer", "", "KNLumenDataCtl.KNLumenData.1"},
      {__LINE__, clsid, "", "KNLumenData Control"},
      {__LINE__, clsid + "\\ProgID", "", "KNLumenDataCtl.KNLumenData.1"},
      {__LINE__, clsid + "\\VersionIndependentProgID", "", "KNLumenDataCtl.KNLumenData"},
      {__LINE__, clsid + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {__LINE__, clsid + "\\MiscStatus", "", "0"},
      {__LINE__, clsid + "\\MiscStatus\\1", "", "131473"},
      {__LINE__, clsid + "\\Version", "", "1.0"},
      {__LINE__, clsid + "\\TypeLib", "", kn::guid_to_string(LIBID_KNLUMENDATACTLLib)},
  };
  kn::test::for_each_row(
      rows, [](const std::string& key, const std::string& name, const std::string& value) {
        auto k = kn::reg_key::open(HKEY_CLASSES_ROOT, key);
        ASSERT_TRUE(k.has_value()) << key;
        EXPECT_EQ(k->get_string(name).value_or("<none>"), value) << key;
      });
  for (const char* flag : {"Programmable", "Control", "Insertable", "ToolboxBitmap32"})
    EXPECT_TRUE(kn::reg_key::open(HKEY_CLASSES_ROOT, clsid + "\\" + flag).has_value()) << flag;
  EXPECT_EQ(installation_path(), KN_INSTALL_TREE);
}

TEST_F(KNLumenDataTest, UnconnectedMembersTellTheUserAndReturnOk) {
  struct expectation {
    const char* member;
    HRESULT (*call)(IKNLumenData*);
    std::string box;
  };
  const expectation cases[] = {
      {"GetData", [](IKNLumenData* c) { return c->GetData(); }, kNotConnected},
      {"ShowGetData", [](IKNLumenData* c) { return c->ShowGetData(); }, kNotConnected},
      {"ShowHomePage", [](IKNLumenData* c) { return c->ShowHomePage(); },
       "You must connect to a Logic Analyzer to display its home page"},
      {"GetInstrumentURL",
       [](IKNLumenData* c) {
         BSTR url = reinterpret_cast<BSTR>(1);
         HRESULT hr = c->GetInstrumentURL(&url);
         EXPECT_EQ(url, nullptr);
         return hr;
       },
       "You must connect to a Logic Analyzer to get its URL"},
  };
  QWidget* face = nullptr;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    recorded_boxes boxes;
    EXPECT_EQ(c.call(control_.get()), S_OK);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, c.box);
    EXPECT_EQ(boxes.boxes[0].caption, "Error");
    EXPECT_EQ(boxes.boxes[0].type, MB_OK | MB_ICONERROR);
    // Owned by the control's own window, made for a control that no host placed.
    control_.as<IKNInPlaceControl>()->GetInPlaceWindow(&face);
    EXPECT_EQ(boxes.boxes[0].owner.get(), face);
    EXPECT_NE(face, nullptr);
  }
  EXPECT_EQ(instrument_connected(), 0);
  EXPECT_EQ(file_connected(), 0);
  EXPECT_TRUE(sink_->fired.empty());
}

TEST_F(KNLumenDataTest, NeverConnectedStreamByteForByteAndLoadedBack) {
  const std::vector<BYTE> prefix = {
      0x03, 0x00, 0x01, 0x00, 0x00, 0x00,                                      // version
      0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,  // Connect
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x03, 0x00, 0x00, 0x00, 0x00, 0x00,                                      //
      0x03, 0x00, 0x01, 0x00, 0x00, 0x00,                                      // Get Data
      0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  //
      0x00, 0x03, 0x00, 0x00};                                                 // extent marker
  const std::vector<BYTE> bytes = saved_bytes(control_.get());
  ASSERT_EQ(bytes.size(), prefix.size() + 8);
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), bytes.begin()));

  // A stream with lists, loaded into a new control, saves the same bytes again.
  // "0 hosts" (bytes 18..23) replaced by two hosts "a" and "b" as string values.
  std::vector<BYTE> with_hosts(bytes.begin(), bytes.begin() + 18);
  const std::vector<BYTE> hosts = {0x03, 0, 2, 0, 0, 0, 4, 0,   0, 0, 'a',
                                   0,    0, 0, 4, 0, 0, 0, 'b', 0, 0, 0};
  with_hosts.insert(with_hosts.end(), hosts.begin(), hosts.end());
  with_hosts.insert(with_hosts.end(), bytes.begin() + 24, bytes.end());
  auto other = kn::create_instance<IPersistStreamInit>(CLSID_KNLumenData);
  ASSERT_EQ(other->Load(kn::make_memory_stream(with_hosts).get()), S_OK);
  EXPECT_EQ(saved_bytes(other.get()), with_hosts);

  // A stream cut short is refused with its reason and changes nothing.
  std::vector<BYTE> cut(with_hosts.begin(), with_hosts.begin() + 30);
  ASSERT_EQ(other->Load(kn::make_memory_stream(cut).get()), E_FAIL);
  EXPECT_EQ(saved_bytes(other.get()), with_hosts);
}

TEST_F(KNLumenDataTest, ConnectByHostNameFiresTheEventAndGivesTheUrl) {
  kn::test::instrument_process sim(KNINSTSIM_EXE);
  ASSERT_TRUE(sim.started()) << sim.output();
  recorded_boxes boxes;
  person user({connect_to_host("127.0.0.1")});
  EXPECT_EQ(control_->ShowConnect(), S_OK);
  EXPECT_TRUE(user.done());
  EXPECT_EQ(box_texts(boxes), std::vector<std::string>{});
  EXPECT_EQ(instrument_connected(), 1);
  EXPECT_EQ(file_connected(), 0);
  EXPECT_EQ(sink_->fired, std::vector<DISPID>{DISPID_ConnectedToInstrument});

  kn::com_ptr<IDispatch> dispatch;
  ASSERT_EQ(control_->get_Instrument(dispatch.put()), S_OK);
  kn::bstr name;
  ASSERT_EQ(dispatch.as<IInstrument>()->get_ConnectionName(name.put()), S_OK);
  kn::bstr url;
  ASSERT_EQ(control_->GetInstrumentURL(url.put()), S_OK);
  EXPECT_EQ(url.utf8(), "http://" + name.utf8());
  EXPECT_FALSE(name.empty());

  // The host is remembered at the top of the list, once, and saved with the control.
  person again({connect_to_host("127.0.0.1")});
  EXPECT_EQ(control_->ShowConnect(), S_OK);
  EXPECT_EQ(box_texts(boxes), std::vector<std::string>{});
  const std::vector<BYTE> bytes = saved_bytes(control_.get());
  const std::vector<BYTE> one_host = {0x03, 0, 1, 0, 0, 0, 20, 0, 0, 0, '1', 0, '2', 0, '7', 0};
  EXPECT_TRUE(std::equal(one_host.begin(), one_host.end(), bytes.begin() + 18));
}

TEST_F(KNLumenDataTest, OnlyAHostThatConnectedIsRememberedByOkOrEnterAndHostPortWorks) {
  kn::test::instrument_process sim(KNINSTSIM_EXE);
  ASSERT_TRUE(sim.started()) << sim.output();
  const std::uint16_t nothing = kn::test::refused_loopback_port();
  ASSERT_NE(nothing, 0);
  const std::string refused = std::to_string(nothing);
  // The services table names a port where nothing listens: only HOST:PORT reaches the instrument.
  kn::test::scoped_services elsewhere{{"knorca", nothing}};
  const std::string good = "127.0.0.1:" + std::to_string(sim.analyzer_port());
  const auto enter = [](QWidget* w, const std::string& host) {
    auto* combo = item<QComboBox>(w, IDC_HOSTS);
    type_into(combo, host);
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
  };
  std::vector<std::vector<std::string>> lists;  // the host list after each failed attempt
  const auto hosts_of = [](QWidget* w) {
    auto* combo = item<QComboBox>(w, IDC_HOSTS);
    std::vector<std::string> texts;
    for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdString());
    return texts;
  };
  recorded_boxes boxes;
  person user({{"Connect", [&](QWidget* w) {
                  QTest::mouseClick(item<QRadioButton>(w, IDC_INSTRUMENT), Qt::LeftButton);
                  enter(w, "127.0.0.1");  // Enter on a host whose port refuses
                  lists.push_back(hosts_of(w));
                  enter(w, "127.0.0.1:" + refused);
                  lists.push_back(hosts_of(w));
                  type_into(item<QComboBox>(w, IDC_HOSTS), "localhost:" + refused);
                  click(w, IDOK);  // OK on a refused HOST:PORT
                  lists.push_back(hosts_of(w));
                  enter(w, good);
                }}});
  EXPECT_EQ(control_->ShowConnect(), S_OK);
  EXPECT_TRUE(user.done());
  const std::string not_started =
      "Connect Error: Command port connect failed, Logic Analysis "
      "session not started (tried ";
  EXPECT_EQ(box_texts(boxes),
            (std::vector<std::string>{not_started + "127.0.0.1 port " + refused + ")",
                                      not_started + "127.0.0.1 port " + refused + ")",
                                      not_started + "localhost port " + refused + ")"}));
  EXPECT_EQ(lists, std::vector<std::vector<std::string>>(3));
  EXPECT_EQ(instrument_connected(), 1);
  kn::bstr url;
  control_->GetInstrumentURL(url.put());
  EXPECT_EQ(url.utf8().rfind("http://", 0), 0u) << url.utf8();

  // Saved with the control: the one host that connected.
  const std::vector<BYTE> bytes = saved_bytes(control_.get());
  std::vector<BYTE> expected = {0x03, 0, 1, 0, 0, 0};
  const std::uint32_t length = static_cast<std::uint32_t>(good.size() * 2 + 2);
  for (int i = 0; i < 4; ++i) expected.push_back(static_cast<BYTE>(length >> (8 * i)));
  for (char c : good) expected.insert(expected.end(), {static_cast<BYTE>(c), 0});
  expected.insert(expected.end(), {0, 0, 0x03, 0});
  ASSERT_GE(bytes.size(), 18 + expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + 18));
}

TEST_F(KNLumenDataTest, SwitchingHostsAsksAndNoKeepsTheConnection) {
  kn::test::instrument_process sim(KNINSTSIM_EXE);
  ASSERT_TRUE(sim.started()) << sim.output();
  {
    recorded_boxes boxes;
    person user({connect_to_host("127.0.0.1")});
    control_->ShowConnect();
  }
  recorded_boxes boxes({IDNO});
  person user({connect_to_host("localhost"), cancel_connect()});
  EXPECT_EQ(control_->ShowConnect(), S_OK);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text,
            "New connection will clear the previous dialog settings for '127.0.0.1' , continue?");
  EXPECT_EQ(boxes.boxes[0].caption, "Connect");
  EXPECT_EQ(boxes.boxes[0].type, MB_YESNO | MB_ICONWARNING);
  EXPECT_EQ(instrument_connected(), 1);
  kn::bstr url;
  control_->GetInstrumentURL(url.put());
  EXPECT_EQ(url.utf8(), "http://127.0.0.1");
}

TEST_F(KNLumenDataTest, InstrumentWithoutMeasurementModulesIsRefused) {
  const fs::path frame = fs::path(testing::TempDir()) / "no_measurement.frame";
  std::ofstream(frame) << "module PG C 1 \"PattGen<C>\" \"16522A\" \"pattern generator\"\n"
                          "label \"ADDR\" 16 unsigned\n"
                          "module LA A 0 \"Analyzer<A>\" \"16910A\" \"inactive analyzer\"\n"
                          "label \"ADDR\" 32 unsigned\n";
  kn::test::instrument_process sim(KNINSTSIM_EXE, {"--frame", frame.string()});
  ASSERT_TRUE(sim.started()) << sim.output();
  recorded_boxes boxes;
  person user({connect_to_host("127.0.0.1")});
  control_->ShowConnect();
  const std::string refused =
      "Error: '127.0.0.1' has no measurement modules configured to transfer data. Either modify "
      "its existing configuration to include a measurement module or load a configuration file "
      "that includes a measurement module.";
  EXPECT_EQ(box_texts(boxes), std::vector<std::string>{refused});
  // Connected all the same; GetData checks again, and its refusal counts as a change.
  EXPECT_EQ(instrument_connected(), 1);
  saved_bytes(control_.get());
  auto persist = control_.as<IPersistStreamInit>();
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  EXPECT_EQ(control_->GetData(), S_OK);
  EXPECT_EQ(box_texts(boxes), std::vector<std::string>({refused, refused}));
  EXPECT_EQ(persist->IsDirty(), S_OK);
}

TEST_F(KNLumenDataTest, HostileHostNamesFailAsConnectErrorsAndRunNothing) {
  const fs::path marker = fs::path(testing::TempDir()) / "knlumen_host_ran";
  fs::remove(marker);
  const std::string touch = "touch " + marker.string();
  const std::vector<std::string> hosts = {"no such host",    "\"quoted\" 'host'",
                                          "x;" + touch,      "$(" + touch + ")",
                                          "`" + touch + "`", std::string(1000, 'h')};
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host.substr(0, 40));
    recorded_boxes boxes;
    person user({connect_to_host(host), cancel_connect()});
    EXPECT_EQ(control_->ShowConnect(), S_OK);
    EXPECT_TRUE(user.done());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Connect Error");
    EXPECT_FALSE(boxes.boxes[0].text.empty());
    EXPECT_EQ(instrument_connected(), 0);
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(sink_->fired.empty());
}

TEST_F(KNLumenDataTest, HomePageFallsBackToTheRegisteredBrowserAsAnArgumentVector) {
  kn::test::instrument_process sim(KNINSTSIM_EXE);
  ASSERT_TRUE(sim.started()) << sim.output();
  const fs::path dir = fs::path(testing::TempDir()) / "knlumen_browser";
  fs::create_directories(dir);
  const fs::path browser = dir / "browser with blank";
  const fs::path seen = dir / "arguments";
  fs::remove(seen);
  std::ofstream(browser) << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \""
                         << seen.string() << ".tmp\"\n/bin/mv \"" << seen.string() << ".tmp\" \""
                         << seen.string() << "\"\n";
  fs::permissions(browser, fs::perms::owner_all);
  recorded_boxes boxes;
  {
    person user({connect_to_host("127.0.0.1")});
    control_->ShowConnect();
  }
  // No desktop URL handler on the path: the ".htm" type's command is the way left.
  std::optional<kn::test::scoped_env> only_browser(std::in_place, "PATH", dir.string());
  kn::reg_key::create(HKEY_CLASSES_ROOT, ".htm").set_string("", "kntest.htmfile");
  kn::reg_key::create(HKEY_CLASSES_ROOT, "kntest.htmfile\\shell\\open\\command")
      .set_string("", "\"" + browser.string() + "\" -new \"%1\" -ignored");
  EXPECT_EQ(control_->ShowHomePage(), S_OK);
  only_browser.reset();  // the browser itself needs the usual tools
  for (int i = 0; i < 500 && !fs::exists(seen); ++i) QTest::qWait(10);
  std::ifstream in(seen);
  const std::string arguments((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(arguments, "[-new]\n[http://127.0.0.1]\n");

  // Without a browser command the user is told where to go.
  kn::reg_key::open(HKEY_CLASSES_ROOT, "", KEY_ALL_ACCESS)->delete_tree("kntest.htmfile");
  kn::reg_key::open(HKEY_CLASSES_ROOT, "", KEY_ALL_ACCESS)->delete_tree(".htm");
  only_browser.emplace("PATH", dir.string());
  EXPECT_EQ(control_->ShowHomePage(), S_OK);
  only_browser.reset();
  EXPECT_EQ(box_texts(boxes),
            std::vector<std::string>{"Error: Failed to automatically open the Instrument Home Page "
                                     "URL 'http://127.0.0.1';  Try manually starting your browser "
                                     "and going to the home page directly"});
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_EQ(boxes.boxes.back().type, MB_OK | MB_ICONINFORMATION);
}

TEST_F(KNLumenDataTest, HomePageTellsTheUserWhenTheDesktopFindsNoProgramForTheAddress) {
  kn::test::instrument_process sim(KNINSTSIM_EXE);
  ASSERT_TRUE(sim.started()) << sim.output();
  recorded_boxes boxes;
  {
    person user({connect_to_host("127.0.0.1")});
    control_->ShowConnect();
  }
  ASSERT_EQ(instrument_connected(), 1);
  const kn::test::scoped_temp_dir dir(false, "knlumen_opener_");
  ASSERT_FALSE(dir.path().empty());
  const fs::path opener = fs::path(dir.path()) / "xdg-open";
  const fs::path seen = fs::path(dir.path()) / "address";
  const std::string failed =
      "Error: Failed to automatically open the Instrument Home Page URL "
      "'http://127.0.0.1';  Try manually starting your browser and going "
      "to the home page directly";
  // The desktop's opener's exit status (3: no program for the address), the boxes shown.
  const kn::test::table<int, std::vector<std::string>> rows = {
      {__LINE__, 0, {}},
      {__LINE__, 3, {failed}},
      {__LINE__, 4, {failed}},
  };
  kn::test::for_each_row(rows, [&](int status, const std::vector<std::string>& expected) {
    fs::remove(seen);
    std::ofstream(opener) << "#!/bin/sh\necho \"$@\" > \"" << seen.string() << "\"\nexit " << status
                          << "\n";
    fs::permissions(opener, fs::perms::owner_all);
    boxes.boxes.clear();
    {
      const kn::test::scoped_env only_opener("PATH", dir.path());
      EXPECT_EQ(control_->ShowHomePage(), S_OK);
    }
    EXPECT_EQ(box_texts(boxes), expected);
    std::ifstream in(seen);
    const std::string address((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(address, "http://127.0.0.1\n");
  });
}

TEST_F(KNLumenDataTest, OpenFileThroughTheDialog) {
  recorded_boxes boxes;
  person user({open_file(kSample)});
  EXPECT_EQ(control_->ShowConnect(), S_OK);
  EXPECT_EQ(box_texts(boxes), std::vector<std::string>{});
  EXPECT_EQ(file_connected(), 1);
  EXPECT_EQ(instrument_connected(), 0);
  EXPECT_EQ(sink_->fired, std::vector<DISPID>{DISPID_ConnectedToFile});
  BSTR url = nullptr;
  control_->GetInstrumentURL(&url);
  EXPECT_EQ(url, nullptr);
  EXPECT_EQ(box_texts(boxes),
            std::vector<std::string>{"Error: You must connect to a Logic Analyzer to get its URL"});
}

// The refusal of a dialog nobody can answer, and the box as the tests record it.
std::string not_shown(const std::string& dialog) {
  return "The " + dialog +
         " dialog was not shown: no one can answer it here (no display, or KN_UI_LOG is set)";
}
std::string refused(const std::string& dialog) {
  return "Error: " + not_shown(dialog);
}

// With no person at the offscreen platform, a member that would open a modal dialog says so at
// once instead of waiting for an answer that never comes; a GetData that needs no dialog still
// runs.
TEST_F(KNLumenDataTest, DialogsNobodyCanAnswerAreRefusedAtOnce) {
  const kn::com_ptr<IDispatch> book = new_workbook();
  {
    recorded_boxes connecting;
    person user({open_file(kSample)});
    control_->ShowConnect();
    ASSERT_EQ(file_connected(), 1);
  }
  // Any modal window that opens all the same is noted and closed, so that the test fails
  // instead of hanging.
  std::vector<std::string> opened;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      opened.push_back(d->windowTitle().toStdString());
      d->reject();
    }
  });
  watch.start(50);
  recorded_boxes boxes;
  EXPECT_EQ(control_->ShowGetData(), S_OK);
  EXPECT_EQ(control_->GetData(), S_OK);  // nothing chosen yet: it would need the dialog
  EXPECT_EQ(control_->ShowAbout(), S_OK);
  EXPECT_EQ(control_->ShowConnect(), S_OK);
  EXPECT_EQ(opened, std::vector<std::string>{});
  EXPECT_EQ(box_texts(boxes), (std::vector<std::string>{refused("Get Data"), refused("Get Data"),
                                                        refused("About"), refused("Connect")}));
  EXPECT_EQ(file_connected(), 1);
  kn::try_invoke(book.get(), "Close", DISPATCH_METHOD, {});
}

TEST_F(KNLumenDataTest, FirstUseBrowseChecksAndAFileThatVanishesBeforeOk) {
  const fs::path dir = fs::path(testing::TempDir()) / "knlumen_browse";
  fs::create_directories(dir);
  const fs::path copy = dir / "copy.rbk";
  const fs::path text = dir / "notes.txt";
  fs::copy_file(kSample, copy, fs::copy_options::overwrite_existing);
  std::ofstream(text) << "not a data file\n";

  recorded_boxes boxes;
  std::vector<std::string> files_seen;
  auto choose = [](const fs::path& p) {
    return person::step{"Open Logic Analyzer Rapid Block File", [p](QWidget* w) {
                          // Types the path into the file name box and presses Enter.
                          auto* name = w->findChild<QLineEdit*>("fileNameEdit");
                          ASSERT_NE(name, nullptr);
                          name->clear();
                          QTest::keyClicks(name, QString::fromStdString(p.string()));
                          QTest::keyClick(name, Qt::Key_Return);
                        }};
  };
  person user({
      {"Connect",
       [&](QWidget* w) {
         // First use: the instrument side, no hosts, the installation's sample folder.
         EXPECT_TRUE(item<QRadioButton>(w, IDC_INSTRUMENT)->isChecked());
         EXPECT_EQ(item<QComboBox>(w, IDC_HOSTS)->count(), 0);
         auto* files = item<QComboBox>(w, IDC_FILES);
         ASSERT_EQ(files->count(), 1);
         EXPECT_EQ(files->itemText(0).toStdString(),
                   default_rapid_block_directory(KN_INSTALL_TREE));
         kn::ui::save_png(w, kn::test::png_path("connect_dialog"));
         QTest::mouseClick(item<QRadioButton>(w, IDC_FILE), Qt::LeftButton);
         EXPECT_FALSE(files->isHidden());
         EXPECT_TRUE(item<QComboBox>(w, IDC_HOSTS)->isHidden());
         kn::ui::save_png(w, kn::test::png_path("connect_dialog_file"));
         click(w, IDC_BROWSE);
       }},
      choose(text),
      {"Connect", [&](QWidget* w) { click(w, IDC_BROWSE); }},
      choose(copy),
      {"Connect",
       [&](QWidget* w) {
         auto* files = item<QComboBox>(w, IDC_FILES);
         for (int i = 0; i < files->count(); ++i)
           files_seen.push_back(files->itemText(i).toStdString());
         fs::remove(copy);
         click(w, IDOK);
       }},
      cancel_connect(),
  });
  EXPECT_EQ(control_->ShowConnect(), S_OK);
  EXPECT_TRUE(user.done());
  EXPECT_EQ(files_seen, std::vector<std::string>(
                            {copy.string(), default_rapid_block_directory(KN_INSTALL_TREE)}));
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].caption, "Connect Error");
  EXPECT_EQ(boxes.boxes[0].text, "Not a Logic Analyzer Rapid Block data file");
  EXPECT_EQ(boxes.boxes[1].caption, "Connect Error");
  EXPECT_EQ(boxes.boxes[1].text.rfind("Unable to open file '", 0), 0u) << boxes.boxes[1].text;
  EXPECT_EQ(file_connected(), 0);
  EXPECT_TRUE(sink_->fired.empty());
}

TEST_F(KNLumenDataTest, SecondRequestWhileADialogIsOpenIsBusy) {
  recorded_boxes boxes;
  person user({{"Connect", [&](QWidget* w) {
                  EXPECT_EQ(control_->ShowGetData(), S_OK);
                  EXPECT_EQ(control_->ShowConnect(), S_OK);
                  click(w, IDCANCEL);
                }}});
  EXPECT_EQ(control_->ShowConnect(), S_OK);
  const std::string busy = "Error: Unable to handle request since one is currently processing";
  EXPECT_EQ(box_texts(boxes), std::vector<std::string>({busy, busy}));
  // The flag is cleared once the request ends.
  EXPECT_EQ(control_->GetData(), S_OK);
  EXPECT_EQ(box_texts(boxes).back(), "Error: " + kNotConnected);
}

// The control in a window of a host, as a workbook holds it.
struct hosted_toolbar {
  hosted_toolbar() {
    host.resize(420, 80);
    site.create(u"KNLumenDataCtl.KNLumenData", &host);
  }
  QWidget host;
  kn::ui::control_site site;
};

TEST_F(KNLumenDataTest, FaceButtonsAndAboutBoxAsPicturesAndClicks) {
  hosted_toolbar toolbar;
  QWidget& host = toolbar.host;
  kn::ui::control_site& site = toolbar.site;
  QWidget* face = site.window().get();
  ASSERT_NE(face, nullptr);
  // Get Data and Home Page wait for a connection.
  EXPECT_TRUE(item<QPushButton>(face, IDC_CONNECT)->isEnabled());
  EXPECT_FALSE(item<QPushButton>(face, IDC_GET_DATA)->isEnabled());
  EXPECT_FALSE(item<QPushButton>(face, IDC_HOME_PAGE)->isEnabled());
  EXPECT_TRUE(item<QPushButton>(face, IDC_HELP)->isEnabled());
  host.show();
  EXPECT_TRUE(kn::ui::save_png(face, kn::test::png_path("toolbar")));

  auto control = kn::com_ptr<IUnknown>::copy_from(site.control()).as<IKNLumenData>();
  recorded_boxes boxes;
  {
    person user({open_file(kSample)});
    click(face, IDC_CONNECT);
    EXPECT_TRUE(user.done());
  }
  EXPECT_TRUE(item<QPushButton>(face, IDC_GET_DATA)->isEnabled());
  EXPECT_FALSE(item<QPushButton>(face, IDC_HOME_PAGE)->isEnabled());

  // Help opens the toolbar's page in a window of our own.
  click(face, IDC_HELP);
  EXPECT_EQ(box_texts(boxes), std::vector<std::string>{});
  auto* help = face->findChild<QWidget*>("knlumen_help");
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  EXPECT_TRUE(kn::ui::save_png(help, kn::test::png_path("toolbar_help")));

  person about_reader({{"About", [](QWidget* w) {
                          kn::ui::save_png(w, kn::test::png_path("about"));
                          QStringList texts;
                          for (auto* l : w->findChildren<QLabel*>()) texts << l->text();
                          EXPECT_TRUE(texts.contains("KN Tabrix Lumen Toolbar "));
                          EXPECT_TRUE(texts.contains("Version 1.3"));
                          click(w, IDOK);
                        }}});
  EXPECT_EQ(control->ShowAbout(), S_OK);
  EXPECT_TRUE(about_reader.done());
}

// The toolbar from the keyboard: the buttons' underlined letters, and a menu (Alt+T) with the
// four requests, enabled as their buttons are, and About.
TEST_F(KNLumenDataTest, TheToolbarsRequestsFromTheKeyboard) {
  hosted_toolbar toolbar;
  QWidget* face = toolbar.site.window().get();
  ASSERT_NE(face, nullptr);
  QWidget& host = toolbar.host;
  host.show();
  host.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host));  // the shortcuts are the active window's
  EXPECT_EQ(item<QPushButton>(face, IDC_CONNECT)->text(), "&Connect");
  EXPECT_EQ(item<QPushButton>(face, IDC_HOME_PAGE)->text(), "Home &Page");

  QStringList entries;
  QList<bool> enabled;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions()) {
      entries << a->text();
      enabled << a->isEnabled();
    }
    kn::ui::save_png(menu, kn::test::png_path("toolbar_menu"));
    QTest::keyClick(menu, Qt::Key_A);
  });
  {
    person about_reader({{"About", [](QWidget* w) { click(w, IDOK); }}});
    QTest::keyClick(face, Qt::Key_T, Qt::AltModifier);
    EXPECT_EQ(entries, QStringList({"&Connect\tAlt+C", "&Get Data\tAlt+G", "Home &Page\tAlt+P",
                                    "&Help\tAlt+H", "&About\tAlt+A"}));
    EXPECT_EQ(enabled, QList<bool>({true, false, false, true, true}));
    EXPECT_TRUE(about_reader.done());
  }

  // Alt and a button's letter press it: Alt+C opens Connect.
  person connect_reader({{"Connect", [](QWidget* w) { click(w, IDCANCEL); }}});
  host.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  QTest::keyClick(face, Qt::Key_C, Qt::AltModifier);
  // The button shows itself pressed for a moment before it clicks.
  EXPECT_TRUE(QTest::qWaitFor([&] { return connect_reader.done(); }, 5000));
}

TEST(KNLumenDataScript, EvalDrivesTheControlUnattended) {
  std::optional<kn::test::scoped_env> ui_log(std::in_place, "KN_UI_LOG", "1");
  std::string output;
  const int status =
      kn::test::run_program(KNLUMEN_EXE,
                            {"eval", R"(c := CreateObject("KNLumenDataCtl.KNLumenData"))",
                             "c.GetData", "c.IsFileConnected", "c.IsInstrumentConnected"},
                            &output);
  ui_log.reset();
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("message box \"Error\": " + kNotConnected), std::string::npos) << output;
  EXPECT_NE(output.find("VT_I4 0\nVT_I4 0\n"), std::string::npos) << output;
}
// A script's ShowConnect with no one to answer: one line on stderr and on at once. The time it
// adds to a run that only creates the control is well under a second (a hung dialog would run
// into the time limit).
TEST(KNLumenDataScript, ShowConnectUnattendedReturnsWithinASecond) {
  const auto run = [](std::vector<std::string> statements, std::string* output) {
    statements.insert(statements.begin(), {"10", KNLUMEN_EXE, "eval",
                                           R"(c := CreateObject("KNLumenDataCtl.KNLumenData"))"});
    const auto start = std::chrono::steady_clock::now();
    const int status = kn::test::run_program("/usr/bin/timeout", statements, output);
    EXPECT_EQ(status, 0) << *output;
    return std::chrono::steady_clock::now() - start;
  };
  const kn::test::scoped_env ui_log("KN_UI_LOG", "1");
  std::string output;
  const auto baseline = run({"c.IsFileConnected"}, &output);
  const auto with_dialog = run({"c.ShowConnect", "c.IsFileConnected"}, &output);
  EXPECT_LT(with_dialog - baseline, std::chrono::seconds(1));
  EXPECT_EQ(output, "VT_DISPATCH\nmessage box \"Error\": " + not_shown("Connect") +
                        "\nVT_EMPTY\nVT_I4 0\n");
}

// Steps of the Get Data dialog: labels chosen in the grid view, a cell, an edit.
void choose_labels(QWidget* w, const std::vector<const char*>& labels) {
  auto* list = item<QListWidget>(w, IDC_AVAILABLE);
  for (const char* label : labels) {
    auto found = list->findItems(QString::fromUtf8(label), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << label;
    list->scrollToItem(found[0]);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(found[0]).center());
    click(w, IDC_CHOOSE);
  }
}
void type_text(QWidget* w, int id, const std::string& text) {
  auto* edit = item<QLineEdit>(w, id);
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, QString::fromStdString(text));
}
// Types a new cell for the row'th chosen handle.
void set_cell(QWidget* w, int row, const char* address) {
  auto* cells = item<QListWidget>(w, IDC_CELLS);
  QTest::mouseClick(cells->viewport(), Qt::LeftButton, {},
                    cells->visualItemRect(cells->item(row)).center());
  auto* editor = item<QPlainTextEdit>(w, IDC_CELL_EDITOR);
  editor->selectAll();
  QTest::keyClicks(editor, address);
  QTest::keyClick(editor, Qt::Key_Return);
}

// A whole Get Data as a person does it: Connect by host name, the Get Data dialog that follows,
// three labels moved with ">", one cell changed, OK; the workbook read back by openpyxl.
TEST_F(KNLumenDataTest, AWholeGetDataFromConnectToTheSavedWorkbook) {
  kn::test::instrument_process sim(KNINSTSIM_EXE);
  ASSERT_TRUE(sim.started()) << sim.output();
  const kn::com_ptr<IDispatch> book = new_workbook();

  recorded_boxes boxes;
  person user({connect_to_host("127.0.0.1"),
               {"Get Data", [&](QWidget* w) {
                  EXPECT_EQ(item<QComboBox>(w, IDC_SOURCE)->currentText().toStdString(),
                            "Analyzer<A>  (102 channel analyzer)");
                  choose_labels(w, {"ADDR", "DATA", "STAT"});
                  set_cell(w, 1, "F3");
                  type_text(w, IDC_START, "0");
                  type_text(w, IDC_COUNT, "4");
                  click(w, IDOK);
                }}});
  EXPECT_EQ(control_->ShowConnect(), S_OK);
  EXPECT_TRUE(user.done());
  EXPECT_EQ(boxes.boxes.size(), 0u) << testing::PrintToString(box_texts(boxes));

  // ADDR counts up from 0x1F00 at state 0, DATA walks a one bit, STAT ramps by 3.
  EXPECT_EQ(saved_cells(book.get(), "'A1', 'A2', 'A5', 'A6', 'F3', 'F4', 'C1', 'C2'"),
            "[('A1', 'ADDR'), ('A2', 7936), ('A5', 7939), ('A6', None), ('F3', 'DATA'), "
            "('F4', 1), ('C1', 'STAT'), ('C2', 0)]\n");
  kn::try_invoke(book.get(), "Close", DISPATCH_METHOD, {});
}

// A text label (the analyzer's 4-character states) lands as its characters, as the listing
// shows them, not as the numbers of its bytes.
TEST_F(KNLumenDataTest, ATextLabelLandsInTheWorkbookAsText) {
  kn::test::instrument_process sim(KNINSTSIM_EXE);
  ASSERT_TRUE(sim.started()) << sim.output();
  const kn::com_ptr<IDispatch> book = new_workbook();
  recorded_boxes boxes;
  person user({connect_to_host("127.0.0.1"), {"Get Data", [&](QWidget* w) {
                                                choose_labels(w, {"Sym"});
                                                type_text(w, IDC_START, "0");
                                                type_text(w, IDC_COUNT, "6");
                                                click(w, IDOK);
                                              }}});
  EXPECT_EQ(control_->ShowConnect(), S_OK);
  EXPECT_TRUE(user.done());
  EXPECT_EQ(boxes.boxes.size(), 0u) << testing::PrintToString(box_texts(boxes));
  // The states cycle through IDLE READ WRIT WAIT "ACK " from state 0; the blank is dropped.
  EXPECT_EQ(saved_cells(book.get(), "'A1', 'A2', 'A3', 'A4', 'A5', 'A6', 'A7', 'A8'"),
            "[('A1', 'Sym'), ('A2', 'IDLE'), ('A3', 'READ'), ('A4', 'WRIT'), ('A5', 'WAIT'), "
            "('A6', 'ACK'), ('A7', 'IDLE'), ('A8', None)]\n");
  kn::try_invoke(book.get(), "Close", DISPATCH_METHOD, {});
}

// Every stored sample can be reached, whichever side of the rows the trigger lies on: the bound
// labels name the first and the last sample, and a transfer of them all lands in the workbook.
class KNLumenDataRangeTest : public KNLumenDataTest {
 protected:
  void SetUp() override {
    KNLumenDataTest::SetUp();
    ASSERT_FALSE(temp_.path().empty());
    app_ = kn::create_instance<IDispatch>(kn::clsid_from_progid("KNSpreadsheet.Application"));
    book_ = kn::object_of(kn::call(kn::object_of(kn::get(app_.get(), "Workbooks")).get(), "Add"));
    ASSERT_EQ(control_->put_ApplicationContainer(book_.get()), S_OK);
  }
  void TearDown() override {
    if (book_) kn::try_invoke(book_.get(), "Close", DISPATCH_METHOD, {});
    KNLumenDataTest::TearDown();
  }
  // Connects with the given step, then in Get Data checks the bound labels, chooses the labels
  // and transfers count samples from start; the boxes shown, the openpyxl reading of the cells.
  std::string transfer_all(person::step connect, std::vector<const char*> labels,
                           const std::string& lower, const std::string& upper,
                           const std::string& start, const std::string& count,
                           const std::vector<std::string>& cells) {
    recorded_boxes boxes;
    person user(
        {std::move(connect), {"Get Data", [&](QWidget* w) {
                                EXPECT_EQ(kn::ui::window_text(item<QLabel>(w, IDC_LOWER)), lower);
                                EXPECT_EQ(kn::ui::window_text(item<QLabel>(w, IDC_UPPER)), upper);
                                choose_labels(w, labels);
                                type_text(w, IDC_START, start);
                                type_text(w, IDC_COUNT, count);
                                click(w, IDOK);
                              }}});
    EXPECT_EQ(control_->ShowConnect(), S_OK);
    EXPECT_TRUE(user.done());
    std::string texts;
    for (const auto& b : boxes.boxes) texts += b.caption + ": " + b.text + "\n";
    return texts + read_back(cells);
  }
  // The saved workbook read back by openpyxl: a line "cell=value" for each cell.
  std::string read_back(const std::vector<std::string>& cells) {
    const std::string path = (fs::path(temp_.path()) / "out.xlsx").string();
    kn::call(book_.get(), "SaveAs", path);
    std::string script = "import openpyxl\nws = openpyxl.load_workbook('" + path + "').active\n";
    for (const auto& c : cells) script += "print('" + c + "=' + str(ws['" + c + "'].value))\n";
    std::ofstream(fs::path(temp_.path()) / "read.py") << script;
    std::string out;
    kn::test::run_program("/usr/bin/python3", {(fs::path(temp_.path()) / "read.py").string()},
                          &out);
    return out;
  }
  kn::test::scoped_temp_dir temp_{false, "knlumen_range_"};
  kn::com_ptr<IDispatch> app_, book_;
};

TEST_F(KNLumenDataRangeTest, ADataSetWhoseTriggerRowIsBeforeItsRowsGivesItsFirstAndLastSample) {
  // 100 rows with the trigger row at -100: samples 100..199; label A counts the rows.
  const std::string path = (fs::path(temp_.path()) / "late.rbk").string();
  kn::test::write_counting_set(path, 100, -100);

  EXPECT_EQ(transfer_all(open_file(path), {"A", "State Number"}, "100", "199", "100", "100",
                         {"A2", "A101", "A102", "B2", "B101"}),
            "A2=0\nA101=99\nA102=None\nB2=100\nB101=199\n");
}

TEST_F(KNLumenDataRangeTest, AnAcquisitionStartingAfterTheTriggerGivesItsFirstAndLastState) {
  kn::test::instrument_process sim(
      KNINSTSIM_EXE, {"--frame", std::string(KN_FRAME_DIR) + "/positive_states.frame"});
  ASSERT_TRUE(sim.started()) << sim.output();
  // ADDR counts up from 0x1F00 at state 0: 8036 at state 100, 9035 at state 1099.
  EXPECT_EQ(transfer_all(connect_to_host("127.0.0.1"), {"ADDR"}, "100", "1099", "100", "1000",
                         {"A2", "A1001", "A1002"}),
            "A2=8036\nA1001=9035\nA1002=None\n");
}

// What the user is told holds: a start outside the range keeps its warning when the count is
// changed afterwards, and a data set whose name holds "  (" is found by its whole name.
TEST_F(KNLumenDataRangeTest, AStartWarningOutlivesACountChangeAndADataSetIsFoundByItsWholeName) {
  const std::string path = (fs::path(temp_.path()) / "named.rbk").string();
  kn::test::write_counting_set(path, 100, 10, "Run  (fast)");
  recorded_boxes boxes;
  person user({open_file(path), {"Get Data", [&](QWidget* w) {
                                   EXPECT_EQ(item<QComboBox>(w, IDC_SOURCE)->currentText(),
                                             "Run  (fast)");
                                   auto* warning = item<QPlainTextEdit>(w, IDC_WARNING);
                                   type_text(w, IDC_START, "95");
                                   type_text(w, IDC_COUNT, "5");
                                   EXPECT_TRUE(warning->isVisibleTo(w));
                                   EXPECT_FALSE(item<QWidget>(w, IDC_RANGE)->isVisibleTo(w));
                                   EXPECT_EQ(warning->toPlainText().toStdString(),
                                             "Warning! Requested starting sample is out of the "
                                             "acquired sample range -10..89");
                                   type_text(w, IDC_START, "-10");
                                   EXPECT_FALSE(warning->isVisibleTo(w));
                                   choose_labels(w, {"A"});
                                   click(w, IDOK);
                                 }}});
  EXPECT_EQ(control_->ShowConnect(), S_OK);
  EXPECT_TRUE(user.done());
  std::vector<std::string> texts;
  for (const auto& b : boxes.boxes) texts.push_back(b.caption + ": " + b.text);
  EXPECT_EQ(texts, std::vector<std::string>{});
  EXPECT_EQ(read_back({"A1", "A2", "A6", "A7"}), "A1=A\nA2=0\nA6=4\nA7=None\n");
}

// A block longer than the sheet: after the row-limit box, the values that found no row are
// counted aloud.
TEST_F(KNLumenDataRangeTest, ValuesPastTheSheetsLastRowAreReported) {
  const std::string path = (fs::path(temp_.path()) / "long.rbk").string();
  kn::test::write_counting_set(path, 70000, 0);
  const std::string limit =
      "Error: Label: A starting at cell A1 will exceed the maximum allowable rows: 65536\n"
      " Continue?\n";
  // 65,536 values from A2 on: the last one finds no row.
  EXPECT_EQ(
      transfer_all(open_file(path), {"A"}, "0", "69999", "0", "65536", {"A2", "A65536", "A65537"}),
      limit + "Error: Label: A: 1 value not written past the maximum allowable rows: 65536\n" +
          "A2=0\nA65536=65534\nA65537=None\n");
  // More than the destination takes: the values never sent count as well (A stays chosen).
  EXPECT_EQ(transfer_all(open_file(path), {}, "0", "69999", "10", "69990", {"A2", "A65536"}),
            limit + "Error: Label: A: 4455 values not written past the maximum allowable rows: " +
                "65536\nA2=10\nA65536=65544\n");
}

}  // namespace

// ---- what the Get Data dialog remembers, through the control ------------------------------------

namespace {
// A new workbook of the stand-in spreadsheet, given to the control as its container.
kn::com_ptr<IDispatch> attach_workbook(IKNLumenData* control) {
  auto app = kn::create_instance<IDispatch>(kn::clsid_from_progid("KNSpreadsheet.Application"));
  auto book = kn::object_of(kn::call(kn::object_of(kn::get(app.get(), "Workbooks")).get(), "Add"));
  EXPECT_EQ(control->put_ApplicationContainer(book.get()), S_OK);
  return book;
}
kn::com_ptr<IDispatch> cell(IDispatch* book, const char* address) {
  return kn::object_of(
      kn::get(kn::object_of(kn::get(book, "ActiveSheet")).get(), "Range", address));
}
std::string cell_text(IDispatch* book, const char* address) {
  return kn::test::show_variant(kn::get(cell(book, address).get(), "Value"));
}

std::vector<std::string> texts_of(QListWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
  return out;
}

std::vector<std::size_t> positions_of(const std::vector<BYTE>& bytes,
                                      const std::vector<BYTE>& part) {
  std::vector<std::size_t> at;
  for (auto it = bytes.begin();
       (it = std::search(it, bytes.end(), part.begin(), part.end())) != bytes.end(); ++it)
    at.push_back(static_cast<std::size_t>(it - bytes.begin()));
  return at;
}
const std::string kAnalyzer = "Analyzer<A>  (102 channel analyzer)";
const std::string kScope = "Scope<B>  (2 channel oscilloscope)";

// What a Get Data dialog shows of the remembered choices.
struct shown_choices {
  std::string source, start, count;
  std::vector<std::string> labels, cells;
  bool operator==(const shown_choices&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const shown_choices& c) {
    return os << c.source << " " << c.start << " " << c.count << " "
              << testing::PrintToString(c.labels) << " " << testing::PrintToString(c.cells);
  }
};
person::step read_choices(shown_choices& into) {
  return {"Get Data", [&into](QWidget* w) {
            into.source = item<QComboBox>(w, IDC_SOURCE)->currentText().toStdString();
            into.start = item<QLineEdit>(w, IDC_START)->text().toStdString();
            into.count = item<QLineEdit>(w, IDC_COUNT)->text().toStdString();
            into.labels = texts_of(item<QListWidget>(w, IDC_CHOSEN));
            into.cells = texts_of(item<QListWidget>(w, IDC_CELLS));
            click(w, IDCANCEL);
          }};
}
const shown_choices kChosen{kAnalyzer, "5", "7", {"ADDR", "DATA"}, {"A1", "F3"}};
}  // namespace

class RememberedGetData : public KNLumenDataTest {
 protected:
  void SetUp() override {
    KNLumenDataTest::SetUp();
    ASSERT_TRUE(sim_.started()) << sim_.output();
    book_ = attach_workbook(control_.get());
  }
  void TearDown() override {
    for (auto& book : {book_, other_book_})
      if (book) kn::try_invoke(book.get(), "Close", DISPATCH_METHOD, {});
    KNLumenDataTest::TearDown();
  }
  // Connects and, in the Get Data dialog that follows, chooses ADDR at A1 and DATA at F3, samples
  // 5 to 11 of the analyzer, and transfers them.
  void connect_and_transfer() {
    person user({connect_to_host("127.0.0.1"), {"Get Data", [](QWidget* w) {
                                                  choose_labels(w, {"ADDR", "DATA"});
                                                  set_cell(w, 1, "F3");
                                                  type_text(w, IDC_START, "5");
                                                  type_text(w, IDC_COUNT, "7");
                                                  click(w, IDOK);
                                                }}});
    EXPECT_EQ(control_->ShowConnect(), S_OK);
    EXPECT_TRUE(user.done());
    EXPECT_EQ(cell_text(book_.get(), "F4"), "R8 32");  // DATA at sample 5 walks a one bit
  }
  // A fresh control by ProgID, loaded from bytes, connected to the same instrument: what its Get
  // Data dialog shows.
  shown_choices reopened(const std::vector<BYTE>& bytes) {
    auto fresh =
        kn::create_instance<IKNLumenData>(kn::clsid_from_progid("KNLumenDataCtl.KNLumenData"));
    EXPECT_EQ(fresh.as<IPersistStreamInit>()->Load(kn::make_memory_stream(bytes).get()), S_OK);
    other_book_ = attach_workbook(fresh.get());
    shown_choices shown;
    person user({connect_to_host("127.0.0.1"), read_choices(shown)});
    EXPECT_EQ(fresh->ShowConnect(), S_OK);
    EXPECT_TRUE(user.done());
    reloaded_bytes_ = saved_bytes(fresh.get());
    return shown;
  }

  kn::test::instrument_process sim_{KNINSTSIM_EXE};
  kn::com_ptr<IDispatch> book_, other_book_;
  std::vector<BYTE> reloaded_bytes_;
  const std::vector<BYTE> analyzer_ = kn::test::bstr_variant(u"Analyzer<A>");
};

// Each opening on the instrument, the dialog's or GetData's, keeps to the one record of the
// module: a saved and reopened workbook comes back with the labels, cells and range chosen.
TEST_F(RememberedGetData, OpeningsAddNoRecordAndTheChoicesSurviveSaveAndLoad) {
  recorded_boxes boxes;
  connect_and_transfer();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(control_->GetData(), S_OK);
  EXPECT_TRUE(boxes.boxes.empty()) << testing::PrintToString(box_texts(boxes));
  const std::vector<BYTE> bytes = saved_bytes(control_.get());
  // The current module and the module's one record.
  EXPECT_EQ(positions_of(bytes, analyzer_).size(), 2u);
  EXPECT_EQ(reopened(bytes), kChosen);
  EXPECT_EQ(reloaded_bytes_, bytes);
}

// A stream of an older build holds a second, default record of the module after the user's one:
// the user's choices are loaded, and saved again once.
TEST_F(RememberedGetData, AStreamWithADuplicateRecordLoadsTheUsersChoices) {
  recorded_boxes boxes;
  connect_and_transfer();
  std::vector<BYTE> bytes = saved_bytes(control_.get());
  const std::vector<std::size_t> at = positions_of(bytes, analyzer_);
  ASSERT_EQ(at.size(), 2u);
  // The instrument collection block: version 1, count 1, then the record; the extent block of 12
  // bytes ends the stream.
  const std::size_t count_at = at[1] - 6;
  std::vector<BYTE> head = kn::test::i4(1);
  head.resize(12);
  std::copy_n(head.begin(), 6, head.begin() + 6);
  ASSERT_TRUE(std::equal(head.begin(), head.end(),
                         bytes.begin() + static_cast<std::ptrdiff_t>(count_at - 6)));
  const std::vector<BYTE> expected = bytes;
  std::vector<BYTE> duplicate = analyzer_;
  for (LONG n : {1, 0, 10000, 0}) {  // centred, start, count, no view state
    const auto v = kn::test::i4(n);
    duplicate.insert(duplicate.end(), v.begin(), v.end());
  }
  const auto two = kn::test::i4(2);
  std::copy(two.begin(), two.end(), bytes.begin() + static_cast<std::ptrdiff_t>(count_at));
  bytes.insert(bytes.end() - 12, duplicate.begin(), duplicate.end());

  EXPECT_EQ(reopened(bytes), kChosen);
  EXPECT_EQ(reloaded_bytes_, expected);
  EXPECT_TRUE(boxes.boxes.empty()) << testing::PrintToString(box_texts(boxes));
}

// After a transfer from the scope, GetData repeats it from the scope, and the dialog opens on it.
TEST_F(RememberedGetData, GetDataAndTheDialogComeBackToTheLastSource) {
  recorded_boxes boxes;
  {
    person user({connect_to_host("127.0.0.1"), {"Get Data", [](QWidget* w) {
                                                  auto* combo = item<QComboBox>(w, IDC_SOURCE);
                                                  combo->setFocus();
                                                  QTest::keyClick(combo, Qt::Key_Down);
                                                  EXPECT_EQ(combo->currentText().toStdString(),
                                                            kScope);
                                                  choose_labels(w, {"CH1"});
                                                  click(w, IDOK);
                                                }}});
    EXPECT_EQ(control_->ShowConnect(), S_OK);
    EXPECT_TRUE(user.done());
  }
  EXPECT_EQ(cell_text(book_.get(), "A1"), "BSTR CH1");

  kn::put(cell(book_.get(), "A1").get(), "Value", "before");
  bool shown = false;
  {
    person watcher({{"Get Data", [&](QWidget* w) {
                       shown = true;
                       click(w, IDCANCEL);
                     }}});
    EXPECT_EQ(control_->GetData(), S_OK);
  }
  EXPECT_FALSE(shown);
  EXPECT_TRUE(boxes.boxes.empty()) << testing::PrintToString(box_texts(boxes));
  EXPECT_EQ(cell_text(book_.get(), "A1"), "BSTR CH1");

  shown_choices reopened_on;
  person again({read_choices(reopened_on)});
  EXPECT_EQ(control_->ShowGetData(), S_OK);
  EXPECT_TRUE(again.done());
  EXPECT_EQ(reopened_on.source, kScope);
  EXPECT_EQ(reopened_on.labels, std::vector<std::string>{"CH1"});
}

// GetData and ShowGetData that end in their own message still count as a change of the control.
TEST_F(KNLumenDataTest, AFailedGetDataStillMarksTheControlChanged) {
  auto persist = control_.as<IPersistStreamInit>();
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  for (auto member : {&IKNLumenData::GetData, &IKNLumenData::ShowGetData}) {
    recorded_boxes boxes;
    EXPECT_EQ((control_.get()->*member)(), S_OK);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, kNotConnected);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    saved_bytes(control_.get());
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
  }
}
