#include "image_layer.h"

#include <dlfcn.h>

#include <string>

#include "host/input_error.h"

namespace qdhost {

const ImageLayer& imageLayer() {
    static const ImageLayer* layer = nullptr;
    if (layer) return *layer;
    // Found on the tool's run path, beside libqdhost.
    void* handle = dlopen("libqdimage.so", RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw InputError(std::string("cannot load the image layer: ") + dlerror());
    auto entry = reinterpret_cast<const ImageLayer* (*)()>(dlsym(handle, "qdImageLayer"));
    if (!entry) throw InputError("cannot load the image layer: libqdimage.so has no qdImageLayer");
    layer = entry();
    return *layer;
}

}  // namespace qdhost
