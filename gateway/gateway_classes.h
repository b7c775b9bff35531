// The gateway's automation classes: GatewayTrace (analyzer session, with the uploads) and
// GatewayEmul (run-control session), one shared implementation over the connection layer.
//
// Every failure of the instrument or the transport is E_INVALIDARG with the drained message
// queue as description; the error's source is the class's versioned ProgID and its interface
// the class's own. Releasing the last reference to a connected object ends its session as Close
// does.
#pragma once

#include <cstdint>
#include <string_view>

#include "gateway/KNGatewaySvr.h"
#include "gateway/gateway_connection.h"
#include "platform/com/implements.h"

namespace kn::gateway {

inline constexpr std::string_view kGatewayTraceProgId = "KNLumen.GatewayTrace.1";
inline constexpr std::string_view kGatewayEmulProgId = "KNLumen.GatewayEmul.1";

// D names its session kind (`analyzer_session`), its default port and its ProgID; I is its dual
// interface.
template <class D, class I>
class gateway_base : public kn::implements<D, I, ISupportErrorInfo> {
 public:
  // Ends any session this object holds, then opens one in mode 1. On failure the object is
  // unconnected.
  HRESULT Open(BSTR HostName) noexcept override;
  // Ends the session with its release line; does nothing on an unconnected object. Always S_OK.
  HRESULT Close() noexcept override;
  // Sends one command line. `Results` (when given) receives the reply's ordinary lines, lower
  // bound 0, or null when the reply had none; on failure it keeps the lines received so far.
  // An empty or null command fails at once: the instrument would never answer it.
  HRESULT SendCommand(BSTR Command, SAFEARRAY** Results) noexcept override;
  // The recorded host name while connected, else an empty string.
  HRESULT get_HostName(BSTR* pHostName) noexcept override;

 protected:
  gateway_base() = default;
  ~gateway_base() override;

  gateway_connection connection_;
  bool connected_ = false;
};

class CGatewayTrace final : public gateway_base<CGatewayTrace, IKNGatewayTrace> {
 public:
  static constexpr std::string_view progid = kGatewayTraceProgId;
  static constexpr bool analyzer_session = true;
  static constexpr std::uint16_t default_port = kAnalyzerDefaultPort;

  // Lister states StartState..EndState as length-prefixed records. On failure `Data` holds the
  // array as far as it was filled (or null when it was never made).
  HRESULT GetListerData(LONG StartState, LONG EndState, LONG* NumStatesReturned,
                        SAFEARRAY** Data) noexcept override;
  // One block of N rows of B bytes for a data command. The counts are set once the block's
  // header is in; `Data` holds the array from then on, also when reading the rest fails.
  HRESULT GetModuleData(BSTR Command, LONG* NumStatesReturned, LONG* NumBytesPerState,
                        SAFEARRAY** Data) noexcept override;
};

class CGatewayEmul final : public gateway_base<CGatewayEmul, IKNGatewayEmul> {
 public:
  static constexpr std::string_view progid = kGatewayEmulProgId;
  static constexpr bool analyzer_session = false;
  static constexpr std::uint16_t default_port = kRunControlDefaultPort;
};

}  // namespace kn::gateway
