#include "gateway/gateway_classes.h"

#include <limits>
#include <string>

#include "gateway/gateway_upload.h"
#include "platform/automation/text.h"

namespace kn::gateway {
namespace {

constexpr ULONG kFirstLines = 50;
// A dimension's upper bound must fit a LONG.
constexpr ULONG kMaxLines = static_cast<ULONG>(std::numeric_limits<LONG>::max());

// A reply's ordinary lines, gathered into an array of BSTR that doubles as it fills, so that a
// reply of a million lines costs linear time; the caller gets exactly the lines.
class LineCollector {
 public:
  LineCollector() = default;
  LineCollector(const LineCollector&) = delete;
  LineCollector& operator=(const LineCollector&) = delete;
  ~LineCollector() { SafeArrayDestroy(array_); }

  static void collect(std::string_view line, void* context) noexcept {
    static_cast<LineCollector*>(context)->add(line);
  }

  // The first failure of making, growing or filling the array; S_OK when there was none.
  HRESULT status() const noexcept { return status_; }

  // The array of exactly the lines collected, or null when there was none.
  SAFEARRAY* take() noexcept {
    if (array_ && count_ == 0) {
      SafeArrayDestroy(array_);
      array_ = nullptr;
    } else if (array_ && count_ < capacity_) {
      const SAFEARRAYBOUND bound{count_, 0};
      SafeArrayRedim(array_, &bound);  // a shrink keeps the larger block when realloc fails
    }
    SAFEARRAY* out = array_;
    array_ = nullptr;
    return out;
  }

 private:
  void add(std::string_view line) noexcept {
    if (FAILED(status_)) return;
    if (!array_) {
      array_ = SafeArrayCreateVector(VT_BSTR, 0, kFirstLines);
      if (!array_) {
        status_ = E_OUTOFMEMORY;
        return;
      }
      capacity_ = kFirstLines;
    }
    if (count_ == capacity_) {
      if (capacity_ == kMaxLines) {
        status_ = E_OUTOFMEMORY;
        return;
      }
      const ULONG grown = capacity_ > kMaxLines / 2 ? kMaxLines : capacity_ * 2;
      const SAFEARRAYBOUND bound{grown, 0};
      if (HRESULT hr = SafeArrayRedim(array_, &bound); FAILED(hr)) {
        status_ = hr;
        return;
      }
      capacity_ = grown;
    }
    BSTR text = line_text(line);
    if (!text) {
      status_ = E_OUTOFMEMORY;
      return;
    }
    // The array is never locked while it fills, so its data may be written directly.
    static_cast<BSTR*>(array_->pvData)[count_++] = text;
  }

  // The line converted from the single-byte code page; null when memory runs out.
  static BSTR line_text(std::string_view line) noexcept {
    // Instrument output is nearly always ASCII: widen it straight into the BSTR. Lines are
    // bounded by the reader's kMaxLineLength, so the length fits.
    const auto length = static_cast<UINT>(line.size());
    BSTR text = SysAllocStringLen(nullptr, length);
    if (!text) return nullptr;
    for (UINT k = 0; k < length; ++k) {
      const auto c = static_cast<unsigned char>(line[k]);
      if (c >= 0x80) {
        SysFreeString(text);
        try {
          const std::u16string wide = kn::to_utf16(line);
          return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        } catch (...) {
          return nullptr;
        }
      }
      text[k] = c;
    }
    return text;
  }

  SAFEARRAY* array_ = nullptr;
  ULONG count_ = 0;
  ULONG capacity_ = 0;
  HRESULT status_ = S_OK;
};

// Hands an upload the memory of a byte array stored in the caller's [out] slot, locked while
// the bytes arrive.
class ArrayDestination final : public UploadDestination {
 public:
  explicit ArrayDestination(SAFEARRAY** out) noexcept : out_(out) {}
  ArrayDestination(const ArrayDestination&) = delete;
  ArrayDestination& operator=(const ArrayDestination&) = delete;
  ~ArrayDestination() { unlock(); }

  bool allocate(std::size_t size, unsigned char** data) override {
    if (size > std::numeric_limits<ULONG>::max()) return false;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
    if (!array) return false;
    *out_ = array;
    void* bytes = nullptr;
    SafeArrayAccessData(array, &bytes);
    locked_ = true;
    *data = static_cast<unsigned char*>(bytes);
    return true;
  }

  void shrink(std::size_t size) override {
    unlock();
    const SAFEARRAYBOUND bound{static_cast<ULONG>(size), 0};
    SafeArrayRedim(*out_, &bound);
  }

 private:
  void unlock() noexcept {
    if (locked_) SafeArrayUnaccessData(*out_);
    locked_ = false;
  }

  SAFEARRAY** out_;
  bool locked_ = false;
};

// Reports the queued texts, oldest first, as the description of a failed exchange.
HRESULT fail_with_queue(const kn::error_source& source) {
  return kn::report_error(source, gw_collect_messages(), E_INVALIDARG);
}

HRESULT upload_outcome(const UploadResult& r, const kn::error_source& source) {
  HRESULT hr = S_OK;
  switch (r.status) {
    case UploadStatus::Ok:
      return S_OK;
    case UploadStatus::InvalidArgument:
      hr = E_INVALIDARG;
      break;
    case UploadStatus::Failed:
      hr = E_FAIL;
      break;
    case UploadStatus::OutOfMemory:
      hr = E_OUTOFMEMORY;
      break;
  }
  if (r.hasDescription) return kn::report_error(source, r.description, hr);
  // No description of our own: a caller must not read an earlier error's text as this one's.
  kn::clear_error_info();
  return hr;
}

}  // namespace

template <class D, class I>
GatewayBase<D, I>::~GatewayBase() {
  GatewayBase::Close();
}

template <class D, class I>
HRESULT GatewayBase<D, I>::Open(BSTR HostName) noexcept {
  return kn::guard(this->source(), [&]() -> HRESULT {
    GatewayBase::Close();
    const std::string host = kn::to_utf8(HostName);
    // An empty name would mean this machine to some name services; it names no instrument.
    if (host.empty()) {
      gw_message_push("Unable to convert '' to an IP Address");
      return fail_with_queue(this->source());
    }
    if (gw_open(connection_, host.c_str(), 1, D::analyzerSession, D::defaultPort) & GW_FAILED)
      return fail_with_queue(this->source());
    connected_ = true;
    return S_OK;
  });
}

template <class D, class I>
HRESULT GatewayBase<D, I>::Close() noexcept {
  if (!connected_) return S_OK;
  connected_ = false;
  gw_close(connection_, true);
  return S_OK;
}

template <class D, class I>
HRESULT GatewayBase<D, I>::SendCommand(BSTR Command, SAFEARRAY** Results) noexcept {
  if (Results) *Results = nullptr;
  return kn::guard(this->source(), [&]() -> HRESULT {
    const std::string line = kn::to_utf8(Command);
    LineCollector lines;
    // The empty line is refused by the connection layer before anything is sent.
    const unsigned result =
        gw_send_line(connection_, line, Results ? &LineCollector::collect : nullptr, &lines, true);
    if (Results) *Results = lines.take();
    if (FAILED(lines.status())) {
      kn::clear_error_info();
      return lines.status();
    }
    if (result & GW_FAILED) return fail_with_queue(this->source());
    return S_OK;
  });
}

template <class D, class I>
HRESULT GatewayBase<D, I>::get_HostName(BSTR* pHostName) noexcept {
  if (pHostName) *pHostName = nullptr;
  return kn::guard(this->source(), [&]() -> HRESULT {
    if (!pHostName) return E_POINTER;
    *pHostName =
        kn::bstr(connected_ ? std::string_view(connection_.hostName) : std::string_view()).detach();
    return S_OK;
  });
}

HRESULT CGatewayTrace::GetListerData(LONG StartState, LONG EndState, LONG* NumStatesReturned,
                                     SAFEARRAY** Data) noexcept {
  if (NumStatesReturned) *NumStatesReturned = 0;
  if (Data) *Data = nullptr;
  return kn::guard(source(), [&]() -> HRESULT {
    if (!NumStatesReturned || !Data) return E_POINTER;
    std::uint32_t states = 0;
    UploadResult r;
    {
      ArrayDestination destination(Data);
      r = gw_get_lister_data(connection_, StartState, EndState, destination, &states);
    }
    *NumStatesReturned = static_cast<LONG>(states);
    return upload_outcome(r, source());
  });
}

HRESULT CGatewayTrace::GetModuleData(BSTR Command, LONG* NumStatesReturned, LONG* NumBytesPerState,
                                     SAFEARRAY** Data) noexcept {
  if (NumStatesReturned) *NumStatesReturned = 0;
  if (NumBytesPerState) *NumBytesPerState = 0;
  if (Data) *Data = nullptr;
  return kn::guard(source(), [&]() -> HRESULT {
    if (!NumStatesReturned || !NumBytesPerState || !Data) return E_POINTER;
    const std::string command = kn::to_utf8(Command);
    std::uint32_t states = 0, width = 0;
    UploadResult r;
    {
      ArrayDestination destination(Data);
      r = gw_get_module_data(connection_, command, destination, &states, &width);
    }
    // The counts are the header's 32-bit values, as the instrument sent them.
    *NumStatesReturned = static_cast<LONG>(states);
    *NumBytesPerState = static_cast<LONG>(width);
    return upload_outcome(r, source());
  });
}

template class GatewayBase<CGatewayTrace, IKNGatewayTrace>;
template class GatewayBase<CGatewayEmul, IKNGatewayEmul>;

}  // namespace kn::gateway
