// The KNGatewaySvr library as clients meet it: its registration, both classes created by ProgID
// through the registry, and unloading once nothing of it is alive.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "gateway/KNGatewaySvr.h"
#include "platform/automation/text.h"
#include "platform/com/server.h"
#include "platform/registry/guid_text.h"
#include "platform/registry/reg_key.h"

namespace {

bool library_loaded() {
  // RTLD_NOLOAD answers whether the library is mapped, without loading it.
  void* h = dlopen(KN_GATEWAYSVR_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

std::string text_of(HKEY root, const std::string& path, const std::string& name = "") {
  auto key = kn::reg_key::open(root, path);
  if (!key) return "(no key " + path + ")";
  return key->get_string(name).value_or("(no value " + name + ")");
}

bool key_exists(const std::string& path) {
  return kn::reg_key::open(HKEY_CLASSES_ROOT, path).has_value();
}

struct ClassNames {
  int line;
  CLSID clsid;
  std::string progid, independent, description;
};
const ClassNames kClasses[] = {
    {__LINE__, CLSID_GatewayTrace, "KNLumen.GatewayTrace.1", "KNLumen.GatewayTrace",
     "GatewayTrace Class"},
    {__LINE__, CLSID_GatewayEmul, "KNLumen.GatewayEmul.1", "KNLumen.GatewayEmul",
     "GatewayEmul Class"},
};

TEST(KNGatewaySvr, BothClassesAreCreatedByProgIdAndReportAsThemselves) {
  for (const ClassNames& c : kClasses) {
    SCOPED_TRACE("line " + std::to_string(c.line));
    EXPECT_EQ(kn::clsid_from_progid(c.progid), c.clsid);
    EXPECT_EQ(kn::clsid_from_progid(c.independent), c.clsid);
    auto object = kn::create_instance<IDispatch>(kn::clsid_from_progid(c.independent));
    const bool trace = c.clsid == CLSID_GatewayTrace;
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
    EXPECT_EQ(name.utf8(), "");
    EXPECT_EQ(hr, E_INVALIDARG);
    const kn::error_details e = kn::take_error_info(hr);
    EXPECT_EQ(e.description, "Unable to convert 'no-such-host.invalid' to an IP Address");
    EXPECT_EQ(e.source, c.progid);
    EXPECT_EQ(e.iid, trace ? IKNGatewayTrace::iid : IKNGatewayEmul::iid);
  }
  CoFreeUnusedLibraries();
  EXPECT_FALSE(library_loaded());
}

TEST(KNGatewaySvr, LibraryStaysWhileAnObjectLives) {
  CoFreeUnusedLibraries();
  auto gateway = kn::create_instance<IKNGatewayTrace>(CLSID_GatewayTrace);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(library_loaded());
  gateway = nullptr;
  CoFreeUnusedLibraries();
  EXPECT_FALSE(library_loaded());
}

// Registration into a registry of the test's own: every key and text, and all gone again after
// unregistration.
TEST(KNGatewaySvr, RegistersAndUnregistersItsClassesAndTypeLibrary) {
  char pattern[] = "/tmp/kn_gateway_regXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  kn::registry_use_database(dir + "/registry.db");
  void* lib = dlopen(KN_GATEWAYSVR_PATH, RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto reg = reinterpret_cast<DllRegisterServerFn>(dlsym(lib, "DllRegisterServer"));
  auto unreg = reinterpret_cast<DllRegisterServerFn>(dlsym(lib, "DllUnregisterServer"));
  ASSERT_NE(reg, nullptr);
  ASSERT_NE(unreg, nullptr);

  ASSERT_EQ(reg(), S_OK);
  ASSERT_EQ(reg(), S_OK);  // again, over its own keys
  const std::string libid = kn::guid_to_string(LIBID_KNLumenGateway);
  for (const ClassNames& c : kClasses) {
    SCOPED_TRACE("line " + std::to_string(c.line));
    const std::string clsid = kn::guid_to_string(c.clsid);
    const std::string key = "CLSID\\" + clsid;
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, c.progid), c.description);
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, c.progid + "\\CLSID"), clsid);
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, c.independent), c.description);
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, c.independent + "\\CurVer"), c.progid);
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, key), c.description);
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, key + "\\ProgID"), c.progid);
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, key + "\\VersionIndependentProgID"), c.independent);
    EXPECT_TRUE(key_exists(key + "\\Programmable"));
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, key + "\\InprocServer32"),
              std::filesystem::canonical(KN_GATEWAYSVR_PATH).string());
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, key + "\\TypeLib"), libid);
    EXPECT_FALSE(key_exists(key + "\\Control"));
  }
  EXPECT_EQ(text_of(HKEY_CLASSES_ROOT, "TypeLib\\" + libid + "\\1.0"),
            "KNLumen Gateway 1.0 Type Library");

  ASSERT_EQ(unreg(), S_OK);
  for (const ClassNames& c : kClasses) {
    SCOPED_TRACE("line " + std::to_string(c.line));
    EXPECT_FALSE(key_exists("CLSID\\" + kn::guid_to_string(c.clsid)));
    EXPECT_FALSE(key_exists(c.progid));
    EXPECT_FALSE(key_exists(c.independent));
  }
  EXPECT_FALSE(key_exists("TypeLib\\" + libid));

  dlclose(lib);
  kn::registry_reload();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
