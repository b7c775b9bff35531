// The KNGatewaySvr library: the two gateway classes and their registration.
#include "gateway/gateway_classes.h"
#include "platform/com/server.h"

namespace {
// One entry per class: its identifier, the versioned ProgID taken from the class header, a
// version-independent ProgID, a description, and the factory that creates instances.
const kn::class_entry classes[] = {
    {{.clsid = CLSID_GatewayTrace,
      .progid = kn::gateway::kGatewayTraceProgId,
      .version_independent = "KNLumen.GatewayTrace",
      .description = "GatewayTrace Class"},
     &kn::factory_of<kn::gateway::CGatewayTrace>},
    {{.clsid = CLSID_GatewayEmul,
      .progid = kn::gateway::kGatewayEmulProgId,
      .version_independent = "KNLumen.GatewayEmul",
      .description = "GatewayEmul Class"},
     &kn::factory_of<kn::gateway::CGatewayEmul>},
};
// The type library's fixed identifier and its description.
const kn::type_library typelib{LIBID_KNLumenGateway, "KNLumen Gateway 1.0 Type Library"};
}  // namespace

// The server's exported entry points are generated from these two tables.
KN_DEFINE_SERVER_ENTRY_POINTS(classes, typelib)
