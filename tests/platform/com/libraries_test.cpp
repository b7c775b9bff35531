// Every registered class of every built library: created by ProgID through the registry, and
// every name its type library declares resolves late-bound to the declared dispatch id.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Controls/KNLumenDataCtl/KNLumenDataCtl.h"
#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "gateway/KNGatewaySvr.h"
#include "instrument/KNInstrumentSvr.h"
#include "platform/automation/text.h"
#include "platform/com/server.h"
#include "platform/com/type_info.h"
#include "platform/registry/class_keys.h"
#include "spreadsheet/spreadsheet_typelib.h"
#include "tests/testlib/KNTestSvr.h"

namespace {
// The ProgID a class must register under, and the dispatch table of its default interface.
struct declared_class {
  const char* progid;
  const kn::dispatch_table& (*table)();
};

// Keyed by the CLSID text that guid_to_string gives, the form matched against each registered
// class's clsid below; the map is built once.
const std::map<std::string, declared_class>& declared() {
  static const std::map<std::string, declared_class> classes = {
      {kn::guid_to_string(CLSID_KNTestWidget), {"KNTest.Widget.1", &IKNTestWidget::dispatch}},
      {kn::guid_to_string(CLSID_GatewayTrace),
       {"KNLumen.GatewayTrace.1", &IKNGatewayTrace::dispatch}},
      {kn::guid_to_string(CLSID_GatewayEmul), {"KNLumen.GatewayEmul.1", &IKNGatewayEmul::dispatch}},
      {kn::guid_to_string(CLSID_Instrument), {"KNLumen.Instrument.1", &IInstrument::dispatch}},
      {kn::guid_to_string(CLSID_KNLumenData),
       {"KNLumenDataCtl.KNLumenData.1", &IKNLumenData::dispatch}},
      {kn::guid_to_string(CLSID_KNExcelDataTransferType),
       {"KNTransferTypeProject.KNExcelDataTransferType.1",
        &IKNGridApplicationDataTransferType::dispatch}},
      {kn::guid_to_string(CLSID_KNGridTransferView),
       {"KNTransferTypeProject.KNGridTransferView.1", &IKNTransferRawDataType::dispatch}},
      {kn::guid_to_string(CLSID_KNCategoryIDUtil),
       {"KNTransferTypeProject.KNCategoryIDUtil.1", &IKNCategoryIDUtil::dispatch}},
      {kn::guid_to_string(CLSID_KNRawDataEventSink),
       {"KNTransferTypeProject.KNRawDataEventSink.1", &IKNRawDataEventSink::dispatch}},
      {kn::guid_to_string(CLSID_KNTransferBroker),
       {"KNTransferTypeProject.KNTransferBroker.1", &IKNTransferBroker::dispatch}},
      {kn::guid_to_string(kn::spreadsheet::CLSID_KNSpreadsheetApplication),
       {"KNSpreadsheet.Application.1", &kn::spreadsheet::_Application::dispatch}},
  };
  return classes;
}

TEST(LibrariesTest, EveryRegisteredClassIsCreatedAndAnswersEveryDeclaredName) {
  auto registered = kn::registered_classes();
  // An empty list would let the loop pass without checking anything.
  ASSERT_FALSE(registered.empty());
  for (const auto& c : registered) {
    SCOPED_TRACE(c.clsid + " " + c.progid + " " + c.server_path);
    auto known = declared().find(c.clsid);
    // A class registered without an entry here is a class this test has not been told about.
    ASSERT_NE(known, declared().end());
    EXPECT_EQ(c.progid, known->second.progid);
    kn::com_ptr<IDispatch> object;
    // Created through the CLSID the ProgID maps to, so both the ProgID mapping and the in-process
    // server registration are exercised.
    ASSERT_EQ(CoCreateInstance(kn::clsid_from_progid(c.progid), nullptr, CLSCTX_INPROC_SERVER,
                               IDispatch::iid, object.put_void()),
              S_OK);
    // Each declared name is resolved on its own and must map to the id the table gives.
    for (const auto& member : known->second.table().members()) {
      SCOPED_TRACE(member.name);
      // Table names are UTF-8 and are converted for the OLE call.
      std::u16string name = kn::to_utf16(member.name);
      LPOLESTR names[] = {name.data()};
      DISPID id = DISPID_UNKNOWN;
      EXPECT_EQ(object->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
      EXPECT_EQ(id, member.id);
    }

    // Its type information lists the same members, and keeps the library loaded after the
    // object itself is released.
    kn::com_ptr<ITypeInfo> info;
    ASSERT_EQ(object->GetTypeInfo(0, 0, info.put()), S_OK);
    // The object is released and COM is asked to unload unused libraries before info is used,
    // which shows the type information keeps its library loaded.
    object = nullptr;
    CoFreeUnusedLibraries();
    const auto& members = known->second.table().members();
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // The loop below pairs FUNCDESC i with table member i, so both the count and the order must
    // agree.
    EXPECT_EQ(attr->cFuncs, members.size());
    info->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < members.size(); ++i) {
      SCOPED_TRACE(members[i].name);
      FUNCDESC* f = nullptr;
      ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
      EXPECT_EQ(f->memid, members[i].id);
      info->ReleaseFuncDesc(f);
      BSTR name = nullptr, doc = nullptr;
      // Looked up by member id: the type library's name and doc string must equal the table's name
      // and help text.
      ASSERT_EQ(info->GetDocumentation(members[i].id, &name, &doc, nullptr, nullptr), S_OK);
      EXPECT_EQ(kn::to_utf8(name), members[i].name);
      EXPECT_EQ(kn::to_utf8(doc), known->second.table().help(members[i].id));
      SysFreeString(name);
      SysFreeString(doc);
    }
  }
}
}  // namespace
