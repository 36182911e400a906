// qdsLitSurface: the host's own lit surface shader.
#pragma once

#include "nodeapi/api.h"

namespace qdhost {

// NodeLoader of "qdsLitSurface": Lambert diffuse with shadow rays to every
// light, Blinn specular, and an ambient indirect term (the indirect color
// times the share of unoccluded cosine-weighted hemisphere rays). Publishes
// the RGB messages "qds_diffuse_color", "qds_direct_diffuse_raw",
// "qds_direct_specular" and "qds_indirect_diffuse" for nodes behind it.
bool litSurfaceNodeLoader(int index, NodeLibraryEntry* entry);

}  // namespace qdhost
