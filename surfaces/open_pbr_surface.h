// open_pbr_surface: the host's physically based surface shader.
#pragma once

#include "nodeapi/api.h"

namespace qdhost {

// NodeLoader of "open_pbr_surface" (a surface shader, MaterialX's
// surfaceshader): every input of MaterialX 1.39's open_pbr_surface under its
// names and defaults, read into the layered BSDF of bsdf/open_pbr.h and lit
// by the renderer's light transport (render/surface_shading.h). A layer
// whose weight is 0 leaves its other inputs unread; a shadow ray reads
// geometry_opacity alone. Subsurface scattering is warned about once per
// node (approximated by a diffuse lobe). Publishes "qds_diffuse_color" at
// the camera hit for the albedo channel.
bool openPbrSurfaceNodeLoader(int index, NodeLibraryEntry* entry);

}  // namespace qdhost
