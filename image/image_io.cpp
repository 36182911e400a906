#include "image_io.h"

#include <OpenImageIO/imageio.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "color_management.h"
#include "fd_proxy.h"
#include "host/atomic_file.h"
#include "host/input_error.h"
#include "host/thread_limit.h"

namespace qdhost {

namespace {

enum class Storage { Float, UInt8, UInt16 };

std::string extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// What the file's format stores at the asked bit depth.
Storage storageFor(const std::string& path, int bitDepth) {
    const std::string ext = extension(path);
    const std::string asked = "bit depth " + (bitDepth == 32 ? std::string("float") : std::to_string(bitDepth));
    if (bitDepth != 0 && bitDepth != 8 && bitDepth != 16 && bitDepth != 32)
        throw InputError(path + ": " + asked + ": expects 8, 16 or float");
    if (ext == ".exr" || ext == ".hdr") {
        if (bitDepth == 0 || bitDepth == 32) return Storage::Float;
        throw InputError(path + ": " + asked + ": " + ext.substr(1) + " stores float values (8 or 16 bits: .png or .tif)");
    }
    if (ext == ".jpg" || ext == ".jpeg") {
        if (bitDepth == 0 || bitDepth == 8) return Storage::UInt8;
        throw InputError(path + ": " + asked + ": JPEG stores 8 bits only");
    }
    if (ext == ".tif" || ext == ".tiff") {
        if (bitDepth == 8) return Storage::UInt8;
        if (bitDepth == 16) return Storage::UInt16;
        return Storage::Float;
    }
    if (ext == ".png" && bitDepth == 32) throw InputError(path + ": " + asked + ": PNG stores 8 or 16 bits");
    if (bitDepth == 32) return Storage::Float;
    return bitDepth == 16 ? Storage::UInt16 : Storage::UInt8;
}

int channelIndex(const Image& image, const char* name) {
    for (size_t k = 0; k < image.channels.size(); ++k)
        if (image.channels[k] == name) return static_cast<int>(k);
    return -1;
}

}  // namespace

void writeImage(const std::string& path, const Image& image, const ImageEncoding& encoding) {
    using namespace OIIO;  // its worker pools are kept to one thread (library_threads.cpp)
    checkOutputPath(path);
    const Storage storage = storageFor(path, encoding.bitDepth);
    const DisplayTransform colour(encoding);
    // OpenEXR compresses its chunks on a pool of as many threads as the
    // process may use (--threads), none beyond the caller's with one.
    const int threads = threadLimit() > 0 ? threadLimit() : static_cast<int>(std::thread::hardware_concurrency());
    OIIO::attribute("exr_threads", threads > 1 ? threads : -1);
    auto out = ImageOutput::create(path);
    if (!out) throw InputError(path + ": cannot write: unknown image format");
    const std::string ext = extension(path);
    const size_t count = static_cast<size_t>(image.width) * image.height;
    const size_t nc = image.channels.size();

    std::vector<std::string> channels = image.channels;
    std::vector<float> pixels = image.pixels;
    const int r = channelIndex(image, "R"), g = channelIndex(image, "G"), b = channelIndex(image, "B");
    int a = channelIndex(image, "A");
    const bool display = storage != Storage::Float && !image.data && r >= 0 && g >= 0 && b >= 0;
    // JPEG has no alpha: the premultiplied colour is the image over black.
    const bool dropAlpha = a >= 0 && (ext == ".jpg" || ext == ".jpeg");
    // PNG stores colour without its alpha multiplied in; other integer
    // formats store it multiplied in after the display encoding.
    const bool straight = a >= 0 && ext == ".png" && !image.data;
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
    AtomicFile file(path);
    FdProxy proxy(file.tempPath(), file.fd());
    // The writer goes before the proxy it writes through.
    auto fail = [&](const std::string& why) {
        out.reset();
        file.fail(why);
    };
    // TIFF rereads the directories it has written (to add the EXIF one), which
    // its writer cannot do through a proxy: libtiff writes the temporary
    // itself, and reports a short write as an error of its own.
    const bool streamed = ext != ".tif" && ext != ".tiff";
    if (streamed && (!out->supports("ioproxy") || !out->set_ioproxy(&proxy))) fail("the format cannot be streamed");
    if (!out->open(file.tempPath(), spec)) fail(out->geterror());
    const bool ok = out->write_image(TypeDesc::FLOAT, pixels.data()) && out->close();
    if (!proxy.failure().empty()) fail(proxy.failure());
    if (!ok) fail(out->geterror());
    out.reset();
    file.commit();
}

Image readImage(const std::string& path) {
    using namespace OIIO;
    auto in = ImageInput::open(path);
    if (!in) throw InputError(path + ": cannot read: " + OIIO::geterror());
    const ImageSpec& spec = in->spec();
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
        throw InputError(path + ": cannot read: " + in->geterror());
    in->close();
    return image;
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

// Whether OpenImageIO writes files of this extension (lower case, with its
// dot), from its lists of formats: no writer is made, since one destroyed
// unopened reads memory it never set (the EXR writer).
bool writableExtension(const std::string& ext) {
    if (ext.size() < 2) return false;
    const std::string writers = "," + std::string(OIIO::get_string_attribute("output_format_list")) + ",";
    std::string formats = std::string(OIIO::get_string_attribute("extension_list")) + ";";  // format:ext,ext;...
    for (size_t at = 0, end; (end = formats.find(';', at)) != std::string::npos; at = end + 1) {
        const std::string entry = formats.substr(at, end - at);
        const size_t colon = entry.find(':');
        if (colon == std::string::npos) continue;
        const std::string exts = "," + entry.substr(colon + 1) + ",";
        if (exts.find("," + ext.substr(1) + ",") != std::string::npos &&
            writers.find("," + entry.substr(0, colon) + ",") != std::string::npos)
            return true;
    }
    return false;
}

void checkOutput(const std::string& path, const ImageEncoding& encoding) {
    checkWritable(path);
    storageFor(path, encoding.bitDepth);
    if (!writableExtension(extension(path))) throw InputError(path + ": cannot write: unknown image format");
    const DisplayTransform colour(encoding);
}

std::vector<std::string> writeRender(const std::string& path, const Image& image, const ImageEncoding& encoding) {
    namespace fs = std::filesystem;
    const size_t nc = image.channels.size();
    if (extension(path) == ".exr" || nc <= 4) {
        writeImage(path, image, encoding);
        return {path};
    }
    // The beauty (R, G, B, A), then one group per layer: the channels that
    // share the name before their last '.', or a channel with no '.'.
    struct Group {
        std::string layer;
        std::vector<size_t> channels;
    };
    std::vector<Group> groups{{"", {0, 1, 2, 3}}};
    for (size_t k = 4; k < nc; ++k) {
        const std::string& c = image.channels[k];
        const size_t dot = c.rfind('.');
        const std::string layer = dot == std::string::npos ? c : c.substr(0, dot);
        if (groups.back().layer == layer && dot != std::string::npos) groups.back().channels.push_back(k);
        else groups.push_back({layer, {k}});
    }
    std::vector<Image> parts;
    std::vector<std::string> names;
    const fs::path p(path);
    for (const Group& group : groups) {
        Image part;
        part.width = image.width;
        part.height = image.height;
        part.x = image.x;
        part.y = image.y;
        part.fullWidth = image.fullWidth;
        part.fullHeight = image.fullHeight;
        const bool beauty = group.layer.empty();
        part.data = !beauty;
        // Data layers of two channels get a zero third, so that they read as RGB.
        const size_t count = group.channels.size() == 2 ? 3 : group.channels.size();
        if (beauty) part.channels = {"R", "G", "B", "A"};
        else if (count == 1) part.channels = {"Y"};
        else if (count == 3) part.channels = {"R", "G", "B"};
        else
            for (size_t k : group.channels) part.channels.push_back(image.channels[k].substr(group.layer.size() + 1));
        part.pixels.reserve(static_cast<size_t>(image.width) * image.height * count);
        for (size_t px = 0; px < static_cast<size_t>(image.width) * image.height; ++px) {
            for (size_t k : group.channels) part.pixels.push_back(image.pixels[px * nc + k]);
            if (count > group.channels.size()) part.pixels.push_back(0.0f);
        }
        names.push_back(beauty ? path
                               : (p.parent_path() / (p.stem().string() + "." + group.layer + p.extension().string()))
                                     .string());
        parts.push_back(std::move(part));
    }
    for (const std::string& n : names) checkWritable(n);
    for (size_t g = 0; g < parts.size(); ++g) writeImage(names[g], parts[g], encoding);
    return names;
}

}  // namespace qdhost

extern "C" const qdhost::ImageLayer* qdImageLayer() {
    static const qdhost::ImageLayer layer{qdhost::writeImage, qdhost::checkOutput};
    return &layer;
}
