/*
 * Decides from a path, a bit depth and channel names whether a render can be stored, and throws
 * InputError with the reason when it cannot. The path's extension picks the format, the format
 * settles the storage type, and the channels are split into one or more files. Each of those files
 * is then held against the format under the names it will have on disk, not the render's own. No
 * image is written here.
 */
#include "output_files.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "host/input_error.h"
#include "toolkit/atomic_file.h"

namespace qdhost {

namespace {

std::string depthName(int bitDepth) {
    return bitDepth == 32 ? "float" : std::to_string(bitDepth);
}

// "float values", "8 or 16 bits", "8 bits only": the depths a format stores.
std::string depthsText(const ImageFormat& f) {
    if (!f.uint8 && !f.uint16) return "float values";
    std::string s = f.uint8 && f.uint16 ? "8 or 16 bits" : f.uint8 ? "8 bits" : "16 bits";
    // Both integer depths without float need no ending; a single one gets " only", as in "8 bits
    // only".
    return s + (f.floats ? " or float" : f.uint8 && f.uint16 ? "" : " only");
}

// "3", "1 or 3", "1 to 4": the channel counts a format's files hold.
std::string countsText(unsigned counts) {
    // Bit k of the mask stands for k channels: 0b1010 reads "1 or 3". Bit 0 is not looked at.
    std::vector<int> n;
    for (int k = 1; k < 32; ++k)
        if (counts >> k & 1u) n.push_back(k);
    // More than two counts without a gap become a range: 1, 2, 3, 4 gives 4 - 1 + 1 = 4, the
    // number of entries, so "1 to 4".
    if (n.size() > 2 && n.back() - n.front() + 1 == static_cast<int>(n.size()))
        return std::to_string(n.front()) + " to " + std::to_string(n.back());
    std::string s;
    for (size_t k = 0; k < n.size(); ++k)
        s += (k == 0 ? "" : k + 1 == n.size() ? " or " : ", ") + std::to_string(n[k]);
    return s;
}

bool hasChannel(const std::vector<std::string>& channels, const char* name) {
    return std::find(channels.begin(), channels.end(), name) != channels.end();
}

}  // namespace

const ImageFormat& formatFor(const std::string& path) {
    const ImageFormat* f = imageFormatOf(path);
    if (!f) throw InputError(path + ": cannot write: unknown image format (by extension: " + imageExtensions() + ")");
    return *f;
}

Storage storageFor(const std::string& path, const ImageFormat& f, int bitDepth) {
    const std::string asked = "bit depth " + depthName(bitDepth);
    if (bitDepth != 0 && bitDepth != 8 && bitDepth != 16 && bitDepth != 32)
        throw InputError(path + ": " + asked + ": expects 8, 16 or float");
    const int depth = bitDepth == 0 ? f.defaultBitDepth : bitDepth;
    if (!storesBitDepth(f, depth))
        throw InputError(path + ": " + asked + ": " + f.name + " stores " + depthsText(f) + " (" +
                         (depth == 32 ? "float" : std::to_string(depth) + " bits") + ": " +
                         imageExtensions([&](const ImageFormat& g) { return storesBitDepth(g, depth); }) + ")");
    return depth == 32 ? Storage::Float : depth == 16 ? Storage::UInt16 : Storage::UInt8;
}

void checkChannels(const std::string& path, const ImageFormat& f, const std::vector<std::string>& channels) {
    const bool alpha = hasChannel(channels, "A");
    if (alpha && f.alpha == AlphaKind::None)
        throw InputError(path + ": cannot write: " + f.name + " holds no alpha, and the image has one (" +
                         imageExtensions([](const ImageFormat& g) {
                             return g.alpha == AlphaKind::Premultiplied || g.alpha == AlphaKind::Straight;
                         }) +
                         " hold it)");
    // A flattened alpha takes no channel in the file, so R, G, B, A counts as 3.
    const size_t stored = channels.size() - (alpha && f.alpha == AlphaKind::Flattened ? 1 : 0);
    // The test for 32 comes first because shifting a 32-bit mask that far is undefined.
    if (f.channelCounts != kAnyChannels && (stored >= 32 || !(f.channelCounts >> stored & 1u)))
        throw InputError(path + ": cannot write: " + f.name + " holds " + countsText(f.channelCounts) +
                         " channels, and the image has " + std::to_string(stored));
}

std::vector<RenderPart> renderParts(const std::string& path, const std::vector<std::string>& channels,
                                    const ImageFormat& f) {
    const size_t nc = channels.size();
    if (f.layers || nc <= 4) {
        RenderPart whole{path, {}, channels};
        for (size_t k = 0; k < nc; ++k) whole.channels.push_back(k);
        return {whole};
    }
    struct Group {
        std::string layer;
        std::vector<size_t> channels;
    };
    // The beauty is the first four channels by position, whatever their names; more than four are
    // certain here.
    std::vector<Group> groups{{"", {0, 1, 2, 3}}};
    for (size_t k = 4; k < nc; ++k) {
        const std::string& c = channels[k];
        const size_t dot = c.rfind('.');
        const std::string layer = dot == std::string::npos ? c : c.substr(0, dot);
        // Only the last group is compared, so a layer's channels must be neighbours. N.x, N.y,
        // N.z, Z give N with 4, 5, 6 and Z with 7; a name without a dot starts its own group.
        if (groups.back().layer == layer && dot != std::string::npos) groups.back().channels.push_back(k);
        else groups.push_back({layer, {k}});
    }
    const std::filesystem::path p(path);
    std::vector<RenderPart> parts;
    for (const Group& group : groups) {
        RenderPart part;
        part.channels = group.channels;
        const bool beauty = group.layer.empty();
        part.data = !beauty;
        // Data layers of two channels get a zero third, so that they read as RGB.
        part.pad = group.channels.size() == 2;
        // Counts the zero third channel, so a padded part has three names but only two indices.
        const size_t count = part.pad ? 3 : group.channels.size();
        if (beauty) part.names = {"R", "G", "B", "A"};
        else if (count == 1) part.names = {"Y"};
        else if (count == 3) part.names = {"R", "G", "B"};
        else
            for (size_t k : group.channels) part.names.push_back(channels[k].substr(group.layer.size() + 1));
        // For out/shot.png, layer N goes to out/shot.N.png.
        part.path = beauty ? path
                           : (p.parent_path() / (p.stem().string() + "." + group.layer + p.extension().string())).string();
        parts.push_back(std::move(part));
    }
    return parts;
}

void checkWritable(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path p(path);
    // A bare file name has an empty parent, which means the current folder.
    const fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw InputError(path + ": cannot write: no folder " + dir.string());
    checkOutputPath(path);
    if (access(dir.c_str(), W_OK) != 0) throw InputError(path + ": cannot write: the folder is not writable");
}

void checkOutputFile(const std::string& path, int bitDepth, const std::vector<std::string>& channels) {
    checkWritable(path);
    const ImageFormat& format = formatFor(path);
    // Called only for its throw; the storage type is dropped.
    storageFor(path, format, bitDepth);
    for (const RenderPart& part : renderParts(path, channels, format)) {
        // The beauty's path was checked above. A layer name with a slash can lead to another
        // folder, so the other paths are checked too.
        if (part.path != path) checkWritable(part.path);
        checkChannels(part.path, format, part.names);
    }
}

}  // namespace qdhost
