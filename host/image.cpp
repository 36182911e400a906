/*
 * Writes an image through OpenImageIO under a temporary name and renames it once it is complete.
 * The path's extension picks the file format and whether samples are stored as floats or 8-bit
 * integers. The pixels handed over are floats in both cases, and the library converts them.
 */
#include "image.h"

#include <OpenImageIO/imageio.h>

#include <cctype>
#include <filesystem>

#include "network.h"

namespace qdhost {

void writeImage(const std::string& path, const Image& image) {
    using namespace OIIO;
    // Our own threads do the rendering; OpenImageIO's worker pool would only
    // add threads that the race checker cannot see into.
    OIIO::attribute("threads", 1);
    auto out = ImageOutput::create(path);
    if (!out) throw InputError(path + ": cannot write: unknown image format");
    const int nc = static_cast<int>(image.channels.size());
    std::string ext = std::filesystem::path(path).extension().string();
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool floats = ext == ".exr" || ext == ".tif" || ext == ".tiff" || ext == ".hdr";
    ImageSpec spec(image.width, image.height, nc, floats ? TypeDesc::FLOAT : TypeDesc::UINT8);
    spec.channelnames = image.channels;
    // A full size marks the image as a window: its pixels sit at (x, y) in a frame of that size
    // with its origin at (0, 0).
    if (image.fullWidth > 0 && image.fullHeight > 0) {
        spec.x = image.x;
        spec.y = image.y;
        spec.full_x = spec.full_y = 0;
        spec.full_width = image.fullWidth;
        spec.full_height = image.fullHeight;
    }
    // Stays -1, meaning no alpha, unless a channel is named "A".
    spec.alpha_channel = -1;
    for (int k = 0; k < nc; ++k)
        if (image.channels[k] == "A") spec.alpha_channel = k;
    // Write to a temporary name first, so that a failure leaves no partial file.
    const std::string temp = path + ".partial" + std::filesystem::path(path).extension().string();
    // The extension is repeated at the end of the temporary name: out.exr is written as
    // out.exr.partial.exr.
    if (!out->open(temp, spec)) throw InputError(path + ": cannot write: " + out->geterror());
    const bool ok = out->write_image(TypeDesc::FLOAT, image.pixels.data()) && out->close();
    std::error_code ec;
    if (!ok) {
        std::filesystem::remove(temp, ec);
        throw InputError(path + ": cannot write: " + out->geterror());
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        throw InputError(path + ": cannot write: " + ec.message());
    }
}

}  // namespace qdhost
