// An event sink for the raw-data relay, as a script host would connect one: it records each
// NumSelectedItemsModified it receives.
#pragma once

#include <vector>

#include "Controls/KNTransferTypeProject/KNTransferTypeProject.h"
#include "platform/com/connection.h"
#include "platform/com/implements.h"

namespace kn::test {
class recording_sink final : public implements<recording_sink, _IKNRawDataEventSinkEvents> {
 public:
  // Every sink appends "<name>:<count>" to a shared log, so the order across sinks shows.
  recording_sink(std::vector<std::string>* log, std::string name, HRESULT answer = S_OK)
      : log_(log), name_(std::move(name)), answer_(answer) {}

  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) noexcept override {
    if (id != DISPID_NumSelectedItemsModified || !(flags & DISPATCH_METHOD) || !params ||
        params->cArgs != 1 || params->rgvarg[0].vt != VT_I4)
      log_->push_back(name_ + ":bad call");
    else
      log_->push_back(name_ + ":" + std::to_string(params->rgvarg[0].lVal));
    return answer_;
  }

 private:
  std::vector<std::string>* log_;
  std::string name_;
  HRESULT answer_;
};

// Connects a new recording sink to the relay's connection point; returns the cookie.
inline DWORD connect_sink(IKNRawDataEventSink* relay, std::vector<std::string>* log,
                          std::string name, HRESULT answer = S_OK) {
  com_ptr<IConnectionPointContainer> container =
      com_ptr<IKNRawDataEventSink>::copy_from(relay).as<IConnectionPointContainer>();
  com_ptr<IConnectionPoint> point;
  check(container->FindConnectionPoint(_IKNRawDataEventSinkEvents::iid, point.put()));
  auto sink = make<recording_sink>(log, std::move(name), answer);
  DWORD cookie = 0;
  check(point->Advise(sink.get(), &cookie));
  return cookie;
}
}  // namespace kn::test
