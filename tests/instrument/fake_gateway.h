// A scripted gateway for the object model's tests: it records every command line sent and
// answers from a script, as the real gateway answers: output lines, message lines that fail with
// E_INVALIDARG (the gateway's own error information), and module data blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "instrument/KNInstrumentSvr.h"
#include "platform/com/invoke.h"
#include "platform/automation/safearray.h"
#include "platform/automation/text.h"
#include "platform/com/implements.h"

namespace kn::test {

inline constexpr std::string_view kGatewayProgId = "KNLumen.GatewayTrace.1";
inline constexpr std::string_view kSendFailed = "LAN Socket send failed: Socket is not connected\n";

class FakeGateway final : public kn::implements<FakeGateway, IKNGatewayTrace> {
 public:
  struct reply {
    std::vector<std::string> lines;
    std::optional<std::string> error;  // message lines: the call fails with this description
    // A module data block: rows, bytes per row, the bytes.
    LONG rows = 0;
    LONG bytes_per_row = 0;
    std::vector<std::uint8_t> bytes;
  };

  // Script: each command (SendCommand or GetModuleData) takes the next reply; with the script
  // empty a command gets a reply without lines.
  FakeGateway& answer(std::vector<std::string> lines) {
    script_.push_back({std::move(lines), {}, 0, 0, {}});
    return *this;
  }
  FakeGateway& refuse(std::string messages, std::vector<std::string> lines = {}) {
    script_.push_back({std::move(lines), std::move(messages), 0, 0, {}});
    return *this;
  }
  FakeGateway& block(LONG rows, LONG bytes_per_row, std::vector<std::uint8_t> bytes) {
    script_.push_back({{}, {}, rows, bytes_per_row, std::move(bytes)});
    return *this;
  }
  FakeGateway& fail_open(std::string text) {
    open_error_ = std::move(text);
    return *this;
  }
  // Commands fail as the gateway's do on a closed session (Open never succeeded, or Close).
  FakeGateway& sessions_matter() {
    sessions_matter_ = true;
    return *this;
  }

  // Every line sent (SendCommand and GetModuleData), in order; Open and Close as "<open HOST>"
  // and "<close>".
  const std::vector<std::string>& sent() const { return sent_; }
  std::vector<std::string> take_sent() { return std::exchange(sent_, {}); }
  std::size_t unanswered() const { return script_.size(); }

  HRESULT Open(BSTR HostName) noexcept override {
    sent_.push_back("<open " + kn::to_utf8(HostName) + ">");
    if (open_error_) return fail(*open_error_);
    host_ = kn::to_utf8(HostName);
    open_ = true;
    return S_OK;
  }
  HRESULT Close() noexcept override {
    sent_.push_back("<close>");
    host_.clear();
    open_ = false;
    return S_OK;
  }
  HRESULT SendCommand(BSTR Command, SAFEARRAY** Results) noexcept override {
    if (Results) *Results = nullptr;
    sent_.push_back(kn::to_utf8(Command));
    if (sessions_matter_ && !open_) return fail(kSendFailed);
    reply r = next();
    if (Results && !r.lines.empty()) {
      SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(r.lines.size()));
      for (LONG i = 0; i < static_cast<LONG>(r.lines.size()); ++i) {
        kn::bstr line(r.lines[static_cast<std::size_t>(i)]);
        SafeArrayPutElement(a, &i, line.get());
      }
      *Results = a;
    }
    return r.error ? fail(*r.error) : S_OK;
  }
  HRESULT GetListerData(LONG, LONG, LONG*, SAFEARRAY**) noexcept override { return E_NOTIMPL; }
  HRESULT get_HostName(BSTR* pHostName) noexcept override {
    *pHostName = kn::bstr(host_).detach();
    return S_OK;
  }
  HRESULT GetModuleData(BSTR Command, LONG* NumStatesReturned, LONG* NumBytesPerState,
                        SAFEARRAY** Data) noexcept override {
    *NumStatesReturned = 0;
    *NumBytesPerState = 0;
    *Data = nullptr;
    sent_.push_back(kn::to_utf8(Command));
    reply r = next();
    if (r.error) return fail(*r.error);
    *NumStatesReturned = r.rows;
    *NumBytesPerState = r.bytes_per_row;
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(r.bytes.size()));
    void* data = nullptr;
    SafeArrayAccessData(a, &data);
    if (!r.bytes.empty()) std::memcpy(data, r.bytes.data(), r.bytes.size());
    SafeArrayUnaccessData(a);
    *Data = a;
    return S_OK;
  }

 private:
  reply next() {
    if (script_.empty()) return {};
    reply r = std::move(script_.front());
    script_.pop_front();
    return r;
  }
  HRESULT fail(std::string_view text) {
    return kn::report_error({kGatewayProgId, IKNGatewayTrace::iid}, text, E_INVALIDARG);
  }

  std::deque<reply> script_;
  std::vector<std::string> sent_;
  std::optional<std::string> open_error_;
  std::string host_;
  bool open_ = false;
  bool sessions_matter_ = false;
};

// The error information a failing call left, taken from the thread.
inline kn::error_details error_of(HRESULT hr) {
  return kn::take_error_info(hr);
}

// The strings of a one-dimensional BSTR array, with its lower bound checked to be 0.
inline std::vector<std::string> strings_of(SAFEARRAY* a) {
  std::vector<std::string> out;
  if (!a) return out;
  LONG low = -1, high = -1;
  SafeArrayGetLBound(a, 1, &low);
  SafeArrayGetUBound(a, 1, &high);
  EXPECT_EQ(low, 0);
  for (LONG i = low; i <= high; ++i) {
    BSTR s = nullptr;
    SafeArrayGetElement(a, &i, &s);
    out.push_back(kn::to_utf8(s));
    SysFreeString(s);
  }
  return out;
}

// A late-bound call by member name, arguments in natural order.
struct late_call {
  HRESULT hr = S_OK;
  kn::variant result;
  kn::error_details error;  // from EXCEPINFO for DISP_E_EXCEPTION
};
inline late_call invoke(IDispatch* d, const char16_t* name, WORD flags,
                        std::vector<kn::variant> args = {}) {
  std::vector<VARIANT> lent(args.begin(), args.end());
  kn::call_outcome o = kn::try_invoke(d, kn::to_utf8(name), flags, lent);
  late_call c;
  c.hr = o.hr;
  c.result = std::move(o.value);
  if (o.hr == DISP_E_EXCEPTION) {
    c.error.hr = o.code;
    c.error.source = std::move(o.source);
    c.error.description = std::move(o.description);
  }
  return c;
}
// A text property read early-bound, expected to succeed: text(module, &IModule::get_Name).
template <class I>
std::string text(I* object, HRESULT (I::*getter)(BSTR*) noexcept) {
  bstr value;
  EXPECT_EQ((object->*getter)(value.put()), S_OK);
  return value.utf8();
}

inline constexpr WORD kGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
inline constexpr WORD kPut = DISPATCH_PROPERTYPUT;

}  // namespace kn::test
