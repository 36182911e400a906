// The image layer, loaded when a tool first writes an image, so that a tool
// that only evaluates never loads the image libraries.
#pragma once

#include "image/image_io.h"
#include "pixels/texture_service.h"

namespace qdhost {

// Loads libqdimage on the first call; InputError when it cannot be loaded.
const ImageLayer& imageLayer();

// A texture service that loads the image layer when it first opens or
// reads a file, so that networks and scenes without images never load it.
TextureService& layerTextures();

}  // namespace qdhost
