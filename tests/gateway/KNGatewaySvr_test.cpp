// The KNGatewaySvr library as clients meet it: its registration, both classes created by ProgID
// through the registry, and unloading once nothing of it is alive.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "gateway/KNGatewaySvr.h"
#include "platform/automation/text.h"
#include "platform/com/invoke.h"
#include "platform/com/server.h"
#include "platform/registry/guid_text.h"
#include "platform/registry/reg_key.h"
#include "tests/support/case_table.h"
#include "tests/support/fake_instrument.h"
#include "tests/support/scoped.h"

namespace {

using kn::test::channel_kind;
using Lines = std::vector<std::string>;

// Used after CoFreeUnusedLibraries to tell whether the server library was unmapped; it never maps
// the library itself.
bool library_loaded() {
  // RTLD_NOLOAD answers whether the library is mapped, without loading it.
  void* h = dlopen(KN_GATEWAYSVR_PATH, RTLD_NOW | RTLD_NOLOAD);
  // A successful RTLD_NOLOAD open still takes a reference, so it is dropped at once. If it were
  // kept, the probe itself would hold the library in memory and every later unload check would
  // fail.
  if (h) dlclose(h);
  return h != nullptr;
}

// Returns a readable marker instead of failing when the key or value is missing, so a failed
// EXPECT_EQ shows which part of the registration is absent. The default empty name reads the key's
// unnamed value, which the ProgID and CLSID checks rely on.
std::string text_of(HKEY root, const std::string& path, const std::string& name = "") {
  auto key = kn::reg_key::open(root, path);
  if (!key) return "(no key " + path + ")";
  return key->get_string(name).value_or("(no value " + name + ")");
}

// Looks only under HKEY_CLASSES_ROOT, where every key these tests check lives.
bool key_exists(const std::string& path) {
  return kn::reg_key::open(HKEY_CLASSES_ROOT, path).has_value();
}

// class, ProgID, version-independent ProgID, description
const kn::test::table<CLSID, std::string, std::string, std::string> kClasses = {
    {__LINE__, CLSID_GatewayTrace, "KNLumen.GatewayTrace.1", "KNLumen.GatewayTrace",
     "GatewayTrace Class"},
    {__LINE__, CLSID_GatewayEmul, "KNLumen.GatewayEmul.1", "KNLumen.GatewayEmul",
     "GatewayEmul Class"},
};

// Each row resolves both ProgIDs to the row's CLSID and creates the object from the
// version-independent one. It then drives the object to a known failure: Open on a host that
// cannot resolve must give E_INVALIDARG, with error info naming the versioned ProgID as source and
// the class's own interface.
TEST(KNGatewaySvr, BothClassesAreCreatedByProgIdAndReportAsThemselves) {
  kn::test::for_each_row(kClasses, [](const CLSID& clsid, const std::string& progid,
                                      const std::string& independent, const std::string&) {
    EXPECT_EQ(kn::clsid_from_progid(progid), clsid);
    EXPECT_EQ(kn::clsid_from_progid(independent), clsid);
    auto object = kn::create_instance<IDispatch>(kn::clsid_from_progid(independent));
    // The two interfaces are distinct types with the same members, so each branch repeats the same
    // two calls on its own interface.
    const bool trace = clsid == CLSID_GatewayTrace;
    kn::bstr host("no-such-host.invalid"), name;
    HRESULT hr;
    if (trace) {
      auto g = object.as<IKNGatewayTrace>();
      EXPECT_EQ(g->get_HostName(name.put()), S_OK);
      hr = g->Open(host.get());
    } else {
      auto g = object.as<IKNGatewayEmul>();
      EXPECT_EQ(g->get_HostName(name.put()), S_OK);
      hr = g->Open(host.get());
    }
    // HostName was read before Open, so it is empty.
    EXPECT_EQ(name.utf8(), "");
    EXPECT_EQ(hr, E_INVALIDARG);
    const kn::error_details e = kn::take_error_info(hr);
    EXPECT_EQ(e.description, "Unable to convert 'no-such-host.invalid' to an IP Address");
    EXPECT_EQ(e.source, progid);
    EXPECT_EQ(e.iid, trace ? IKNGatewayTrace::iid : IKNGatewayEmul::iid);
  });
  // Each row's object was released when its lambda returned, so nothing of the library is alive
  // and CoFreeUnusedLibraries is expected to unmap it.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(library_loaded());
}

TEST(KNGatewaySvr, LibraryStaysWhileAnObjectLives) {
  // Starts from an unloaded library, so the check after creation can only pass because of this
  // test's object.
  CoFreeUnusedLibraries();
  auto gateway = kn::create_instance<IKNGatewayTrace>(CLSID_GatewayTrace);
  // The live object must keep the library mapped through a free pass.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(library_loaded());
  // Dropping the only reference lets the next free pass unload the library.
  gateway = nullptr;
  CoFreeUnusedLibraries();
  EXPECT_FALSE(library_loaded());
}

// Registration into a registry of the test's own: every key and text, and all gone again after
// unregistration.
TEST(KNGatewaySvr, RegistersAndUnregistersItsClassesAndTypeLibrary) {
  const kn::test::scoped_temp_dir temp(false, "kn_gateway_reg");
  ASSERT_FALSE(temp.path().empty());
  const std::string& dir = temp.path();
  // Points registry reads and writes at a database in the temporary directory, so registration
  // never touches the registry other tests use.
  kn::registry_use_database(dir + "/registry.db");
  // The library is loaded directly, not through COM creation, so its exported registration entry
  // points can be called.
  void* lib = dlopen(KN_GATEWAYSVR_PATH, RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto reg = reinterpret_cast<DllRegisterServerFn>(dlsym(lib, "DllRegisterServer"));
  auto unreg = reinterpret_cast<DllRegisterServerFn>(dlsym(lib, "DllUnregisterServer"));
  ASSERT_NE(reg, nullptr);
  ASSERT_NE(unreg, nullptr);

  ASSERT_EQ(reg(), S_OK);
  // A second registration writes over the keys the first one left, and it must still succeed.
  ASSERT_EQ(reg(), S_OK);  // again, over its own keys
  const std::string libid = kn::guid_to_string(LIBID_KNLumenGateway);
  kn::test::for_each_row(kClasses, [&](const CLSID& expected_clsid, const std::string& progid,
                                       const std::string& independent,
                                       const std::string& description) {
    const std::string clsid = kn::guid_to_string(expected_clsid);
    const std::string key = "CLSID\\" + clsid;
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, progid), description);
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, progid + "\\CLSID"), clsid);
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, independent), description);
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, independent + "\\CurVer"), progid);
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, key), description);
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, key + "\\ProgID"), progid);
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, key + "\\VersionIndependentProgID"), independent);
    EXPECT_TRUE(key_exists(key + "\\Programmable"));
    // The server records its own resolved path, so the build path is compared in canonical form.
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, key + "\\InprocServer32"),
              std::filesystem::canonical(KN_GATEWAYSVR_PATH).string());
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, key + "\\TypeLib"), libid);
    // There is no Control key: the classes are registered as programmable objects, not as
    // controls.
    EXPECT_FALSE(key_exists(key + "\\Control"));
  });
  EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, "TypeLib\\" + libid + "\\1.0"),
            "KNLumen Gateway 1.0 Type Library");
  // The type library is described in U.S. English.
  EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, "TypeLib\\" + libid + "\\1.0\\409\\linux"),
            std::filesystem::canonical(KN_GATEWAYSVR_PATH).string());
  // There is no language-neutral entry beside the U.S. English one.
  EXPECT_FALSE(key_exists("TypeLib\\" + libid + "\\1.0\\0"));

  // Unregistration must remove every key that registration added, per class and for the type
  // library.
  ASSERT_EQ(unreg(), S_OK);
  kn::test::for_each_row(kClasses, [](const CLSID& clsid, const std::string& progid,
                                      const std::string& independent, const std::string&) {
    EXPECT_FALSE(key_exists("CLSID\\" + kn::guid_to_string(clsid)));
    EXPECT_FALSE(key_exists(progid));
    EXPECT_FALSE(key_exists(independent));
  });
  EXPECT_FALSE(key_exists("TypeLib\\" + libid));

  dlclose(lib);
  kn::registry_reload();
  // The error_code overload keeps a failed cleanup from throwing at the end of the test.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// What a client gets from SendCommand: the lines, and the error's description when it failed.
struct command_result {
  Lines lines;
  bool failed = false;
  std::string error;
};

// Calls SendCommand late-bound, with Results passed by reference. A failure is caught and
// recorded, and the lines are still read afterwards, because the variant can be filled even when
// the call fails.
command_result send(IDispatch* gateway, const std::string& command) {
  command_result r;
  kn::variant results;
  try {
    kn::call(gateway, "SendCommand", command, kn::by_ref(results));
  } catch (const kn::hresult_error& e) {
    r.failed = true;
    r.error = e.description();
  }
  // Only a BSTR array is read. When the reply had no lines, the variant holds no array and the
  // result keeps an empty list. The elements are read by count from the first bound.
  if (results.vt == (VT_ARRAY | VT_BSTR)) {
    const auto* texts = static_cast<const BSTR*>(results.parray->pvData);
    for (ULONG k = 0; k < results.parray->rgsabound[0].cElements; ++k)
      r.lines.push_back(kn::to_utf8(texts[k]));
  }
  return r;
}

// A registered GatewayTrace with a session open on a scripted instrument.
class RegisteredTrace : public ::testing::Test {
 protected:
  // Every test in this fixture starts with a session already open.
  void SetUp() override { open(); }
  void TearDown() override {
    // Scripts the release of the analyzer session and the closing of the command channel before
    // Close. Then finish() confirms that the whole script was used.
    fake.expect_line("session -r\n").reply("R>").expect_closed(channel_kind::command);
    kn::call(gateway.get(), "Close");
    EXPECT_TRUE(fake.finish()) << fake.report();
  }
  void open() {
    // The fake accepts one connection and answers the analyzer start line with a prompt, which is
    // all Open needs.
    fake.accept().expect_line(kn::test::start_line(true)).reply("R>");
    kn::call(gateway.get(), "Open", "127.0.0.1");
  }
  // Three plain commands, each of which must get its own reply.
  void expect_in_step() {
    // Each reply carries its command's name, so text left over from an earlier reply would show up
    // here as the wrong lines.
    for (const std::string command : {"a", "b", "c"}) {
      fake.expect_line(command + "\n").reply(command + " out\nR>");
      const command_result r = send(gateway.get(), command);
      EXPECT_EQ(r.lines, Lines{command + " out"}) << r.error;
    }
  }

  kn::test::fake_instrument fake;
  kn::test::scoped_services services{{"knorca", fake.port()}, {"knvega", fake.port()}};
  // Created through the ProgID, so the class under test is the registered one.
  kn::com_ptr<IDispatch> gateway =
      kn::create_instance<IDispatch>(kn::clsid_from_progid("KNLumen.GatewayTrace"));
};

TEST_F(RegisteredTrace, EachControlPortErrorFailsItsCommandAndTheConnectionStays) {
  // Three failures in a row on one session show that a control-port error fails only its own
  // command.
  for (const std::string word : {"first", "second", "third"}) {
    SCOPED_TRACE(word);
    // The error line goes out on the control channel before the prompt arrives on the command
    // channel.
    fake.expect_line(word + "\n").send(channel_kind::control, "!ERROR " + word + "\n").reply("R>");
    const command_result r = send(gateway.get(), word);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, "!ERROR " + word);
  }
}

// A line that starts like a prompt ("B>rest") belongs to the reply unless the bytes received so
// far end right after its pair; whatever a reply leaves unread never reaches a later command.
TEST_F(RegisteredTrace, PromptLikeLineKeepsLaterRepliesInStep) {
  const std::string reply = "x\nB>rest\nR>";
  // For this reply the first '>' sits at index 3, so after_pair is 4. At that cut the first chunk
  // is "x\nB>", which looks like a complete prompt.
  const std::size_t after_pair = reply.find('>') + 1;
  // Every split point is tried; cut 0 sends the reply in one piece.
  for (std::size_t cut = 0; cut < reply.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    std::promise<void> delivered;
    fake.expect_line("odd\n");
    if (cut == 0) {
      fake.reply(reply);
    } else {
      fake.send_chunks(channel_kind::command, {reply.substr(0, cut), reply.substr(cut)});
    }
    // The step runs only after the fake has sent everything scripted before it, so the promise
    // marks the moment the reply's last bytes are out.
    fake.run("rest delivered", [&](kn::test::fake_instrument&) {
      delivered.set_value();
      return true;
    });
    const command_result odd = send(gateway.get(), "odd");
    EXPECT_FALSE(odd.failed) << odd.error;
    // Only at cut 4 does the gateway take the prompt-like pair as the end of the reply, leaving
    // "rest\nR>" unread. Every other cut keeps "B>rest" as a line.
    EXPECT_EQ(odd.lines, cut == after_pair ? Lines{"x"} : (Lines{"x", "B>rest"}));
    // The rest has arrived before the next command (a script gone wrong never gets here).
    ASSERT_EQ(delivered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << fake.report();
    // Three more commands follow, and they fail if the unread rest of a cut reply is taken for
    // their replies.
    expect_in_step();
  }
}

TEST_F(RegisteredTrace, InstrumentTextInItsOwnCodePageReadsRight) {
  fake.expect_line("units\n").reply(
      "5 \xB5s, 20\xB0"
      "C, caf\xC3\xA9\nR>");
  // 0xB5 and 0xB0 are not valid UTF-8 here and read as Windows-1252, while the UTF-8 é next to
  // them stays as it is.
  EXPECT_EQ(send(gateway.get(), "units").lines, Lines{"5 µs, 20°C, café"});
  fake.expect_line("hot\n").reply(
      "!ERROR 90\xB0"
      "C\nR>");
  // The error text goes through the same conversion.
  EXPECT_EQ(send(gateway.get(), "hot").error, "!ERROR 90°C");

  // Commands go out as UTF-8 unless single-byte text is asked for at open.
  fake.expect_line("echo \xC2\xB5s\n").reply("R>");
  EXPECT_FALSE(send(gateway.get(), "echo µs").failed);
  fake.expect_line("session -r\n").reply("R>");
  // The session is closed before the environment changes, so the next Open starts a new one.
  kn::call(gateway.get(), "Close");
  // Set before open(), where the choice of single-byte text is made; the fixture's TearDown then
  // ends this second session.
  kn::test::scoped_env code_page("KN_CODEPAGE", "1252");
  open();
  // µ and € go out as their single Windows-1252 bytes.
  fake.expect_line("echo \xB5s \x80\n").reply("R>");
  EXPECT_FALSE(send(gateway.get(), "echo µs €").failed);
}

}  // namespace
