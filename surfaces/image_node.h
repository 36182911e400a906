// qdsImage: the host's image texture node.
#pragma once

#include "nodeapi/api.h"

namespace qdhost {

// NodeLoader of "qdsImage": an image file looked up at the shading point's
// (u, v), or at uvCoords when linked. The node opens its file as it updates,
// through the texture service given to its network (Network::setTextures);
// it is black in a network given none.
bool imageNodeLoader(int index, NodeLibraryEntry* entry);

}  // namespace qdhost
