// The KNInstrumentSvr library as clients meet it: registered, created by ProgID through the
// registry, and called late-bound through IDispatch over its whole object graph.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "instrument/KNInstrumentSvr.h"
#include "platform/automation/text.h"
#include "platform/com/server.h"
#include "platform/registry/class_keys.h"
#include "platform/registry/guid_text.h"
#include "platform/registry/reg_key.h"
#include "tests/instrument/fake_gateway.h"
#include "tests/support/fake_instrument.h"
#include "tests/support/instrument_process.h"
#include "tests/support/temp_registry.h"
#include "tests/support/scoped.h"

namespace {

using kn::test::invoke;
using kn::test::kGet;

// Returns a marker text naming the missing key or value, so a failed comparison shows what was
// absent.
std::string value(const std::string& path, const std::string& name = "") {
  auto key = kn::reg_key::open(HKEY_CLASSES_ROOT, path);
  if (!key) return "<no key " + path + ">";
  return key->get_string(name).value_or("<no value " + name + ">");
}

// Each of the three description texts is pinned exactly as written, so their differing spacing is
// part of what is checked.
TEST(RegisteredInstrument, RegistrationWritesTheThreeDescriptions) {
  const std::string clsid = kn::guid_to_string(CLSID_Instrument);
  EXPECT_EQ(value("KNLumen.Instrument.1"), " KNLumen Instrument Class");
  EXPECT_EQ(value("KNLumen.Instrument.1\\CLSID"), clsid);
  EXPECT_EQ(value("KNLumen.Instrument"), "KNLumen Instrument Class");
  EXPECT_EQ(value("KNLumen.Instrument\\CLSID"), clsid);
  EXPECT_EQ(value("KNLumen.Instrument\\CurVer"), "KNLumen.Instrument.1");
  const std::string key = "CLSID\\" + clsid;
  EXPECT_EQ(value(key), "KNLumenInstrument Class");
  EXPECT_EQ(value(key + "\\ProgID"), "KNLumen.Instrument.1");
  EXPECT_EQ(value(key + "\\VersionIndependentProgID"), "KNLumen.Instrument");
  EXPECT_TRUE(kn::reg_key::open(HKEY_CLASSES_ROOT, key + "\\Programmable"));
  EXPECT_EQ(value(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(std::filesystem::path(value(key + "\\InprocServer32")).filename(),
            "libKNInstrumentSvr.so");
  EXPECT_EQ(value("TypeLib\\" + kn::guid_to_string(LIBID_KNLumen) + "\\1.0"),
            "KNLumen Instrument 1.0 Type Library");
  // Every other class is made by its parent, never through the registry.
  for (const CLSID& other : {CLSID_Modules, CLSID_AnalyzerModule, CLSID_Acquisition,
                             CLSID_AcquisitionLabel, CLSID_Tools, CLSID_CompareLabelPair}) {
    // No in-process server path means the class has no CLSID entry of its own to be created
    // through.
    EXPECT_FALSE(kn::inproc_server_path(kn::guid_to_string(other)));
  }
}

// The dispatch identifiers of the type library, written out here so that a changed table fails.
using members = std::vector<std::pair<std::string, DISPID>>;

// Takes `base` by value and appends `more`, leaving the shared base lists untouched.
members joined(members base, const members& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

const std::map<std::string, members>& expected_members() {
  // -4 is the standard dispatch identifier for _NewEnum, and Item at 0 makes it the default
  // member.
  static const members collection = {{"_NewEnum", -4}, {"Count", 1}, {"Item", 0}};
  // Derived module and tool interfaces start their own members at 15, leaving the numbers after
  // the base list unused.
  static const members module = {{"Name", 0}, {"Active", 1},       {"Description", 2}, {"Model", 3},
                                 {"Slot", 4}, {"Status", 5},       {"Type", 6},        {"Start", 7},
                                 {"Stop", 8}, {"WaitComplete", 9}, {"StatusMsg", 10}};
  static const members tool = {{"Name", 0}, {"Type", 1}};
  static const std::map<std::string, members> all = {
      {"IInstrument",
       {{"Modules", 0},
        {"Connect", 1},
        {"ConnectionName", 2},
        {"Close", 3},
        {"LoadConfig", 4},
        {"SaveConfig", 5},
        {"Start", 6},
        {"Stop", 7},
        {"Status", 8},
        {"StatusMsg", 9},
        {"GetModuleByName", 10},
        {"GetModuleBySlot", 11},
        {"Tools", 12},
        {"GetToolByName", 13},
        {"TargetControlPort", 14},
        {"PanelLock", 15},
        {"PanelUnlock", 16},
        {"WaitComplete", 17},
        {"Version", 18},
        {"Clear", 19}}},
      {"IModules", collection},
      {"IModule", module},
      {"IAnalyzerModule", joined(module, {{"Acquisition", 15},
                                          {"TriggerRecall", 16},
                                          {"Trigger", 17},
                                          {"TriggerFollowedBy", 18},
                                          {"TriggerDuration", 19}})},
      {"IScopeModule", joined(module, {{"Acquisition", 15},
                                       {"Autoscale", 16},
                                       {"Measure", 17},
                                       {"ChannelRange", 18},
                                       {"ChannelOffset", 19},
                                       {"TimeDelay", 20},
                                       {"TimeRange", 21},
                                       {"Sweep", 22},
                                       {"TriggerMode", 23},
                                       {"TriggerSlope", 24},
                                       {"TriggerLevel", 25}})},
      {"IEmulatorModule",
       joined(module, {{"Reset", 15}, {"Break", 16}, {"Run", 17}, {"Step", 18}})},
      {"IPattgenModule", joined(module, {{"LoadFile", 15}, {"Vector", 16}})},
      {"IAcquisition",
       {{"StartState", 1},
        {"EndState", 2},
        {"StartTime", 3},
        {"EndTime", 4},
        {"LabelSpacing", 5},
        {"AcquisitionLabels", 6},
        {"GetDataByState", 7},
        {"GetDataByTime", 8},
        {"ExtractLong", 9},
        {"ExtractTime", 10},
        {"ExtractDecimal", 11}}},
      {"IAcquisitionLabels", collection},
      {"IAcquisitionLabel",
       {{"Name", 0},
        {"BitSize", 1},
        {"ByteSize", 2},
        {"ValueType", 3},
        {"AnalogScaleFactors", 4},
        {"StringFormat", 5}}},
      {"ITools", collection},
      {"ITool", tool},
      {"IListingTool", joined(tool, {{"Acquisition", 15}})},
      {"IFileoutTool", joined(tool, {{"SaveFile", 15}})},
      {"ICompareTool",
       joined(tool, {{"Execute", 15}, {"Differences", 16}, {"CompareLabelPairs", 17}})},
      {"ICompareLabelPairs", collection},
      {"ICompareLabelPair", {{"Name", 0}, {"Mask", 1}}},
  };
  // Seventeen interfaces; the CannedFrame walk below expects to visit every one of them.
  return all;
}

// Checks that `object` answers each name of `interface` with its identifier, and that the
// library's own table of the interface declares those names and no other.
void expect_names(IDispatch* object, const std::string& interface,
                  const kn::dispatch_table& table) {
  // Identifiers are asked one name at a time, so a failure names the member that was wrong.
  SCOPED_TRACE(interface);
  const members& expected = expected_members().at(interface);
  for (const auto& [member, expected_id] : expected) {
    SCOPED_TRACE(member);
    std::u16string name = kn::to_utf16(member);
    // OLE strings here are 16-bit, so the name is converted and passed through its buffer.
    LPOLESTR n = name.data();
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(object->GetIDsOfNames(GUID_NULL, &n, 1, 0, &id), S_OK);
    EXPECT_EQ(id, expected_id);
  }
  std::set<std::string> declared, wanted;
  for (const auto& m : table.members()) declared.insert(m.name);
  for (const auto& m : expected) wanted.insert(m.first);
  // Compares the library's declared names with this file's list as sets, catching both extra and
  // missing members.
  EXPECT_EQ(declared, wanted);
  // An unknown name must be rejected rather than given some identifier.
  LPOLESTR bogus = const_cast<LPOLESTR>(u"NoSuchMember");
  DISPID id = 0;
  EXPECT_EQ(object->GetIDsOfNames(GUID_NULL, &bogus, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

// An unconnected Instrument fails Status through exception info whose source is the
// version-dependent ProgID.
TEST(RegisteredInstrument, CreatedByProgIdAndCalledLateBound) {
  auto instrument = kn::create_instance<IDispatch>(kn::clsid_from_progid("KNLumen.Instrument"));
  expect_names(instrument.get(), "IInstrument", IInstrument::dispatch());
  auto status = invoke(instrument.get(), u"Status", kGet);
  ASSERT_EQ(status.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(status.error.hr, E_FAIL);
  EXPECT_EQ(status.error.source, "KNLumen.Instrument.1");
  EXPECT_EQ(status.error.description, "Not connected to a Logic Analyzer, call the Connect method");
}

// A registry of the test's own, holding exactly the libraries a test registers into it.
class OwnRegistry : public kn::test::temp_registry {
 protected:
  // Unloads libraries no longer in use before the temporary registry they were registered into is
  // removed.
  void TearDown() override {
    CoFreeUnusedLibraries();
    temp_registry::TearDown();
  }
  static void register_library(const char* path) {
    // Loads the library only long enough to call its registration entry point into this test's
    // registry.
    void* lib = dlopen(path, RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto reg = reinterpret_cast<DllRegisterServerFn>(dlsym(lib, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg(), S_OK);
    dlclose(lib);
  }
};

// Connect creates the gateway by class identifier at run time; whatever fails is reported.
kn::test::late_call connect_to_no_host() {
  // A .invalid host name never resolves, so whichever failure occurs first is what Connect
  // reports.
  auto instrument = kn::create_instance<IDispatch>(kn::clsid_from_progid("KNLumen.Instrument"));
  return invoke(instrument.get(), u"Connect", DISPATCH_METHOD,
                {kn::variant("no-such-host.invalid")});
}

// With only this library registered, Connect cannot create the gateway and reports the
// class-not-registered code in its description.
TEST_F(OwnRegistry, ConnectWithoutARegisteredGatewayReportsTheMissingClass) {
  register_library(KN_INSTRUMENTSVR_PATH);
  auto connect = connect_to_no_host();
  ASSERT_EQ(connect.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(connect.error.hr, REGDB_E_CLASSNOTREG);
  EXPECT_EQ(connect.error.description,
            "The gateway class KNLumen.GatewayTrace could not be created (0x80040154)");
}

// With the gateway registered too, the error comes from the gateway itself, and its description
// names the host that could not be reached.
TEST_F(OwnRegistry, ConnectThroughTheRegisteredGatewayReportsTheGatewaysFailure) {
  register_library(KN_INSTRUMENTSVR_PATH);
  register_library(KN_GATEWAYSVR_PATH);
  auto connect = connect_to_no_host();
  ASSERT_EQ(connect.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(connect.error.hr, E_INVALIDARG);
  EXPECT_EQ(connect.error.source, "KNLumen.GatewayTrace.1");
  EXPECT_NE(connect.error.description.find("no-such-host.invalid"), std::string::npos);
}

// Connect takes the same HOST:PORT as the command line: the port reaches the gateway unchanged,
// whatever the services file says.
TEST_F(OwnRegistry, ConnectTakesAPortAfterTheHost) {
  // Starts the simulator process, then points the service name at port 1 so only the explicit port
  // in the target can reach it.
  register_library(KN_INSTRUMENTSVR_PATH);
  register_library(KN_GATEWAYSVR_PATH);
  kn::test::instrument_process sim{KNINSTSIM_PATH};
  ASSERT_TRUE(sim.started()) << sim.output();
  kn::test::scoped_services elsewhere{{"knorca", 1}};
  auto instrument = kn::create_instance<IInstrument>(kn::clsid_from_progid("KNLumen.Instrument"));
  const std::string target = "localhost:" + std::to_string(sim.analyzer_port());
  ASSERT_EQ(instrument->Connect(kn::bstr(target).get()), S_OK)
      << kn::take_error_info(E_INVALIDARG).description;
  // A successful module count shows the session behind Connect is live.
  kn::com_ptr<IModules> modules;
  ASSERT_EQ(instrument->get_Modules(modules.put()), S_OK);
  LONG count = 0;
  ASSERT_EQ(modules->get_Count(&count), S_OK);
  EXPECT_GT(count, 0);
  EXPECT_EQ(instrument->Close(), S_OK);
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Scripts an analyzer session on `fake` up to Connect's module list, answered by `modules`.
kn::test::fake_instrument& script_connect(kn::test::fake_instrument& fake,
                                          const std::string& modules) {
  // Returns the fake so a test can append the rest of its script to the same chain.
  return fake.accept()
      .expect_line(kn::test::start_line(true))
      .reply("R>")
      .expect_line("version \n")
      .reply("A.01.30.00\nR>")
      .expect_line("modules\n")
      .reply(modules + "\nR>");
}

// The registered Instrument, connected to the scripted instrument on loopback; null when the
// connection failed.
kn::com_ptr<IDispatch> connected_instrument() {
  // Connects by address alone, so the session reaches the fake through the port the test mapped
  // its service names to.
  auto instrument = kn::create_instance<IDispatch>(kn::clsid_from_progid("KNLumen.Instrument"));
  auto connect = invoke(instrument.get(), u"Connect", DISPATCH_METHOD, {kn::variant("127.0.0.1")});
  if (connect.hr == S_OK) return instrument;
  ADD_FAILURE() << "Connect: " << connect.error.description;
  return {};
}

// The registered library over the registered gateway, against a scripted instrument on
// loopback: the exact lines on the wire and the replies taken from it.
TEST(RegisteredInstrument, ConnectsThroughTheRegisteredGateway) {
  using kn::test::channel_kind;
  // The scripted lines are the exact order this test's calls send: selecting module A, its
  // acquisition info, one label's data for states 0..1, the stop, and the session end on release.
  kn::test::fake_instrument fake;
  kn::test::scoped_services services{{"knorca", fake.port()}, {"knvega", fake.port()}};
  const std::string analyzer = R"(LA A 1 "Analyzer<A>" "16910A" "analyzer")";
  script_connect(fake, analyzer + "\n" + R"(SC B 1 "Scope<B>" "16534A" "scope")")
      .expect_line("modules -slot \"A\"\n")
      .reply(analyzer + "\nR>")
      .expect_line("analyzer -slot \"A\" -i\n")
      .reply("Run ID: 3\nStates: 0..1\nTimes: 0..1\n1 labels\n\"ADDR\" 16 bits unsigned\nR>")
      .expect_line("analyzer -slot \"A\" -d -l \"ADDR\" -r 0..1\n")
      .reply(be32(2) + be32(2) + std::string("\x1F\x00\x1F\x01", 4) + "R>")
      .expect_line("stop -slot A\n")
      .reply("!ERROR Module is not running\nR>")
      .expect_line("session -r\n")
      .reply("R>")
      .expect_closed(channel_kind::command);
  {
    auto instrument = connected_instrument();
    ASSERT_TRUE(instrument);
    auto module =
        invoke(instrument.get(), u"GetModuleByName", DISPATCH_METHOD, {kn::variant("Analyzer<A>")});
    ASSERT_EQ(module.result.vt, VT_DISPATCH) << module.error.description;
    auto acquisition = invoke(module.result.pdispVal, u"Acquisition", kGet);
    ASSERT_EQ(acquisition.result.vt, VT_DISPATCH) << acquisition.error.description;
    // The typed call goes through a separate interface reached from the same acquisition object.
    auto init =
        kn::com_ptr<IDispatch>::copy_from(acquisition.result.pdispVal).as<IinitAcquisition>();
    kn::variant typed;
    ASSERT_EQ(init->GetTypedLabelData(kn::bstr("ADDR").get(), kn::variant(LONG{0}),
                                      kn::variant(LONG{1}), &typed),
              S_OK)
        << kn::take_error_info(E_FAIL).description << fake.report();
    ASSERT_EQ(typed.vt, VT_ARRAY | VT_UI2);
    auto* values = static_cast<std::uint16_t*>(typed.parray->pvData);
    EXPECT_EQ(values[0], 0x1F00);
    EXPECT_EQ(values[1], 0x1F01);
    // The instrument's "!ERROR" reply reaches the caller as an exception whose source is the
    // gateway, with the reply line as description.
    auto stop = invoke(module.result.pdispVal, u"Stop", DISPATCH_METHOD);
    ASSERT_EQ(stop.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(stop.error.hr, E_INVALIDARG);
    EXPECT_EQ(stop.error.source, "KNLumen.GatewayTrace.1");
    EXPECT_EQ(stop.error.description, "!ERROR Module is not running");
  }
  EXPECT_TRUE(fake.finish()) << fake.report();
}

// One line the object model cannot take costs only that line: a module, a tool and a label pair
// each, while the others of the same reply work.
TEST(RegisteredInstrument, OneMalformedLineIsSkippedAndTheOthersWork) {
  using kn::test::channel_kind;
  // The module line with too few fields and the tool line without a colon are expected to be
  // dropped, leaving two modules and two tools, and one of the three label-pair lines is expected
  // to be dropped, leaving two pairs.
  kn::test::fake_instrument fake;
  kn::test::scoped_services services{{"knorca", fake.port()}, {"knvega", fake.port()}};
  const std::string tools = "Listing<1>: Listing\nno colon here\nCompare<1>: Compare\nR>";
  script_connect(fake, R"(LA A 1 "Analyzer<A>" "16910A" "analyzer")"
                       "\n"
                       R"(XY B 1 "no model")"
                       "\n"
                       R"(SC C 1 "Scope<C>" "16534A" "scope")")
      .expect_line("tools\n")
      .reply(tools)
      .expect_line("tools\n")
      .reply(tools)
      .expect_line("compare -l -n \"Compare<1>\"\n")
      .reply(
          "Label pairs\nLab1, Lab1_ref (mask=0xFF)\nLab2, Lab2_ref (mask=0x12\nLab3, Lab3_ref\nR>")
      .expect_line("session -r\n")
      .reply("R>")
      .expect_closed(channel_kind::command);
  {
    auto instrument = connected_instrument();
    ASSERT_TRUE(instrument);
    // Returns -1 when the value is not a collection or its Count is not a 32-bit integer, so any
    // such failure makes the count comparison fail.
    auto count = [](const VARIANT& collection) {
      EXPECT_EQ(collection.vt, VT_DISPATCH);
      if (collection.vt != VT_DISPATCH) return LONG{-1};
      const auto c = invoke(collection.pdispVal, u"Count", kGet);
      return c.result.vt == VT_I4 ? c.result.lVal : LONG{-1};
    };
    auto modules = invoke(instrument.get(), u"Modules", kGet);
    EXPECT_EQ(count(modules.result), 2) << modules.error.description;
    // Item 1 is the scope because the malformed second line was skipped and the list closed up.
    auto scope = invoke(modules.result.pdispVal, u"Item", kGet, {kn::variant(LONG{1})});
    ASSERT_EQ(scope.result.vt, VT_DISPATCH) << scope.error.description;
    EXPECT_EQ(kn::to_utf8(invoke(scope.result.pdispVal, u"Model", kGet).result.bstrVal), "16534A");

    auto all_tools = invoke(instrument.get(), u"Tools", kGet);
    EXPECT_EQ(count(all_tools.result), 2) << all_tools.error.description;
    auto compare =
        invoke(instrument.get(), u"GetToolByName", DISPATCH_METHOD, {kn::variant("Compare<1>")});
    ASSERT_EQ(compare.result.vt, VT_DISPATCH) << compare.error.description;
    auto pairs = invoke(compare.result.pdispVal, u"CompareLabelPairs", kGet);
    EXPECT_EQ(count(pairs.result), 2) << pairs.error.description;
  }
  EXPECT_TRUE(fake.finish()) << fake.report();
}

// This library and a canned gateway under the gateway's class identifier, so that Connect
// reaches a whole frame without a network.
class CannedFrame : public OwnRegistry {
 protected:
  // Both libraries are registered before each test, so Connect reaches the canned gateway instead
  // of a network.
  void SetUp() override {
    OwnRegistry::SetUp();
    for (const char* lib : {KN_INSTRUMENTSVR_PATH, KN_CANNED_GATEWAY_PATH}) register_library(lib);
  }

  // Checks every name of `interface` on `object`, and records the interface as seen.
  void names(IDispatch* object, const char* interface, const kn::dispatch_table& table) {
    seen_.insert(interface);
    expect_names(object, interface, table);
  }
  // Returns null when the member does not yield a dispatch pointer, after recording a failure if
  // the call itself failed.
  static kn::com_ptr<IDispatch> get(IDispatch* object, const char16_t* member,
                                    std::vector<kn::variant> args = {}) {
    auto c = invoke(object, member, kGet, std::move(args));
    EXPECT_EQ(c.hr, S_OK) << kn::to_utf8(member) << ": " << c.error.description;
    if (c.result.vt != VT_DISPATCH) return {};
    return kn::com_ptr<IDispatch>::copy_from(c.result.pdispVal);
  }
  // Empty text when the member does not return a string.
  static std::string text(IDispatch* object, const char16_t* member) {
    auto c = invoke(object, member, kGet);
    return c.result.vt == VT_BSTR ? kn::to_utf8(c.result.bstrVal) : "";
  }
  static LONG count(IDispatch* collection) {
    auto c = invoke(collection, u"Count", kGet);
    return c.result.vt == VT_I4 ? c.result.lVal : -1;
  }
  // Checks the acquisition, its label collection (expected to hold two labels) and the first
  // label.
  void acquisition(IDispatch* owner) {
    auto acq = get(owner, u"Acquisition");
    ASSERT_TRUE(acq);
    names(acq.get(), "IAcquisition", IAcquisition::dispatch());
    auto labels = get(acq.get(), u"AcquisitionLabels");
    names(labels.get(), "IAcquisitionLabels", IAcquisitionLabels::dispatch());
    EXPECT_EQ(count(labels.get()), 2);
    names(get(labels.get(), u"Item", {kn::variant(LONG{0})}).get(), "IAcquisitionLabel",
          IAcquisitionLabel::dispatch());
  }

  std::set<std::string> seen_;
};

// Walks the whole canned graph, choosing each module's and tool's interface by its Type text;
// reaching all 17 interface names at the end means every entry of the table was checked on a live
// object.
TEST_F(CannedFrame, EveryInterfaceOfTheGraphAnswersItsNames) {
  auto instrument = kn::create_instance<IDispatch>(kn::clsid_from_progid("KNLumen.Instrument.1"));
  ASSERT_EQ(invoke(instrument.get(), u"Connect", DISPATCH_METHOD, {kn::variant("canned")}).hr,
            S_OK);
  EXPECT_EQ(text(instrument.get(), u"ConnectionName"), "canned");
  names(instrument.get(), "IInstrument", IInstrument::dispatch());

  auto modules = get(instrument.get(), u"Modules");
  names(modules.get(), "IModules", IModules::dispatch());
  // The canned frame is expected to hold five modules and four tools; the loops index them from 0.
  ASSERT_EQ(count(modules.get()), 5);
  for (LONG i = 0; i < 5; ++i) {
    auto module = get(modules.get(), u"Item", {kn::variant(i)});
    std::string type = text(module.get(), u"Type");
    SCOPED_TRACE(type);
    if (type == "Analyzer") {
      names(module.get(), "IAnalyzerModule", IAnalyzerModule::dispatch());
      acquisition(module.get());
    } else if (type == "Scope") {
      names(module.get(), "IScopeModule", IScopeModule::dispatch());
      acquisition(module.get());
    } else if (type == "PattGen") {
      names(module.get(), "IPattgenModule", IPattgenModule::dispatch());
    } else if (type == "Emulator") {
      names(module.get(), "IEmulatorModule", IEmulatorModule::dispatch());
    } else {
      // Any type not listed above is checked against the base module interface.
      names(module.get(), "IModule", IModule::dispatch());
    }
  }

  auto tools = get(instrument.get(), u"Tools");
  names(tools.get(), "ITools", ITools::dispatch());
  ASSERT_EQ(count(tools.get()), 4);
  for (LONG i = 0; i < 4; ++i) {
    auto tool = get(tools.get(), u"Item", {kn::variant(i)});
    std::string type = text(tool.get(), u"Type");
    SCOPED_TRACE(type);
    if (type == "Listing") {
      names(tool.get(), "IListingTool", IListingTool::dispatch());
      acquisition(tool.get());
    } else if (type == "Compare") {
      names(tool.get(), "ICompareTool", ICompareTool::dispatch());
      auto pairs = get(tool.get(), u"CompareLabelPairs");
      names(pairs.get(), "ICompareLabelPairs", ICompareLabelPairs::dispatch());
      names(get(pairs.get(), u"Item", {kn::variant(LONG{0})}).get(), "ICompareLabelPair",
            ICompareLabelPair::dispatch());
    } else if (type == "File Out") {
      names(tool.get(), "IFileoutTool", IFileoutTool::dispatch());
    } else {
      names(tool.get(), "ITool", ITool::dispatch());
    }
  }
  // Counts distinct interface names, so visiting the same one twice does not help reach 17.
  EXPECT_EQ(seen_.size(), 17u);
}

// Uses the early-bound interfaces directly: the acquisition's own start and end states bound the
// request for the label's typed data.
TEST_F(CannedFrame, TypedDataReachesAnotherDeliverableThroughIinitAcquisition) {
  auto instrument = kn::create_instance<IInstrument>(kn::clsid_from_progid("KNLumen.Instrument"));
  ASSERT_EQ(instrument->Connect(kn::bstr("canned").get()), S_OK);
  kn::com_ptr<IModule> module;
  ASSERT_EQ(instrument->GetModuleBySlot(kn::bstr("A").get(), module.put()), S_OK);
  kn::com_ptr<IAcquisition> acquisition;
  ASSERT_EQ(module.as<IAnalyzerModule>()->get_Acquisition(acquisition.put()), S_OK);
  LONG start = -1, end = -1;
  acquisition->get_StartState(&start);
  acquisition->get_EndState(&end);
  kn::variant typed;
  ASSERT_EQ(acquisition.as<IinitAcquisition>()->GetTypedLabelData(
                kn::bstr("ADDR").get(), kn::variant(start), kn::variant(end), &typed),
            S_OK);
  ASSERT_EQ(typed.vt, VT_ARRAY | VT_UI2);
  auto* values = static_cast<std::uint16_t*>(typed.parray->pvData);
  EXPECT_EQ(values[0], 0x1F00);
  EXPECT_EQ(values[1], 0x1F01);
  // Both the acquisition and the instrument must claim error-info support for their interfaces,
  // which late-bound clients depend on to read error descriptions.
  kn::com_ptr<ISupportErrorInfo> support = acquisition.as<ISupportErrorInfo>();
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IAcquisition::iid), S_OK);
  EXPECT_EQ(instrument.as<ISupportErrorInfo>()->InterfaceSupportsErrorInfo(IInstrument::iid), S_OK);
}

}  // namespace
