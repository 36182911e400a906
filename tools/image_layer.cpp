#include "image_layer.h"

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/input_error.h"
#include "host/registry.h"
#include "qd_version.h"

namespace qdhost {

namespace {

void* layerHandle() {
    static void* handle = nullptr;
    if (handle) return handle;
    // Beside libqdhost, found by its own address: a sanitizer's dlopen does
    // not search the tool's run path.
    std::string path = "libqdimage.so." QD_SOVERSION;
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&loadPlugins), &info) && info.dli_fname) {
        const std::filesystem::path beside = std::filesystem::path(info.dli_fname).parent_path() / path;
        if (std::filesystem::exists(beside)) path = beside.string();
    }
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw InputError(std::string("cannot load the image layer: ") + dlerror());
    return handle;
}

// Forwards to the image layer's service, made on the first open or read.
class LayerTextures final : public TextureService {
public:
    int open(const std::string& file, const std::string& colorSpace) override { return real().open(file, colorSpace); }
    bool lookup(int texture, const TextureLookup& q, RGB& out) const override {
        return real_ && real_->lookup(texture, q, out);
    }
    TexturePixels readRGB(const std::string& file) const override { return real().readRGB(file); }
    int openForNodes(const std::string& file, const std::string& colorSpace) override {
        return real().openForNodes(file, colorSpace);
    }
    int lookupChannels(int texture, const TextureLookup& q, float out[4]) const override {
        if (real_) return real_->lookupChannels(texture, q, out);
        for (int k = 0; k < 4; ++k) out[k] = 0.0f;
        return 0;
    }

private:
    TextureService& real() const {
        if (!real_) {
            auto make = reinterpret_cast<TextureService* (*)()>(dlsym(layerHandle(), "qdMakeTextureService"));
            if (!make) throw InputError("cannot load the image layer: libqdimage.so has no qdMakeTextureService");
            real_.reset(make());
        }
        return *real_;
    }
    mutable std::unique_ptr<TextureService> real_;
};

}  // namespace

TextureService& layerTextures() {
    static LayerTextures textures;
    return textures;
}

const ImageLayer& imageLayer() {
    static const ImageLayer* layer = nullptr;
    if (layer) return *layer;
    void* handle = layerHandle();
    auto entry = reinterpret_cast<const ImageLayer* (*)()>(dlsym(handle, "qdImageLayer"));
    if (!entry) throw InputError("cannot load the image layer: libqdimage.so has no qdImageLayer");
    layer = entry();
    return *layer;
}

}  // namespace qdhost
