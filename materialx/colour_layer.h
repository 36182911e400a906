// The colour spaces of the tools' configuration (libqdcolor, OpenColorIO),
// opened the first time a document's colours need them, so that a tool
// reading a document loads OpenColorIO only then.
#pragma once

#include "image/color_spaces.h"

namespace qdmtlx {

// Throws InputError when the layer cannot be loaded, or (as ColorSpaces
// does) when the configuration is not usable.
const qdhost::ColorSpaceService& colourSpaces();

}  // namespace qdmtlx
