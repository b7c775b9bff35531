// KNRawDataEventSink: the relay through which a transfer view tells its source how many handles
// are chosen.
#pragma once

#include <string_view>

#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "platform/com/connection.h"
#include "platform/com/implements.h"

namespace kn::transfer {
class CKNRawDataEventSink final
    : public kn::implements<CKNRawDataEventSink, IKNRawDataEventSink, ISupportErrorInfo,
                            kn::connection_points<_IKNRawDataEventSinkEvents>> {
 public:
  static constexpr std::string_view progid = "KNTransferTypeProject.KNRawDataEventSink.1";

  // Calls NumSelectedItemsModified on every connected sink in connection order. A sink's failure
  // is the sink's own affair: the relay always succeeds.
  HRESULT FireNumSelectedItemsModified(LONG newNumSelectedItems) noexcept override {
    fire<_IKNRawDataEventSinkEvents>(DISPID_NumSelectedItemsModified, newNumSelectedItems);
    return S_OK;
  }
};
}  // namespace kn::transfer
