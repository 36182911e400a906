#include "builtin_nodes.h"

#include "registry.h"

namespace qdhost {

void registerBuiltinNodes(Registry& registry) {
    (void)registry;
}

}  // namespace qdhost
