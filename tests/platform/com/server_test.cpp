// Class creation through the registry: a class in its own library, created by ProgID, called
// late-bound, and unloaded only when nothing of it is alive.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/automation/text.h"
#include "platform/com/server.h"
#include "tests/testlib/KNTestSvr.h"

namespace {
// Asks the registry for the ProgID registered under the CLSID and returns it as UTF-8, freeing the
// string ProgIDFromCLSID allocated once it has been copied.
std::string library_of(REFCLSID clsid) {
  LPOLESTR progid = nullptr;
  EXPECT_EQ(ProgIDFromCLSID(clsid, &progid), S_OK);
  std::string name = kn::to_utf8(progid);
  CoTaskMemFree(progid);
  return name;
}

// Reports whether the test server library is mapped into the process right now.
bool test_library_loaded() {
  // RTLD_NOLOAD answers whether the library is mapped, without loading it.
  void* h = dlopen(KN_TESTSVR_PATH, RTLD_NOW | RTLD_NOLOAD);
  // A successful RTLD_NOLOAD open still takes a reference on the library, so it is closed again at
  // once; otherwise the check itself would keep the library mapped and a later unload check would
  // fail.
  if (h) dlclose(h);
  return h != nullptr;
}

TEST(ServerTest, ProgIdsResolveBothWays) {
  CLSID a = kn::clsid_from_progid("KNTest.Widget.1");
  CLSID b = kn::clsid_from_progid("KNTest.Widget");  // through CurVer
  EXPECT_EQ(a, CLSID_KNTestWidget);
  EXPECT_EQ(b, CLSID_KNTestWidget);
  // The reverse lookup gives the versioned ProgID, not the version-independent one that was
  // resolved through CurVer.
  EXPECT_EQ(library_of(CLSID_KNTestWidget), "KNTest.Widget.1");
  CLSID none;
  // An unregistered ProgID and an unregistered CLSID fail differently, and the failed creation
  // still clears the output pointer.
  EXPECT_EQ(CLSIDFromProgID(u"KNTest.Nothing", &none), CO_E_CLASSSTRING);
  IUnknown* unk = nullptr;
  EXPECT_EQ(CoCreateInstance(kn::make_guid("{00000000-1111-2222-3333-444444444444}"), nullptr,
                             CLSCTX_INPROC_SERVER, IUnknown::iid, reinterpret_cast<void**>(&unk)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(unk, nullptr);
}

TEST(ServerTest, LibraryUnloadsOnlyWhenNoObjectAndNoLockIsAlive) {
  // Frees any library left unused beforehand, so the test starts with the server unloaded.
  CoFreeUnusedLibraries();
  ASSERT_FALSE(test_library_loaded());
  {
    auto widget = kn::create_instance<IKNTestWidget>(kn::clsid_from_progid("KNTest.Widget"));
    kn::bstr name("Ann"), out;
    ASSERT_EQ(widget->Greet(name.get(), kn::bstr("Hi").get(), out.put()), S_OK);
    EXPECT_EQ(out.utf8(), "Hi Ann");
    // A live widget counts as an object of the library, so this call must not unload it.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(test_library_loaded());
  }
  kn::com_ptr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_KNTestWidget, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::iid,
                             factory.put_void()),
            S_OK);
  // The lock alone keeps the library loaded once the factory reference is dropped.
  factory->LockServer(1);
  factory = nullptr;
  CoFreeUnusedLibraries();
  EXPECT_TRUE(test_library_loaded());
  // The first factory pointer was released, so a new class object is fetched just to undo the
  // lock.
  ASSERT_EQ(CoGetClassObject(CLSID_KNTestWidget, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::iid,
                             factory.put_void()),
            S_OK);
  factory->LockServer(0);
  factory = nullptr;
  CoFreeUnusedLibraries();
  // With no object and no lock left, the library is unloaded.
  EXPECT_FALSE(test_library_loaded());
}

TEST(ServerTest, AggregationIsRefused) {
  kn::com_ptr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_KNTestWidget, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::iid,
                             factory.put_void()),
            S_OK);
  // Any non-null outer unknown asks for aggregation; the factory's own pointer serves here, and
  // the request is refused.
  IUnknown* outer = factory.get();
  void* p = nullptr;
  EXPECT_EQ(factory->CreateInstance(outer, IUnknown::iid, &p), CLASS_E_NOAGGREGATION);
}
}  // namespace
