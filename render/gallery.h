// The built-in gallery: one labelled swatch (a sphere on a ground plane)
// per loaded node type.
#pragma once

#include <string>
#include <vector>

#include "image/image.h"
#include "host/json_input.h"
#include "render.h"

namespace qdhost {

// The swatch scene of one node type: its settings from the gallery table
// (parameters the loaded type lacks, and helper nodes whose types are not
// loaded, are left out), or plain defaults for a type the table does not
// know. The node is linked into the diffuse color of a qdsLitSurface, or is
// the sphere's shader itself where it shades on its own.
Json swatchScene(const Registry& registry, const std::string& type, int size);

// The node types shown: every plug-in type, sorted by name.
std::vector<std::string> galleryTypes(const Registry& registry);

// Renders every swatch and lays them out in a labelled grid (RGB).
Image renderGallery(const Registry& registry, const RenderSettings& settings, int swatchSize = 160);

}  // namespace qdhost
