/*
 * Adds the loaders of the host's own node types to the given registry, with one call for each
 * loader.
 */
#include "host_types.h"

#include "host/registry.h"
#include "image_node.h"
#include "lit_surface.h"
#include "open_pbr_surface.h"
#include "ramp_node.h"

namespace qdhost {

void addHostTypes(Registry& registry) {
    registry.addHostType(rampNodeLoader);
    registry.addHostType(litSurfaceNodeLoader);
    registry.addHostType(imageNodeLoader);
    registry.addHostType(openPbrSurfaceNodeLoader);
}

}  // namespace qdhost
