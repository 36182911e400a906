/*
 * Loads the image library at run time and gives access to it through symbols looked up by name.
 * layerHandle() opens the library once, and both the texture service and the ImageLayer table are
 * obtained from that handle. OutputCheck runs the table's output check, on its own thread if the
 * layer is not loaded yet, and holds any error until finish() is called.
 */
#include "image_layer.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "host/input_error.h"
#include "host/registry.h"
#include "qd_version.h"

namespace qdhost {

namespace {

void* openLayer() {
    // Beside libqdhost, found by its own address: a sanitizer's dlopen does
    // not search the tool's run path.
    std::string path = "libqdimage.so." QD_SOVERSION;
    Dl_info info;
    // If the address cannot be resolved or no such file lies beside it, the bare name stays and
    // dlopen uses its normal search.
    if (dladdr(reinterpret_cast<void*>(&loadPlugins), &info) && info.dli_fname) {
        const std::filesystem::path beside = std::filesystem::path(info.dli_fname).parent_path() / path;
        if (std::filesystem::exists(beside)) path = beside.string();
    }
    // RTLD_NOW makes unresolved symbols fail here, where they can be reported, and not at a later
    // call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw InputError(std::string("cannot load the image layer: ") + dlerror());
    return handle;
}

// Whether layerHandle() has opened the layer.
std::atomic<bool> layerLoaded{false};

// Opened by the first thread that asks; the others wait for it. An open that
// failed is tried again by the next call, which reports the error.
void* layerHandle() {
    static void* const handle = openLayer();
    // Reached only after a successful open, so a failed one leaves the flag false.
    layerLoaded = true;
    return handle;
}

// Forwards to the image layer's service, made on the first open or read.
class LayerTextures final : public TextureService {
public:
    int open(const std::string& file, const std::string& colorSpace) override { return real().open(file, colorSpace); }
    bool lookup(int texture, const TextureLookup& q, RGB& out) const override {
        // With no service made yet the lookup just fails; it does not load the layer.
        return real_ && real_->lookup(texture, q, out);
    }
    TexturePixels readRGB(const std::string& file) const override { return real().readRGB(file); }
    std::string readFailure() const override { return real_ ? real_->readFailure() : std::string(); }
    int openForNodes(const std::string& file, const std::string& colorSpace) override {
        return real().openForNodes(file, colorSpace);
    }
    int lookupChannels(int texture, const TextureLookup& q, float out[4]) const override {
        // Before the first open or read, the result is four zeros and a return of 0.
        if (real_) return real_->lookupChannels(texture, q, out);
        for (int k = 0; k < 4; ++k) out[k] = 0.0f;
        return 0;
    }

private:
    // Const because readRGB is, hence the mutable pointer. If the symbol is missing, real_ stays
    // empty and the next call tries again.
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
    // If the lambda throws, the static stays uninitialized and the next call runs it again.
    static const ImageLayer* const layer = [] {
        auto entry = reinterpret_cast<const ImageLayer* (*)()>(dlsym(layerHandle(), "qdImageLayer"));
        if (!entry) throw InputError("cannot load the image layer: libqdimage.so has no qdImageLayer");
        return entry();
    }();
    return *layer;
}

int exitWithoutTeardown() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return 0;
#else
    std::_Exit(0);
#endif
#else
    // _Exit runs no destructors or atexit handlers and need not flush stdio buffers, so output
    // must be complete before this call.
    std::_Exit(0);
#endif
}

OutputCheck::OutputCheck(const std::string& path, const ImageEncoding& encoding,
                         const std::vector<std::string>& channels, std::atomic<bool>& failed)
    : path_(path), encoding_(encoding), channels_(channels), failed_(failed) {}

OutputCheck::~OutputCheck() {
    // Destroying a joinable std::thread ends the process, and the thread uses this object's
    // members. An error not collected by finish() is dropped here.
    if (thread_.joinable()) thread_.join();
}

void OutputCheck::check() {
    try {
        imageLayer().checkOutput(path_, encoding_, channels_);
    } catch (...) {
        // An exception leaving the thread's function would call std::terminate, so it is stored
        // for finish(). It is set before failed_ so that it is in place once the flag is seen.
        error_ = std::current_exception();
        failed_ = true;
    }
}

void OutputCheck::start() {
    if (started_) return;
    started_ = true;
    // With the layer loaded (a scene's textures did), the check is quick.
    if (layerLoaded) {
        check();
        return;
    }
    try {
        thread_ = std::thread([this] { check(); });
    } catch (const std::system_error&) {
        // Resetting the flag makes finish() run the check itself.
        started_ = false;
    }
}

void OutputCheck::finish() {
    if (thread_.joinable()) thread_.join();
    else if (!started_) check();
    started_ = true;
    // Read after the join, so the thread's write is visible. The error is kept, so calling
    // finish() again throws it again.
    if (error_) std::rethrow_exception(error_);
}

}  // namespace qdhost
