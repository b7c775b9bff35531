// A destination view that records what a transfer hands it: the Validate call and each Data call
// with its values as text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "platform/com/implements.h"
#include "platform/com/typed_array.h"

namespace kn::test {
// Only the selection, Validate, put_Data and MaxDataPoints do anything here; the other methods all
// return E_NOTIMPL.
class recording_view final : public implements<recording_view, IKNTransferRawDataType> {
 public:
  struct data_call {
    std::string handle;
    // Built as "vt", the type number, a blank and boolVal, so a VT_BOOL of VARIANT_TRUE reads
    // "vt11 -1".
    std::string more;  // "VT_BOOL -1"
    VARTYPE vt = VT_EMPTY;
    std::vector<std::string> values;
  };

  std::vector<std::string> selected;
  VARIANT_BOOL valid = VARIANT_TRUE;
  // get_MaxDataPoints reports this value, so a test can lower the limit a transfer sees.
  LONG max_points = 65535;
  // Built the same way: the point count, then "vt" with the hard-error variant's type number and
  // boolVal.
  std::vector<std::string> validations;  // "numPoints hardError"
  std::vector<data_call> calls;
  std::function<void(const std::string&)> on_data;

  std::vector<std::string> handles_sent() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.handle);
    return out;
  }
  // Returns the first call with that handle, or nullptr; the pointer is invalidated once calls
  // grows.
  const data_call* call(const std::string& handle) const {
    for (const auto& c : calls)
      if (c.handle == handle) return &c;
    return nullptr;
  }

  HRESULT AvailableDataHandles(SAFEARRAY**) noexcept override { return E_NOTIMPL; }
  HRESULT get_DataHandleHeader(BSTR*) noexcept override { return E_NOTIMPL; }
  HRESULT put_DataHandleHeader(BSTR) noexcept override { return E_NOTIMPL; }
  HRESULT get_SelectedDataHandles(SAFEARRAY** out) noexcept override {
    *out = to_safearray(typed_column(selected)).detach();
    return S_OK;
  }
  HRESULT get_KNApplicationDataTransferType(IKNApplicationDataTransferType**) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT put_KNApplicationDataTransferType(IKNApplicationDataTransferType*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT ResetContent() noexcept override { return E_NOTIMPL; }
  HRESULT Validate(LONG numPoints, VARIANT hardError, VARIANT_BOOL* returnVal) noexcept override {
    validations.push_back(std::to_string(numPoints) + " vt" + std::to_string(hardError.vt) + " " +
                          std::to_string(hardError.boolVal));
    *returnVal = valid;
    return S_OK;
  }
  HRESULT put_Data(BSTR handleName, VARIANT moreData, VARIANT* value) noexcept override {
    return guard({}, [&] {
      data_call c;
      c.handle = bstr(handleName).utf8();
      c.more = "vt" + std::to_string(moreData.vt) + " " + std::to_string(moreData.boolVal);
      c.vt = value->vt;
      // Only array values are turned into text; a scalar value leaves values empty, and only its
      // vt is kept.
      if (value->vt & VT_ARRAY) {
        typed_column column = from_safearray(value->parray);
        for (std::size_t i = 0; i < column.size(); ++i)
          append_element_text(column, i, c.values.emplace_back());
      }
      calls.push_back(std::move(c));
      // on_data runs after the call is stored, so a callback already finds it in calls.
      if (on_data) on_data(calls.back().handle);
      return S_OK;
    });
  }
  HRESULT get_KNRawDataEventSink(IKNRawDataEventSink**) noexcept override { return E_NOTIMPL; }
  HRESULT get_MaxDataPoints(LONG* out) noexcept override {
    *out = max_points;
    return S_OK;
  }
};
}  // namespace kn::test
