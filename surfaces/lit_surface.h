// qdsLitSurface: the host's own lit surface shader.
#pragma once

#include "nodeapi/api.h"

namespace qdhost {

// NodeLoader of "qdsLitSurface": Lambert diffuse and normalised Blinn-Phong
// specular ((n + 8) / 8pi (N.H)^n) from every light, with shadow rays; area
// and environment light sampled by multiple importance sampling (power
// heuristic) with a cosine ray (diffuse) and a highlight ray (specular).
// Indirect light is traced: the cosine ray's hit shaded as a diffuse ray,
// up to options.diffuseDepth bounces (indirectMode "ambient": the indirect
// color times the share of unoccluded hemisphere rays instead). Publishes
// the RGB messages "qds_diffuse_color", "qds_direct_diffuse_raw" (the
// direct light a white Lambert surface reflects), "qds_direct_specular" and
// "qds_indirect_diffuse" (albedo times the traced indirect light) for nodes
// behind it.
bool litSurfaceNodeLoader(int index, NodeLibraryEntry* entry);

}  // namespace qdhost
