// Surface shaders of MaterialX's library other than open_pbr_surface, read
// as open_pbr_surface: each such node becomes a nodegraph of standard nodes
// (the library's translation for standard_surface; our own mapping for the
// others) whose outputs feed an open_pbr_surface of the node's name.
#pragma once

#include <pugixml.hpp>

#include "source.h"

namespace qdmtlx {

// Rewrites every standard_surface, gltf_pbr and UsdPreviewSurface in `scope`
// and its nodegraphs, before the document is flattened.
void translateSurfaceModels(pugi::xml_node scope, const Source& source);

}  // namespace qdmtlx
