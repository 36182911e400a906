#include "image_layer.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "host/input_error.h"
#include "host/registry.h"

namespace qdhost {

const ImageLayer& imageLayer() {
    static const ImageLayer* layer = nullptr;
    if (layer) return *layer;
    // Beside libqdhost, found by its own address: a sanitizer's dlopen does
    // not search the tool's run path.
    std::string path = "libqdimage.so";
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&loadPlugins), &info) && info.dli_fname) {
        const std::filesystem::path beside = std::filesystem::path(info.dli_fname).parent_path() / path;
        if (std::filesystem::exists(beside)) path = beside.string();
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw InputError(std::string("cannot load the image layer: ") + dlerror());
    auto entry = reinterpret_cast<const ImageLayer* (*)()>(dlsym(handle, "qdImageLayer"));
    if (!entry) throw InputError("cannot load the image layer: libqdimage.so has no qdImageLayer");
    layer = entry();
    return *layer;
}

}  // namespace qdhost
