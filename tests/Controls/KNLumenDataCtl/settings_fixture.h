// Remembered dialog settings for the stream tests, and the broker's stream persistence as a fake.
#pragma once

#include <string>
#include <vector>

#include "Controls/KNLumenDataCtl/ControlStream.h"
#include "platform/com/implements.h"

namespace kn::test {
// Writes `state` on Save; keeps what Load read.
class fake_broker final : public implements<fake_broker, IPersistStreamInit> {
 public:
  // Save writes state; a failing save_result makes Save return that code instead, and saves counts
  // the attempt either way, since it is incremented first.
  std::string state = "view";
  HRESULT save_result = S_OK;
  std::string loaded;
  int saves = 0;

  HRESULT GetClassID(CLSID* clsid) noexcept override {
    *clsid = GUID_NULL;
    return S_OK;
  }
  HRESULT IsDirty() noexcept override { return S_FALSE; }
  HRESULT Load(IStream* stream) noexcept override {
    loaded.clear();
    char c;
    ULONG n = 0;
    while (SUCCEEDED(stream->Read(&c, 1, &n)) && n == 1) loaded += c;
    return S_OK;
  }
  HRESULT Save(IStream* stream, BOOL) noexcept override {
    ++saves;
    if (FAILED(save_result)) return save_result;
    // A null count of written bytes is passed, so only Write's result is checked.
    return stream->Write(state.data(), static_cast<ULONG>(state.size()), nullptr);
  }
  HRESULT GetSizeMax(ULARGE_INTEGER*) noexcept override { return E_NOTIMPL; }
  HRESULT InitNew() noexcept override { return S_OK; }
};

inline std::vector<BYTE> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

inline std::string text_of(IStream* stream) {
  // A missing stream reads as "(none)", so a test can tell it from an empty one.
  if (!stream) return "(none)";
  auto b = stream_bytes(stream);
  return {b.begin(), b.end()};
}

// One host and one file; a file record with a view state, an instrument record without.
inline void fill_settings(kn::lumen::CConnectDlg& connect, kn::lumen::CGetDataDlg& get_data) {
  // Two hosts and one file are remembered, the file being the checked choice. The file record for
  // "State Listing" starts at -20 with 150 samples, not centred, and its view state holds the
  // bytes "grid:A1". The instrument record for "Analyzer<A>" sets only its start.
  connect.settings().instrument_checked = 0;
  connect.settings().hosts = {bstr("lab-la"), bstr("10.0.0.7")};
  connect.settings().file_checked = 1;
  connect.settings().files = {bstr("/data/run 1.rbk")};
  auto& s = get_data.settings();
  s.file_key = bstr("/data/run 1.rbk");
  s.current_data_set = bstr("State Listing");
  kn::lumen::CDlgInfo& f = s.file_settings.FindOrCreate(bstr("State Listing"));
  f.start = -20;
  f.count = 150;
  f.centred = 0;
  f.view_state = make_memory_stream(bytes_of("grid:A1"));
  s.instrument_key = bstr("lab-la");
  s.current_module = bstr("Analyzer<A>");
  kn::lumen::CDlgInfo& m = s.instrument_settings.FindOrCreate(bstr("Analyzer<A>"));
  m.start = 5;
}

inline std::vector<BYTE> saved(const kn::lumen::CConnectDlg& connect,
                               const kn::lumen::CGetDataDlg& get_data, extent e = {5397, 767}) {
  // Both dialogs' settings and the extent are written into a fresh memory stream, whose bytes are
  // returned; the extent defaults to {5397, 767}.
  auto s = make_memory_stream();
  kn::lumen::save_control_stream(s.get(), connect, get_data, e);
  return stream_bytes(s.get());
}
}  // namespace kn::test
