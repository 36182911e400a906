#include "image_io.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "color_management.h"
#include "fd_proxy.h"
#include "image_formats.h"
#include "output_files.h"
#include "toolkit/atomic_file.h"
#include "host/input_error.h"
#include "image_limits.h"
#include "toolkit/thread_limit.h"

namespace qdhost {

namespace {

int channelIndex(const Image& image, const char* name) {
    for (size_t k = 0; k < image.channels.size(); ++k)
        if (image.channels[k] == name) return static_cast<int>(k);
    return -1;
}

}  // namespace

namespace {

// writeImage up to the rename: the file, written whole to its temporary,
// flushed and closed, which publish() renames over `path`.
std::unique_ptr<AtomicFile> writeUnpublished(const std::string& path, const Image& image,
                                             const ImageEncoding& encoding) {
    using namespace OIIO;  // its worker pools are kept to one thread (library_threads.cpp)
    checkOutputPath(path);
    const ImageFormat& format = formatFor(path);
    const Storage storage = storageFor(path, format, encoding.bitDepth);
    checkChannels(path, format, image.channels);
    const DisplayTransform colour(encoding);
    // OpenEXR compresses its chunks on a pool of as many threads as the
    // process may use (--threads), none beyond the caller's with one.
    const int threads = threadLimit() > 0 ? threadLimit() : static_cast<int>(std::thread::hardware_concurrency());
    OIIO::attribute("exr_threads", threads > 1 ? threads : -1);
    auto out = ImageOutput::create(path);
    if (!out) throw InputError(path + ": cannot write: unknown image format");
    const size_t count = static_cast<size_t>(image.width) * image.height;
    const size_t nc = image.channels.size();

    std::vector<std::string> channels = image.channels;
    // Integer formats change the values (the display encoding, NaN, JPEG's
    // alpha) in a copy; float formats are written from the image itself.
    const bool converted = storage != Storage::Float;
    std::vector<float> pixels;
    if (converted) pixels = image.pixels;
    const int r = channelIndex(image, "R"), g = channelIndex(image, "G"), b = channelIndex(image, "B");
    int a = channelIndex(image, "A");
    const bool display = storage != Storage::Float && !image.data && r >= 0 && g >= 0 && b >= 0;
    // A format without alpha keeps the premultiplied colour: the image over black.
    const bool dropAlpha = a >= 0 && format.alpha == AlphaKind::Flattened;
    // Straight alpha: the colour without its alpha multiplied in; other
    // integer formats store it multiplied in after the display encoding.
    const bool straight = a >= 0 && format.alpha == AlphaKind::Straight && !image.data;
    if (display) {
        std::vector<float> rgb(count * 3);
        for (size_t p = 0; p < count; ++p) {
            const float* px = &pixels[p * nc];
            float scale = 1.0f;
            if (a >= 0 && !dropAlpha) scale = px[a] > 0.0f ? 1.0f / px[a] : 0.0f;
            rgb[3 * p] = px[r] * scale;
            rgb[3 * p + 1] = px[g] * scale;
            rgb[3 * p + 2] = px[b] * scale;
        }
        colour.apply(rgb.data(), count);
        for (size_t p = 0; p < count; ++p) {
            float* px = &pixels[p * nc];
            const float alpha = a >= 0 && !dropAlpha && !straight ? px[a] : 1.0f;
            px[r] = rgb[3 * p] * alpha;
            px[g] = rgb[3 * p + 1] * alpha;
            px[b] = rgb[3 * p + 2] * alpha;
        }
    }
    if (storage != Storage::Float)
        for (float& v : pixels)
            if (std::isnan(v)) v = 0.0f;  // infinities saturate in the conversion
    if (dropAlpha) {
        std::vector<float> kept;
        kept.reserve(count * (nc - 1));
        for (size_t p = 0; p < count; ++p)
            for (size_t k = 0; k < nc; ++k)
                if (static_cast<int>(k) != a) kept.push_back(pixels[p * nc + k]);
        pixels = std::move(kept);
        channels.erase(channels.begin() + a);
        a = -1;
    }

    const TypeDesc type = storage == Storage::Float   ? TypeDesc::FLOAT
                          : storage == Storage::UInt16 ? TypeDesc::UINT16
                                                       : TypeDesc::UINT8;
    ImageSpec spec(image.width, image.height, static_cast<int>(channels.size()), type);
    spec.channelnames = channels;
    if (image.fullWidth > 0 && image.fullHeight > 0) {
        spec.x = image.x;
        spec.y = image.y;
        spec.full_x = spec.full_y = 0;
        spec.full_width = image.fullWidth;
        spec.full_height = image.fullHeight;
    }
    spec.alpha_channel = a;
    if (straight) spec.attribute("oiio:UnassociatedAlpha", 1);
    // The colour space of the stored values; OpenImageIO keeps its own key
    // only for some formats, so qd:colorSpace repeats it.
    const std::string& space = image.data                  ? colour.dataSpace()
                               : storage == Storage::Float ? colour.sceneLinearSpace()
                                                           : colour.viewSpace();
    spec.attribute("oiio:ColorSpace", space);
    spec.attribute("qd:colorSpace", space);
    spec.attribute("qd:colorConfig", colour.config());
    if (display) {
        spec.attribute("qd:display", colour.display());
        spec.attribute("qd:view", colour.view());
    }
    // TIFF and JPEG keep no keys of their own: the description says the same.
    std::string description = "qd: colour space " + space + ", configuration " + colour.config();
    if (display) description += ", display " + colour.display() + ", view " + colour.view();
    spec.attribute("ImageDescription", description);
    for (const auto& [key, value] : image.attributes) spec.attribute(key, value);

    // Written through a temporary beside the file, renamed into place once
    // complete; every byte goes through our descriptor, so that a short
    // write (a full disk) fails even where the format's writer ignores it.
    auto file = std::make_unique<AtomicFile>(path);
    FdProxy proxy(file->tempPath(), file->fd());
    // The writer goes before the proxy it writes through.
    auto fail = [&](const std::string& why) {
        out.reset();
        file->fail(why);
    };
    // A format that cannot be streamed (TIFF) has its library write the
    // temporary itself, which reports a short write as an error of its own.
    if (format.streamed && (!out->supports("ioproxy") || !out->set_ioproxy(&proxy))) fail("the format cannot be streamed");
    if (!out->open(file->tempPath(), spec)) fail(out->geterror());
    const bool ok = out->write_image(TypeDesc::FLOAT, converted ? pixels.data() : image.pixels.data()) && out->close();
    if (!proxy.failure().empty()) fail(proxy.failure());
    if (!ok) fail(out->geterror());
    out.reset();
    file->finish();
    return file;
}

// The id that the files of one render share: a digest of the whole render
// (its size, channels and every pixel), so that the same render writes the
// same files byte for byte and another render's file shows by its id.
std::string renderSetId(const Image& image) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    auto add = [&](uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
    };
    add(static_cast<uint64_t>(image.width) << 32 | static_cast<uint32_t>(image.height));
    for (const std::string& c : image.channels)
        for (const char ch : c) add(static_cast<unsigned char>(ch));
    const size_t n = image.pixels.size();
    for (size_t k = 0; k + 1 < n; k += 2) {
        uint64_t two;
        std::memcpy(&two, &image.pixels[k], sizeof two);
        add(two);
    }
    if (n % 2) {
        uint32_t last;
        std::memcpy(&last, &image.pixels[n - 1], sizeof last);
        add(last);
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

}  // namespace

void writeImage(const std::string& path, const Image& image, const ImageEncoding& encoding) {
    writeUnpublished(path, image, encoding)->publish();
}

Image readImage(const std::string& path) {
    using namespace OIIO;
    checkImageFile(path);
    auto in = ImageInput::open(path);
    if (!in) throw InputError(path + ": cannot read: " + readError(OIIO::geterror()));
    const ImageSpec& spec = in->spec();
    checkDeclaredSize(path, spec);
    Image image;
    image.width = spec.width;
    image.height = spec.height;
    image.channels = spec.channelnames;
    if (spec.x != 0 || spec.y != 0 || spec.width != spec.full_width || spec.height != spec.full_height) {
        image.x = spec.x - spec.full_x;
        image.y = spec.y - spec.full_y;
        image.fullWidth = spec.full_width;
        image.fullHeight = spec.full_height;
    }
    // The image's own metadata (such as cryptomatte/...), not what a file
    // format or this layer records about the file itself.
    auto fileRecord = [](const std::string& key) {
        for (const char* prefix : {"oiio:", "qd:", "openexr:", "png:", "tiff:", "jpeg:"})
            if (key.rfind(prefix, 0) == 0) return true;
        for (const char* k : {"ImageDescription", "DateTime", "Software", "compression", "HostComputer", "Artist"})
            if (key == k) return true;
        return false;
    };
    for (const ParamValue& p : spec.extra_attribs)
        if (p.type() == TypeDesc::STRING && !fileRecord(p.name().string()))
            image.attributes.emplace_back(p.name().string(), p.get_string());
    image.pixels.resize(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
    if (!in->read_image(0, 0, 0, spec.nchannels, TypeDesc::FLOAT, image.pixels.data()))
        throw InputError(path + ": cannot read: " + readError(in->geterror()));
    in->close();
    return image;
}

// Whether `item` is one of the comma-separated `list`.
bool listed(std::string_view list, std::string_view item) {
    for (size_t at = 0;;) {
        const size_t end = std::min(list.find(',', at), list.size());
        if (list.substr(at, end - at) == item) return true;
        if (end == list.size()) return false;
        at = end + 1;
    }
}

// Whether OpenImageIO writes files of this extension (lower case, with its
// dot), from its lists of formats: no writer is made, since one destroyed
// unopened reads memory it never set (the EXR writer).
bool writableExtension(std::string_view ext) {
    if (ext.size() < 2) return false;
    const std::string writers = OIIO::get_string_attribute("output_format_list");
    const std::string formats = OIIO::get_string_attribute("extension_list");  // format:ext,ext;...
    for (size_t at = 0; at < formats.size();) {
        const size_t end = std::min(formats.find(';', at), formats.size());
        const std::string_view entry = std::string_view(formats).substr(at, end - at);
        const size_t colon = entry.find(':');
        if (colon != std::string_view::npos && listed(entry.substr(colon + 1), ext.substr(1)) &&
            listed(writers, entry.substr(0, colon)))
            return true;
        at = end + 1;
    }
    return false;
}

void checkOutput(const std::string& path, const ImageEncoding& encoding, const std::vector<std::string>& channels) {
    checkOutputFile(path, encoding.bitDepth, channels);
    const ImageFormat& format = formatFor(path);
    if (!writableExtension(format.extensions[0]))
        throw InputError(path + ": cannot write: this OpenImageIO writes no " + format.name + " files");
    const DisplayTransform colour(encoding);
}

std::vector<std::string> writeRender(const std::string& path, const Image& image, const ImageEncoding& encoding) {
    const std::vector<RenderPart> parts = renderParts(path, image.channels, formatFor(path));
    if (parts.size() == 1) {
        writeImage(path, image, encoding);
        return {path};
    }
    const size_t nc = image.channels.size(), count = static_cast<size_t>(image.width) * image.height;
    std::vector<Image> images;
    std::vector<std::string> names;
    for (const RenderPart& part : parts) {
        Image file;
        file.width = image.width;
        file.height = image.height;
        file.x = image.x;
        file.y = image.y;
        file.fullWidth = image.fullWidth;
        file.fullHeight = image.fullHeight;
        file.data = part.data;
        file.channels = part.names;
        file.pixels.reserve(count * part.names.size());
        for (size_t px = 0; px < count; ++px) {
            for (size_t k : part.channels) file.pixels.push_back(image.pixels[px * nc + k]);
            if (part.pad) file.pixels.push_back(0.0f);
        }
        names.push_back(part.path);
        images.push_back(std::move(file));
    }
    for (const std::string& n : names) checkWritable(n);
    // The set appears as a whole: every file is written to its temporary
    // first (a failure removes them all and keeps every previous file),
    // then each is renamed into place, the layers first and the beauty
    // last. Every file names the set it belongs to.
    const std::string set = renderSetId(image);
    std::vector<std::unique_ptr<AtomicFile>> files;
    for (size_t k = 0; k < images.size(); ++k) {
        images[k].attributes.emplace_back("qd:renderSet", set);
        images[k].attributes.emplace_back("qd:renderSetFiles", std::to_string(images.size()));
        files.push_back(writeUnpublished(names[k], images[k], encoding));
    }
    for (size_t k = 1; k < files.size(); ++k) files[k]->publish();
    files[0]->publish();
    return names;
}

}  // namespace qdhost

extern "C" const qdhost::ImageLayer* qdImageLayer() {
    static const qdhost::ImageLayer layer{qdhost::writeImage, qdhost::checkOutput, qdhost::writeRender, qdhost::readImage};
    return &layer;
}
