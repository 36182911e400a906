#include "image_io.h"

#include <OpenImageIO/imageio.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "fd_proxy.h"
#include "host/atomic_file.h"
#include "host/input_error.h"

namespace qdhost {

void writeImage(const std::string& path, const Image& image) {
    using namespace OIIO;
    // Our own threads do the rendering; OpenImageIO's worker pools (its own
    // and OpenEXR's) would only add threads beyond the process's limit, that
    // the race checker cannot see into. Its pool is built at the first
    // attribute call with as many threads as OPENIMAGEIO_THREADS says (all
    // cores without it) before the call could shrink it: say one first.
    // (No other thread runs while an image is written.)
    setenv("OPENIMAGEIO_THREADS", "1", 1);
    OIIO::attribute("threads", 1);
    OIIO::attribute("exr_threads", -1);  // -1: OpenEXR writes on the calling thread
    checkOutputPath(path);
    auto out = ImageOutput::create(path);
    if (!out) throw InputError(path + ": cannot write: unknown image format");
    const int nc = static_cast<int>(image.channels.size());
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool floats = ext == ".exr" || ext == ".tif" || ext == ".tiff" || ext == ".hdr";
    ImageSpec spec(image.width, image.height, nc, floats ? TypeDesc::FLOAT : TypeDesc::UINT8);
    spec.channelnames = image.channels;
    if (image.fullWidth > 0 && image.fullHeight > 0) {
        spec.x = image.x;
        spec.y = image.y;
        spec.full_x = spec.full_y = 0;
        spec.full_width = image.fullWidth;
        spec.full_height = image.fullHeight;
    }
    spec.alpha_channel = -1;
    for (int k = 0; k < nc; ++k)
        if (image.channels[k] == "A") spec.alpha_channel = k;
    // Written through a temporary beside the file, renamed into place once
    // complete; every byte goes through our descriptor, so that a short
    // write (a full disk) fails even where the format's writer ignores it.
    AtomicFile file(path);
    FdProxy proxy(file.tempPath(), file.fd());
    // The writer goes before the proxy it writes through.
    auto fail = [&](const std::string& why) {
        out.reset();
        file.fail(why);
    };
    if (!out->supports("ioproxy") || !out->set_ioproxy(&proxy)) fail("the format cannot be streamed");
    if (!out->open(file.tempPath(), spec)) fail(out->geterror());
    const bool ok = out->write_image(TypeDesc::FLOAT, image.pixels.data()) && out->close();
    if (!proxy.failure().empty()) fail(proxy.failure());
    if (!ok) fail(out->geterror());
    out.reset();
    file.commit();
}

void checkWritable(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path p(path);
    const fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw InputError(path + ": cannot write: no folder " + dir.string());
    checkOutputPath(path);
    if (access(dir.c_str(), W_OK) != 0) throw InputError(path + ": cannot write: the folder is not writable");
}

std::vector<std::string> writeRender(const std::string& path, const Image& image) {
    namespace fs = std::filesystem;
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".exr" || image.channels.size() == 4) {
        writeImage(path, image);
        return {path};
    }
    // One file per group of channels: the beauty, then each output channel.
    const size_t nc = image.channels.size(), groups = (nc - 4) / 3;
    std::vector<Image> parts;
    std::vector<std::string> names{path};
    for (size_t g = 0; g <= groups; ++g) {
        Image part = image;
        const size_t first = g == 0 ? 0 : 4 + 3 * (g - 1), count = g == 0 ? 4 : 3;
        part.channels.assign(image.channels.begin() + first, image.channels.begin() + first + count);
        if (g > 0)
            for (std::string& c : part.channels) c = c.substr(c.size() - 1);
        part.pixels.clear();
        part.pixels.reserve(static_cast<size_t>(image.width) * image.height * count);
        for (size_t p = 0; p < static_cast<size_t>(image.width) * image.height; ++p)
            for (size_t k = 0; k < count; ++k) part.pixels.push_back(image.pixels[p * nc + first + k]);
        if (g > 0) {
            const std::string channel = image.channels[first].substr(0, image.channels[first].size() - 2);
            const fs::path p(path);
            names.push_back((p.parent_path() / (p.stem().string() + "." + channel + p.extension().string())).string());
        }
        parts.push_back(std::move(part));
    }
    for (const std::string& n : names) checkWritable(n);
    for (size_t g = 0; g < parts.size(); ++g) writeImage(names[g], parts[g]);
    return names;
}

}  // namespace qdhost

extern "C" const qdhost::ImageLayer* qdImageLayer() {
    static const qdhost::ImageLayer layer{qdhost::writeImage};
    return &layer;
}
