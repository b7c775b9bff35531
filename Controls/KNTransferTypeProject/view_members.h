// Members that every raw-data view answers alike: reading an offered handle list, building the
// list of chosen handles, and taking the grid adapter. The texts are the grid view's, which the
// other views speak too.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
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
}  // namespace kn::transfer
