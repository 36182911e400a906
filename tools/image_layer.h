// The image layer, loaded when a tool first writes an image, so that a tool
// that only evaluates never loads the image libraries.
#pragma once

#include "image/image_io.h"

namespace qdhost {

// Loads libqdimage on the first call; InputError when it cannot be loaded.
const ImageLayer& imageLayer();

}  // namespace qdhost
