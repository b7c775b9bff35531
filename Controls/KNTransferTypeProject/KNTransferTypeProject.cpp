// The module: its class table, and the four in-process server entry points. Registration adds the
// transfer-type category and the spreadsheet adapter's place in it to the standard steps.
#include "Controls/KNTransferTypeProject/KNCategoryIDUtil.h"
#include "Controls/KNTransferTypeProject/KNExcelDataTransferType.h"
#include "Controls/KNTransferTypeProject/KNGridTransferView.h"
#include "Controls/KNTransferTypeProject/KNRawDataEventSink.h"
#include "Controls/KNTransferTypeProject/KNTransferBroker.h"
#include "platform/com/server.h"

namespace {
const kn::class_entry classes[] = {
    {{CLSID_KNTransferBroker, "KNTransferTypeProject.KNTransferBroker.1",
      "KNTransferTypeProject.KNTransferBroker", "KNTransferBroker Class", "Apartment", true, 110,
      "131473"},
     &kn::factory_of<kn::transfer::CKNTransferBroker>},
    {{CLSID_KNRawDataEventSink, "KNTransferTypeProject.KNRawDataEventSink.1",
      "KNTransferTypeProject.KNRawDataEventSink", "KNRawDataEventSink Class"},
     &kn::factory_of<kn::transfer::CKNRawDataEventSink>},
    {{CLSID_KNGridTransferView, "KNTransferTypeProject.KNGridTransferView.1",
      "KNTransferTypeProject.KNGridTransferView", "KNGridTransferView Class", "Apartment", true,
      104, "131473"},
     &kn::factory_of<kn::transfer::CKNGridTransferView>},
    {{CLSID_KNExcelDataTransferType, "KNTransferTypeProject.KNExcelDataTransferType.1",
      "KNTransferTypeProject.KNExcelDataTransferType", "KNExcelDataTransferType Class"},
     &kn::factory_of<kn::transfer::CKNExcelDataTransferType>},
    {{CLSID_KNCategoryIDUtil, "KNTransferTypeProject.KNCategoryIDUtil.1",
      "KNTransferTypeProject.KNCategoryIDUtil", "KNCategoryIDUtil Class"},
     &kn::factory_of<kn::transfer::CKNCategoryIDUtil>},
};
const kn::type_library typelib{LIBID_KNTRANSFERTYPEPROJECTLib,
                               "KNTransferTypeProject 1.0 Type Library"};

// The utility is created by class, as any client would: the registration just written is what
// makes it creatable.
kn::com_ptr<IKNCategoryIDUtil> category_util() {
  kn::com_ptr<IKNCategoryIDUtil> util;
  if (FAILED(CoCreateInstance(CLSID_KNCategoryIDUtil, nullptr, CLSCTX_ALL, IKNCategoryIDUtil::iid,
                              util.put_void())))
    util.reset();
  return util;
}

HRESULT register_module() noexcept {
  HRESULT hr = kn::server_register(classes, typelib, reinterpret_cast<const void*>(&category_util));
  if (FAILED(hr)) return hr;
  // Self-registration reports every failure as SELFREG_E_CLASS.
  hr = kn::guard({}, [&] {
    auto util = category_util();
    if (!util) return SELFREG_E_CLASS;
    kn::bstr category(CategoryIDDataTransfertypes), name(CategoryIDNameDataTransferTypes);
    if (FAILED(util->CreateComponentCategory(category.get(), name.get()))) return SELFREG_E_CLASS;
    kn::bstr adapter(kn::guid_to_u16string(CLSID_KNExcelDataTransferType));
    if (FAILED(util->RegisterCLSIDInCategory(adapter.get(), category.get())))
      return SELFREG_E_CLASS;
    return S_OK;
  });
  return FAILED(hr) ? SELFREG_E_CLASS : hr;
}

HRESULT unregister_module() noexcept {
  HRESULT hr = kn::guard({}, [&] {
    auto util = category_util();
    if (!util) return SELFREG_E_CLASS;
    kn::bstr category(CategoryIDDataTransfertypes);
    kn::bstr adapter(kn::guid_to_u16string(CLSID_KNExcelDataTransferType));
    // The category itself stays: other modules may have classes in it.
    util->UnRegisterCLSIDInCategory(adapter.get(), category.get());
    return S_OK;
  });
  if (FAILED(hr)) return SELFREG_E_CLASS;
  return kn::server_unregister(classes, typelib);
}
}  // namespace

KN_DEFINE_SERVER_ENTRY_POINTS_WITH(classes, register_module, unregister_module)
