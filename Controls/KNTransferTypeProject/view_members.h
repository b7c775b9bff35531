// Members that every raw-data view answers alike: reading an offered handle list, building the
// list of chosen handles, taking and giving the grid adapter, the relay and the row limit. The
// texts are the grid view's, which the other views speak too.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "Controls/KNTransferTypeProject/KNRawDataEventSink.h"
#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "Controls/KNTransferTypeProject/raw_data_transfer.h"
#include "Controls/KNTransferTypeProject/transfer_error.h"
#include "platform/com/com_ptr.h"

namespace kn::transfer {
// The non-null names of an offered handle list (one dimension, any bounds, VT_BSTR elements),
// in array order. Throws hresult_error: the AvailableDataHandles texts for unreadable bounds or
// data, bare E_INVALIDARG for elements that are not strings.
std::vector<std::u16string> offered_handles(SAFEARRAY* list);

// A new array of the names (VT_BSTR, one dimension, lower bound 0) for the caller to own.
// Throws hresult_error with the SelectedDataHandles texts; the "nothing chosen" text when empty.
SAFEARRAY* selected_handles(std::span<const std::u16string> names);

// KNApplicationDataTransferType put: drops the adapter held, then takes new_adapter as a grid
// adapter. Returns the query's failure (no error information) when it is not one.
HRESULT take_grid_adapter(IKNApplicationDataTransferType* new_adapter,
                          com_ptr<IKNGridApplicationDataTransferType>& held) noexcept;
// KNApplicationDataTransferType get: the held adapter, counted; bare E_POINTER when none.
HRESULT give_adapter(const com_ptr<IKNGridApplicationDataTransferType>& held,
                     IKNApplicationDataTransferType** out) noexcept;

// IKNTransferRawDataType with the members that depend only on the adapter and the relay; D
// (which declares `progid`) answers the rest. A view lists it in place of the interface.
template <class D>
class raw_data_view : public IKNTransferRawDataType {
 public:
  using facade_of = IKNTransferRawDataType;  // the interface its type information names

  HRESULT get_KNApplicationDataTransferType(
      IKNApplicationDataTransferType** pVal) noexcept override {
    return give_adapter(adapter_, pVal);
  }
  HRESULT get_KNRawDataEventSink(IKNRawDataEventSink** pVal) noexcept override {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    if (!relay_)
      return report_error(
          {D::progid, IKNTransferRawDataType::iid},
          failed_in("CKNGridTransferView::get_KNRawDataEventSink failed in pVal == NULL",
                    path_grid_view),
          E_FAIL);
    relay_.copy_to(pVal);
    return S_OK;
  }
  // The adapter's row limit; E_POINTER, with an empty description, without an adapter.
  HRESULT get_MaxDataPoints(LONG* pVal) noexcept override {
    if (!pVal) return E_POINTER;
    *pVal = 0;
    if (!adapter_) return report_error(src(), "", E_POINTER);
    return adapter_->get_MaxRows(pVal);
  }

 protected:
  // The relay is this module's own class: made directly, it cannot fail but for memory.
  raw_data_view() : relay_(make<CKNRawDataEventSink>()) {}
  ~raw_data_view() = default;

  static error_source src() noexcept { return {D::progid, IKNTransferType::iid}; }

  com_ptr<IKNGridApplicationDataTransferType> adapter_;
  com_ptr<IKNRawDataEventSink> relay_;
  raw_data_transfer transfer_{src()};
};
}  // namespace kn::transfer
