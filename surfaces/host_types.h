// The host's own node types that the tools offer beside the plug-ins.
#pragma once

namespace qdhost {
class Registry;

// Registers "MayaRamp", "qdsLitSurface" and "qdsImage". Call before loading plug-ins, so
// that these names keep the host's types.
void addHostTypes(Registry& registry);

}  // namespace qdhost
