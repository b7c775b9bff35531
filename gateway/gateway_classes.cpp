#include "gateway/gateway_classes.h"

#include <limits>
#include <string>

#include "gateway/code_page.h"
#include "gateway/gateway_upload.h"
#include "platform/automation/array_data.h"
#include "platform/automation/text.h"

namespace kn::gateway {
namespace {

constexpr ULONG kFirstLines = 50;
// A dimension's upper bound must fit a LONG.
constexpr ULONG kMaxLines = static_cast<ULONG>(std::numeric_limits<LONG>::max());

// A reply's ordinary lines, gathered into an array of BSTR that doubles as it fills, so that a
// reply of a million lines costs linear time; the caller gets exactly the lines.
class line_collector {
 public:
  line_collector() = default;
  line_collector(const line_collector&) = delete;
  line_collector& operator=(const line_collector&) = delete;
  ~line_collector() { SafeArrayDestroy(array_); }

  static void collect(std::string_view line, void* context) noexcept {
    static_cast<line_collector*>(context)->add(line);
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

  // The line converted from the instrument's code page; null when memory runs out.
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
          const std::u16string wide = kn::to_utf16(text_from_instrument(line));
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
class array_destination final : public upload_destination {
 public:
  explicit array_destination(SAFEARRAY** out) noexcept : out_(out) {}
  array_destination(const array_destination&) = delete;
  array_destination& operator=(const array_destination&) = delete;
  bool allocate(std::size_t size, unsigned char** data) override {
    if (size > std::numeric_limits<ULONG>::max()) return false;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
    if (!array) return false;
    *out_ = array;
    access_ = kn::array_data::try_access(array);
    *data = access_.as<unsigned char>();
    return true;
  }

  void shrink(std::size_t size) override {
    access_.release();
    const SAFEARRAYBOUND bound{static_cast<ULONG>(size), 0};
    SafeArrayRedim(*out_, &bound);
  }

 private:
  SAFEARRAY** out_;
  kn::array_data access_;
};

// The upload's counts, handed to the caller's [out] parameters however the upload ends: they
// are set as soon as the instrument has sent them.
struct upload_counts {
  LONG* states_out;
  LONG* width_out = nullptr;
  std::uint32_t states = 0;
  std::uint32_t width = 0;
  ~upload_counts() {
    // The counts are the instrument's 32-bit values, as it sent them.
    *states_out = static_cast<LONG>(states);
    if (width_out) *width_out = static_cast<LONG>(width);
  }
};

}  // namespace

template <class D, class I>
gateway_base<D, I>::~gateway_base() {
  gateway_base::Close();
}

template <class D, class I>
HRESULT gateway_base<D, I>::Open(BSTR HostName) noexcept {
  return kn::guard(this->source(), [&]() -> HRESULT {
    gateway_base::Close();
    const std::string host = kn::to_utf8(HostName);
    // An empty name would mean this machine to some name services; it names no instrument.
    if (host.empty()) {
      queue_message("Unable to convert '' to an IP Address");
      raise_queued();
    }
    raise_if_failed(
        open_session(connection_, host.c_str(), 1, D::analyzer_session, D::default_port));
    connected_ = true;
    return S_OK;
  });
}

template <class D, class I>
HRESULT gateway_base<D, I>::Close() noexcept {
  if (!connected_) return S_OK;
  connected_ = false;
  close_session(connection_, true);
  return S_OK;
}

template <class D, class I>
HRESULT gateway_base<D, I>::SendCommand(BSTR Command, SAFEARRAY** Results) noexcept {
  if (Results) *Results = nullptr;
  return kn::guard(this->source(), [&]() -> HRESULT {
    const std::string line = text_for_instrument(kn::to_utf8(Command), connection_.single_byte);
    line_collector lines;
    // The empty line is refused by the connection layer before anything is sent.
    const exchange result =
        send_line(connection_, line, Results ? &line_collector::collect : nullptr, &lines, true);
    if (Results) *Results = lines.take();
    if (FAILED(lines.status())) throw kn::hresult_error::bare(lines.status());
    raise_if_failed(result);
    return S_OK;
  });
}

template <class D, class I>
HRESULT gateway_base<D, I>::get_HostName(BSTR* pHostName) noexcept {
  if (pHostName) *pHostName = nullptr;
  return kn::guard(this->source(), [&]() -> HRESULT {
    if (!pHostName) return E_POINTER;
    *pHostName = kn::bstr(connected_ ? std::string_view(connection_.host_name) : std::string_view())
                     .detach();
    return S_OK;
  });
}

HRESULT CGatewayTrace::GetListerData(LONG StartState, LONG EndState, LONG* NumStatesReturned,
                                     SAFEARRAY** Data) noexcept {
  if (NumStatesReturned) *NumStatesReturned = 0;
  if (Data) *Data = nullptr;
  return kn::guard(source(), [&]() -> HRESULT {
    if (!NumStatesReturned || !Data) return E_POINTER;
    upload_counts counts{NumStatesReturned};
    array_destination destination(Data);
    get_lister_data(connection_, StartState, EndState, destination, &counts.states);
    return S_OK;
  });
}

HRESULT CGatewayTrace::GetModuleData(BSTR Command, LONG* NumStatesReturned, LONG* NumBytesPerState,
                                     SAFEARRAY** Data) noexcept {
  if (NumStatesReturned) *NumStatesReturned = 0;
  if (NumBytesPerState) *NumBytesPerState = 0;
  if (Data) *Data = nullptr;
  return kn::guard(source(), [&]() -> HRESULT {
    if (!NumStatesReturned || !NumBytesPerState || !Data) return E_POINTER;
    const std::string command = text_for_instrument(kn::to_utf8(Command), connection_.single_byte);
    upload_counts counts{NumStatesReturned, NumBytesPerState};
    array_destination destination(Data);
    get_module_data(connection_, command, destination, &counts.states, &counts.width);
    return S_OK;
  });
}

template class gateway_base<CGatewayTrace, IKNGatewayTrace>;
template class gateway_base<CGatewayEmul, IKNGatewayEmul>;

}  // namespace kn::gateway
