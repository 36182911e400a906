#include "host_types.h"

#include "host/registry.h"
#include "image_node.h"
#include "lit_surface.h"
#include "ramp_node.h"

namespace qdhost {

void addHostTypes(Registry& registry) {
    registry.addHostType(rampNodeLoader);
    registry.addHostType(litSurfaceNodeLoader);
    registry.addHostType(imageNodeLoader);
}

}  // namespace qdhost
