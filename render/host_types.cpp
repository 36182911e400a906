/*
 * Adds the host's three node types to a registry by handing over their loaders in turn.
 */
#include "host_types.h"

#include "host/ramp_node.h"
#include "host/registry.h"
#include "image_node.h"
#include "lit_surface.h"

namespace qdhost {

void addHostTypes(Registry& registry) {
    registry.addHostType(rampNodeLoader);
    registry.addHostType(litSurfaceNodeLoader);
    registry.addHostType(imageNodeLoader);
}

}  // namespace qdhost
