// The image layer's texture service: OpenImageIO's texture system (one
// shared texture cache, a per-thread handle for every render thread, tiled
// mip-mapped files as maketx writes them, untiled files mip-mapped as they
// are read) and colour through OpenColorIO.
#pragma once

#include <memory>

#include "pixels/texture_service.h"

namespace qdhost {

// A texture service on the process's shared texture cache. Colour spaces
// are those of the configuration $OCIO names, else qd's own.
std::unique_ptr<TextureService> makeTextureService();

}  // namespace qdhost

// For tools that load the image layer with dlopen: a new service that the
// caller deletes.
extern "C" qdhost::TextureService* qdMakeTextureService();
