#include "builtin_nodes.h"

#include "registry.h"
#include "render/lit_surface.h"

namespace qdhost {

void registerBuiltinNodes(Registry& registry) {
    registerLitSurface(registry);
}

}  // namespace qdhost
