// Node types as JSON, as `qdinfo --json` prints them: name, output type,
// version, file, parameters in index order with their defaults, enumeration
// values and documentation, and the type's description and group.
#pragma once

#include "json_output.h"
#include "host/registry.h"

namespace qdhost {

// A parameter's declared default, in the network files' value syntax.
OrderedJson defaultJson(const ParamDecl& d);

OrderedJson typeJson(const NodeEntry& e);

}  // namespace qdhost
