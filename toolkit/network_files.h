// Network documents by file extension: JSON here, other formats through
// readers that a program registers (the MaterialX reader lives outside the
// host core, in qdmaterialx).
#pragma once

#include <string>

#include "json_input.h"
#include "host/registry.h"

namespace qdhost {

// Reads the file at `path` as a network in our JSON form ({"nodes": [...],
// "root": ...}); throws InputError naming the file (and line) at fault.
using NetworkFileReader = Json (*)(const std::string& path, const Registry& registry);

// Registers `reader` for files ending in `extension` (".mtlx"). Call before
// any thread reads networks.
void setNetworkFileReader(const std::string& extension, NetworkFileReader reader);

// A network document: a registered format by extension, JSON otherwise.
Json readNetworkFile(const std::string& path, const Registry& registry);

}  // namespace qdhost
