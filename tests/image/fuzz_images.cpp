// libFuzzer target over image files from outside: the first byte picks the
// format (by extension, as the tools pick it), the rest is the file. It is
// opened as a texture (its header checked, then read once), read as an
// environment map and as a frame: each read gives pixels or an InputError,
// never a crash, and never memory beyond the declared-size limits.
#include <unistd.h>

#include <OpenImageIO/imageio.h>
#include <OpenImageIO/texture.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "host/input_error.h"
#include "image/image_io.h"
#include "image/image_limits.h"
#include "image/textures.h"
#include "pixels/texture_service.h"

namespace {

const char* const kExtensions[] = {".png", ".exr", ".tif", ".jpg", ".hdr", ".ppm", ".tga", ".bmp"};

std::string folder() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/qdfuzz-images-XXXXXX";
        return std::string(mkdtemp(pattern));
    }();
    return dir;
}

// Reads that would hold more than this many floats are left to the size
// checks alone: the limits allow far more than a fuzzer's memory.
constexpr int64_t kMostFloats = int64_t(1) << 26;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string path = folder() + "/input" + kExtensions[data[0] % 8];
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    // Sizes over the limits are refused before any pixel is read: those
    // always go through. Within them, reads that would hold more than a
    // fuzzer's memory are left out.
    bool read = true;
    bool checked = true;  // a broken PNG goes no further than libpng
    try {
        qdhost::checkImageFile(path);
    } catch (const qdhost::InputError&) {
        checked = false;
    }
    if (!checked) {
    } else if (auto in = OIIO::ImageInput::open(path)) {
        const OIIO::ImageSpec& spec = in->spec();
        try {
            qdhost::checkDeclaredSize(path, spec);
            read = int64_t(spec.width) * spec.height * std::max(1, spec.depth) * std::max(1, spec.nchannels) <=
                   kMostFloats;
        } catch (const qdhost::InputError&) {
        }
    } else {
        (void)OIIO::geterror();
    }
    auto attempt = [&](auto&& reading) {
        try {
            reading();
        } catch (const qdhost::InputError& e) {
            if (qdhost::firstInvalidUtf8(e.what()) != std::string::npos) {
                std::fprintf(stderr, "a message that is not UTF-8\n");
                std::abort();
            }
        }
    };
    if (read) {
        // One service for every input (its colour configuration is read once);
        // each open adds a small record to it.
        static const std::unique_ptr<qdhost::TextureService> textures = qdhost::makeTextureService();
        attempt([&] { textures->open(path, ""); });
        attempt([&] { textures->readRGB(path); });
        attempt([&] { qdhost::readImage(path); });
    }
    // The next input comes under the same name: the shared cache forgets this one.
    OIIO::TextureSystem::create(true)->invalidate(OIIO::ustring(path), true);
    return 0;
}
