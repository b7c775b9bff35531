/*
 * Tests how COM class registration is written to and read back from HKEY_CLASSES_ROOT in the
 * temp_registry fixture. register_class_keys builds the versioned ProgID, the version-independent
 * ProgID and the CLSID key from a class_keys record. unregister_class_keys removes only the keys
 * that still name the class. Lookups go between ProgID, CLSID and server path. Results are checked
 * through dump_tree lines, "path" for a key and "path [name] = "value"" for a value, where [] is
 * the default value, or through reg_key. Several checks expect an exact list of subkeys, which
 * relies on each test starting from an empty root.
 */
#include "platform/registry/class_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/registry/component_categories.h"
#include "platform/registry/reg_key.h"
#include "tests/support/temp_registry.h"
#include "tests/platform/registry/tree_dump.h"
#include "tests/support/case_table.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Uppercase is the form keys are stored in; control_like passes the same CLSID in lowercase.
constexpr const char* kClsid = "{5D2C6E1A-0B3F-4C7D-9E8A-1F2B3C4D5E6F}";
constexpr const char* kLibid = "{7A8B9C0D-1E2F-4A3B-8C4D-5E6F7A8B9C0D}";
constexpr const char* kOtherClsid = "{00000000-1111-2222-3333-444444444444}";

// A plain automation class with both ProgIDs and a type library, with no control fields set.
kn::class_keys gateway_like() {
  kn::class_keys c;
  c.clsid = kClsid;
  c.progid = "KNLumen.GatewayTrace.1";
  c.vi_progid = "KNLumen.GatewayTrace";
  c.description = "GatewayTrace Class";
  c.server_path = "/opt/kn/lib/libKNGatewaySvr.so";
  c.typelib = kLibid;
  return c;
}

// The same CLSID as gateway_like, so registering one after the other replaces the first.
kn::class_keys control_like() {
  kn::class_keys c;
  c.clsid = "{5d2c6e1a-0b3f-4c7d-9e8a-1f2b3c4d5e6f}";  // any case in, registry form out
  c.progid = "KNTransferTypeProject.KNGridTransferView.1";
  c.vi_progid = "KNTransferTypeProject.KNGridTransferView";
  c.description = "KNGridTransferView Class";
  c.server_path = "/opt/kn/lib/libKNTransferTypeProject.so";
  c.typelib = kLibid;
  c.control = true;
  c.insertable = true;
  // The bitmap number ends up after the server path in ToolboxBitmap32, as in "path, 104".
  c.toolbox_bitmap = 104;
  c.misc_status = "131473";
  c.version = "1.0";
  return c;
}

class ClassKeys : public kn::test::temp_registry {
 protected:
  // Lists the key and everything below it, with subkeys in name order as the expectations assume.
  static std::vector<std::string> tree(const std::string& path) {
    return kn::test::dump_tree(HKEY_CLASSES_ROOT, path);
  }
  static std::string clsid_key() { return std::string("CLSID\\") + kClsid; }
};

TEST_F(ClassKeys, AnAutomationClassGetsItsProgIdsAndClassKey) {
  kn::register_class_keys(gateway_like());
  // Each ProgID key holds the description as its default value and a CLSID subkey naming the
  // class.
  EXPECT_THAT(
      tree("KNLumen.GatewayTrace.1"),
      ElementsAre("KNLumen.GatewayTrace.1", "KNLumen.GatewayTrace.1 [] = \"GatewayTrace Class\"",
                  "KNLumen.GatewayTrace.1\\CLSID",
                  std::string("KNLumen.GatewayTrace.1\\CLSID [] = \"") + kClsid + "\""));
  // Only the version-independent ProgID gets CurVer, which points to the versioned ProgID.
  EXPECT_THAT(
      tree("KNLumen.GatewayTrace"),
      ElementsAre("KNLumen.GatewayTrace", "KNLumen.GatewayTrace [] = \"GatewayTrace Class\"",
                  "KNLumen.GatewayTrace\\CLSID",
                  std::string("KNLumen.GatewayTrace\\CLSID [] = \"") + kClsid + "\"",
                  "KNLumen.GatewayTrace\\CurVer",
                  "KNLumen.GatewayTrace\\CurVer [] = \"KNLumen.GatewayTrace.1\""));
  const std::string k = clsid_key();
  // ThreadingModel is "Apartment" even though neither record sets one. Programmable is an empty
  // key with no value.
  EXPECT_THAT(tree(k), ElementsAreArray({
                           k,
                           k + " [] = \"GatewayTrace Class\"",
                           k + "\\InprocServer32",
                           k + "\\InprocServer32 [] = \"/opt/kn/lib/libKNGatewaySvr.so\"",
                           k + "\\InprocServer32 [ThreadingModel] = \"Apartment\"",
                           k + "\\ProgID",
                           k + "\\ProgID [] = \"KNLumen.GatewayTrace.1\"",
                           k + "\\Programmable",
                           k + "\\TypeLib",
                           k + "\\TypeLib [] = \"" + kLibid + "\"",
                           k + "\\VersionIndependentProgID",
                           k + "\\VersionIndependentProgID [] = \"KNLumen.GatewayTrace\"",
                       }));
}

TEST_F(ClassKeys, AControlAddsItsControlKeys) {
  kn::register_class_keys(control_like());
  const std::string k = clsid_key();
  const std::string lib = "/opt/kn/lib/libKNTransferTypeProject.so";
  // Control and Insertable are empty keys. MiscStatus gets the default "0" and a subkey "1"
  // holding misc_status. Version comes from the version field.
  EXPECT_THAT(
      tree(k),
      ElementsAreArray({
          k,
          k + " [] = \"KNGridTransferView Class\"",
          k + "\\Control",
          k + "\\InprocServer32",
          k + "\\InprocServer32 [] = \"" + lib + "\"",
          k + "\\InprocServer32 [ThreadingModel] = \"Apartment\"",
          k + "\\Insertable",
          k + "\\MiscStatus",
          k + "\\MiscStatus [] = \"0\"",
          k + "\\MiscStatus\\1",
          k + "\\MiscStatus\\1 [] = \"131473\"",
          k + "\\ProgID",
          k + "\\ProgID [] = \"KNTransferTypeProject.KNGridTransferView.1\"",
          k + "\\Programmable",
          k + "\\ToolboxBitmap32",
          k + "\\ToolboxBitmap32 [] = \"" + lib + ", 104\"",
          k + "\\TypeLib",
          k + "\\TypeLib [] = \"" + kLibid + "\"",
          k + "\\Version",
          k + "\\Version [] = \"1.0\"",
          k + "\\VersionIndependentProgID",
          k + "\\VersionIndependentProgID [] = \"KNTransferTypeProject.KNGridTransferView\"",
      }));
}

// The object model's class has three different descriptions.
TEST_F(ClassKeys, ProgIdKeysMayCarryTheirOwnDescriptions) {
  kn::class_keys c = gateway_like();
  c.progid = "KNLumen.Instrument.1";
  c.vi_progid = "KNLumen.Instrument";
  c.description = "KNLumenInstrument Class";
  // The leading space comes back unchanged below, so descriptions are stored without trimming.
  c.progid_description = " KNLumen Instrument Class";
  c.vi_progid_description = "KNLumen Instrument Class";
  kn::register_class_keys(c);
  EXPECT_EQ(kn::reg_key::open(HKEY_CLASSES_ROOT, "KNLumen.Instrument.1")->get_string(""),
            " KNLumen Instrument Class");
  EXPECT_EQ(kn::reg_key::open(HKEY_CLASSES_ROOT, "KNLumen.Instrument")->get_string(""),
            "KNLumen Instrument Class");
  EXPECT_EQ(kn::reg_key::open(HKEY_CLASSES_ROOT, clsid_key())->get_string(""),
            "KNLumenInstrument Class");
}

TEST_F(ClassKeys, RegistrationReplacesTheClassKeyWhole) {
  kn::register_class_keys(control_like());
  // The category is written beneath the CLSID key, so the re-registration below removes it along
  // with the control keys.
  kn::register_class_category(kClsid, "{6B1E0D2A-3C4F-4A5B-8C6D-7E8F90A1B2C3}");
  // This key is created by hand under the ProgID; registering again must leave it in place.
  kn::reg_key::create(HKEY_CLASSES_ROOT, "KNLumen.GatewayTrace.1\\Insertable");

  kn::register_class_keys(gateway_like());
  const std::string k = clsid_key();
  auto key = kn::reg_key::open(HKEY_CLASSES_ROOT, k);
  ASSERT_TRUE(key);
  // Exactly the five keys of the plain class remain; Control, Insertable, MiscStatus and the
  // category are gone.
  EXPECT_THAT(key->subkey_names(), ElementsAre("InprocServer32", "ProgID", "Programmable",
                                               "TypeLib", "VersionIndependentProgID"));
  // What else a ProgID key holds is not ours to drop.
  EXPECT_TRUE(kn::reg_key::open(HKEY_CLASSES_ROOT, "KNLumen.GatewayTrace.1\\Insertable"));
  // The old registration's ProgIDs are another matter: they still name the class.
  EXPECT_EQ(kn::clsid_from_progid_text("KNTransferTypeProject.KNGridTransferView"), kClsid);
}

TEST_F(ClassKeys, UnregistrationRemovesOnlyWhatStillBelongsToTheClass) {
  kn::register_class_keys(gateway_like());
  kn::reg_key::create(HKEY_CLASSES_ROOT, "Unrelated").set_string("", "stays");
  // Another class has taken over the version-independent ProgID since.
  kn::class_keys other = gateway_like();
  // The other class keeps the version-independent ProgID name, so registering it points that key
  // at kOtherClsid.
  other.clsid = kOtherClsid;
  other.progid = "KNLumen.GatewayTrace.2";
  kn::register_class_keys(other);

  // Each ProgID is removed only while it still names kClsid, so the version-independent one, now
  // naming the other class, stays.
  kn::unregister_class_keys(kClsid, "KNLumen.GatewayTrace.1", "KNLumen.GatewayTrace");
  EXPECT_FALSE(kn::reg_key::open(HKEY_CLASSES_ROOT, clsid_key()));
  EXPECT_FALSE(kn::reg_key::open(HKEY_CLASSES_ROOT, "KNLumen.GatewayTrace.1"));
  EXPECT_EQ(kn::clsid_from_progid_text("KNLumen.GatewayTrace"), kOtherClsid);
  EXPECT_TRUE(kn::reg_key::open(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kOtherClsid));
  EXPECT_TRUE(kn::reg_key::open(HKEY_CLASSES_ROOT, "Unrelated"));

  // Again: nothing left to remove, no error.
  kn::unregister_class_keys(kClsid, "KNLumen.GatewayTrace.1", "KNLumen.GatewayTrace");
  // This time the version-independent ProgID names the class being removed, so it goes too.
  kn::unregister_class_keys(kOtherClsid, "KNLumen.GatewayTrace.2", "KNLumen.GatewayTrace");
  EXPECT_THAT(kn::reg_key::open(HKEY_CLASSES_ROOT, "")->subkey_names(),
              ElementsAre("CLSID", "Unrelated"));
  // The CLSID parent key itself stays, now with no subkeys.
  EXPECT_THAT(kn::reg_key::open(HKEY_CLASSES_ROOT, "CLSID")->subkey_names(), ElementsAre());
}

TEST_F(ClassKeys, LookUpsBetweenProgIdClassAndLibrary) {
  kn::register_class_keys(gateway_like());
  // A version-independent ProgID whose CurVer names no registered version
  // still answers with its own CLSID.
  kn::reg_key stale = kn::reg_key::create(HKEY_CLASSES_ROOT, "Stale.Class");
  stale.create_subkey("CLSID").set_string("", kOtherClsid);
  stale.create_subkey("CurVer").set_string("", "Stale.Class.9");
  // CurVer alone, and a loop of CurVer.
  kn::reg_key::create(HKEY_CLASSES_ROOT, "Only.CurVer\\CurVer")
      .set_string("", "KNLumen.GatewayTrace.1");
  kn::reg_key::create(HKEY_CLASSES_ROOT, "Loop.A\\CurVer").set_string("", "Loop.B");
  kn::reg_key::create(HKEY_CLASSES_ROOT, "Loop.B\\CurVer").set_string("", "Loop.A");
  kn::reg_key::create(HKEY_CLASSES_ROOT, "Bad.Clsid\\CLSID").set_string("", "not a guid");

  // ProgID matching ignores case, and Only.CurVer, which has no CLSID, follows its CurVer to the
  // versioned ProgID. A CurVer loop, a CLSID that is not a GUID, an empty name, a name containing
  // a backslash and a 300-character name all give nullopt rather than throwing.
  const kn::test::table<std::string, std::optional<std::string>> rows = {
      {__LINE__, "KNLumen.GatewayTrace.1", kClsid}, {__LINE__, "knlumen.gatewaytrace", kClsid},
      {__LINE__, "Stale.Class", kOtherClsid},       {__LINE__, "Only.CurVer", kClsid},
      {__LINE__, "Loop.A", std::nullopt},           {__LINE__, "Bad.Clsid", std::nullopt},
      {__LINE__, "Unknown.Class", std::nullopt},    {__LINE__, "", std::nullopt},
      {__LINE__, "CLSID\\x", std::nullopt},         {__LINE__, std::string(300, 'p'), std::nullopt},
  };
  kn::test::for_each_row(
      rows, [&](const std::string& progid, const std::optional<std::string>& expected) {
        EXPECT_EQ(kn::clsid_from_progid_text(progid), expected);
      });

  EXPECT_EQ(kn::progid_from_clsid_text(kClsid), "KNLumen.GatewayTrace.1");
  EXPECT_EQ(kn::progid_from_clsid_text(kOtherClsid), std::nullopt);
  // A lowercase CLSID finds the uppercase key.
  EXPECT_EQ(kn::inproc_server_path("{5d2c6e1a-0b3f-4c7d-9e8a-1f2b3c4d5e6f}"),
            "/opt/kn/lib/libKNGatewaySvr.so");
  EXPECT_EQ(kn::inproc_server_path(kOtherClsid), std::nullopt);
  // A registered-looking GUID that is absent gives nullopt, but text that is not a GUID throws
  // registry_error.
  EXPECT_THROW(kn::inproc_server_path("KNLumen.GatewayTrace"), kn::registry_error);
}

TEST_F(ClassKeys, ARelativeLibraryPathIsStoredAbsolute) {
  kn::class_keys c = gateway_like();
  // The relative path is resolved against the working directory and normalised:
  // "lib/../lib/libX.so" becomes cwd + "/lib/libX.so".
  c.server_path = "lib/../lib/libX.so";
  // With both ProgIDs empty no ProgID keys are written, so progid_from_clsid_text finds none
  // below.
  c.progid.clear();
  c.vi_progid.clear();
  kn::register_class_keys(c);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(kn::inproc_server_path(kClsid), std::string(cwd) + "/lib/libX.so");
  EXPECT_EQ(kn::progid_from_clsid_text(kClsid), std::nullopt);
}

TEST_F(ClassKeys, RegisteredClassesListsClassesWithAServer) {
  kn::register_class_keys(gateway_like());
  kn::class_keys other = control_like();
  other.clsid = kOtherClsid;
  kn::register_class_keys(other);
  kn::register_class_category("{FFFFFFFF-0000-0000-0000-000000000000}",
                              "{6B1E0D2A-3C4F-4A5B-8C6D-7E8F90A1B2C3}");  // no server
  auto all = kn::registered_classes();
  // Only the two classes with an InprocServer32 are listed; the class known only from a category
  // is left out.
  ASSERT_EQ(all.size(), 2u);
  // The list is sorted by CLSID text, so "{0000..." comes before "{5D2C...".
  EXPECT_EQ(all[0].clsid, kOtherClsid);
  EXPECT_EQ(all[0].progid, "KNTransferTypeProject.KNGridTransferView.1");
  EXPECT_EQ(all[1].clsid, kClsid);
  EXPECT_EQ(all[1].description, "GatewayTrace Class");
  EXPECT_EQ(all[1].server_path, "/opt/kn/lib/libKNGatewaySvr.so");
  EXPECT_EQ(all[1].threading_model, "Apartment");
}

TEST_F(ClassKeys, BadInputWritesNothing) {
  kn::class_keys c = gateway_like();
  c.typelib = "{not-a-guid}";
  EXPECT_THROW(kn::register_class_keys(c), kn::registry_error);
  c = gateway_like();
  c.vi_progid = "Has\\Backslash";
  EXPECT_THROW(kn::register_class_keys(c), kn::registry_error);
  c = gateway_like();
  c.vi_progid = std::string(300, 'v');  // fails after the versioned ProgID was written
  EXPECT_THROW(kn::register_class_keys(c), kn::registry_error);
  // After all three failures the root has no subkeys at all, so a failed registration takes back
  // what it had already written.
  EXPECT_THAT(kn::reg_key::open(HKEY_CLASSES_ROOT, "")->subkey_names(), ElementsAre());
}

}  // namespace
