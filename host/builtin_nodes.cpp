#include "builtin_nodes.h"

#include "ramp_node.h"
#include "registry.h"

namespace qdhost {

void registerBuiltinNodes(Registry& registry) {
    registerRampNode(registry);
}

}  // namespace qdhost
