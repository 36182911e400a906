/*
 * Holds an image's header against the shared limits, sides before products so that no product
 * overflows, cuts a library's error text to one line, and gives OpenImageIO the same megabyte and
 * channel limits.
 */
#include "image_limits.h"

#include "host/input_error.h"

namespace qdhost {

void checkDeclaredSize(const std::string& file, const OIIO::ImageSpec& spec) {
    const int64_t w = spec.width, h = spec.height, d = spec.depth;
    const std::string size = std::to_string(w) + " x " + std::to_string(h) + (d > 1 ? " x " + std::to_string(d) : "");
    auto refuse = [&](const std::string& why) {
        throw InputError(quotePath(file) + ": the image declares " + why);
    };
    if (w <= 0 || h <= 0 || d <= 0) refuse(size + " pixels");
    if (spec.nchannels <= 0 || spec.nchannels > kMaxImageChannels)
        refuse(std::to_string(spec.nchannels) + " channels (at most " + std::to_string(kMaxImageChannels) + ")");
    if (w > kMaxImageSide || h > kMaxImageSide || d > kMaxImageSide)
        refuse(size + " pixels, more than " + std::to_string(kMaxImageSide) + " on a side");
    // Each factor is at most 2^16, so that the product fits.
    if (w * h * d > kMaxImagePixels)
        refuse(size + " pixels, more than the " + std::to_string(kMaxImagePixels) + " (16384 x 16384) an image may have");
    // At most 2^28 pixels and 1024 channels are left here, so the byte count fits. 16384 x 16384
    // with four float channels is 2^28 * 16 = 2^32 bytes, exactly 4096 MiB, and passes.
    const int64_t bytes = static_cast<int64_t>(spec.image_bytes());
    if (bytes > (kMaxImageMB << 20))
        refuse(std::to_string(bytes >> 20) + " MiB of pixel data, more than " + std::to_string(kMaxImageMB) + " MiB");
}

std::string readError(const std::string& text, const std::string& fallback) {
    // Without a newline, find gives npos and substr keeps the whole text.
    const std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? fallback : excerpt(line, 200);
}

void setImageLibraryLimits() {
    OIIO::attribute("limits:imagesize_MB", static_cast<int>(kMaxImageMB));
    OIIO::attribute("limits:channels", kMaxImageChannels);
}

}  // namespace qdhost
