/*
 * Adds the host's own ramp and lit surface nodes to a registry.
 */
#include "builtin_nodes.h"

#include "ramp_node.h"
#include "registry.h"
#include "render/lit_surface.h"

namespace qdhost {

void registerBuiltinNodes(Registry& registry) {
    registerRampNode(registry);
    registerLitSurface(registry);
}

}  // namespace qdhost
