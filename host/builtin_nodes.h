// Node types that the host itself provides (not plug-ins).
#pragma once

namespace qdhost {
class Registry;

void registerBuiltinNodes(Registry& registry);
}  // namespace qdhost
