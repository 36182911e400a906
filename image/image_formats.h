// The image file formats qd writes, one row each, and what each holds. The
// writer (image.cpp) and the check before any work (checkOutput) both read
// this table; a format is added here, with its test and README line.
//
// Integer bit depths hold colour through a display and view (display-
// referred); float holds it scene-linear. Data (utility channels, output
// channels) is stored raw at any depth.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace qdhost {

// How a format keeps the beauty's alpha (the beauty is premultiplied).
enum class AlphaKind {
    Premultiplied,  // as rendered (integer depths: the display-encoded colour times alpha)
    Straight,       // the colour divided by alpha (the format defines it so)
    Flattened,      // dropped: the beauty over black is stored
    None,           // no alpha: an image with one is refused
};

struct ImageFormat {
    const char* name;              // as messages name it: "PNG"
    const char* extensions[2];     // lower case, the usual one first; unused: nullptr
    bool uint8, uint16, floats;    // the bit depths it stores
    int defaultBitDepth;           // 8, 16 or 32 (float)
    unsigned channelCounts;        // bit n: n channels per file; kAnyChannels: any number
    AlphaKind alpha;
    bool layers;                   // a render's every layer in one file (else one file per layer)
    bool streamed;                 // written through our own descriptor (else by the library itself)
};

inline constexpr unsigned kAnyChannels = ~0u;

inline constexpr ImageFormat kImageFormats[] = {
    // name    extensions         8      16     float  default  channels            alpha                     layers streamed
    {"EXR",  {".exr", nullptr},   false, false, true,  32, kAnyChannels,          AlphaKind::Premultiplied, true,  true},
    {"PNG",  {".png", nullptr},   true,  true,  false, 8,  0b11110,               AlphaKind::Straight,      false, true},
    // TIFF rereads the directories it has written (to add the EXIF one),
    // which its writer cannot do through a descriptor of ours.
    {"TIFF", {".tif", ".tiff"},   true,  true,  true,  32, kAnyChannels,          AlphaKind::Premultiplied, false, false},
    {"JPEG", {".jpg", ".jpeg"},   true,  false, false, 8,  0b01010,               AlphaKind::Flattened,     false, true},
    {"HDR",  {".hdr", nullptr},   false, false, true,  32, 0b01000,               AlphaKind::None,          false, true},
};

// The format of a file name by its extension (any case); nullptr for none.
inline const ImageFormat* imageFormatOf(std::string_view path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return nullptr;
    std::string ext(path.substr(dot));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const ImageFormat& f : kImageFormats)
        for (const char* e : f.extensions)
            if (e && ext == e) return &f;
    return nullptr;
}

// Whether the format stores `bitDepth` (8, 16 or 32 for float).
inline bool storesBitDepth(const ImageFormat& f, int bitDepth) {
    return bitDepth == 8 ? f.uint8 : bitDepth == 16 ? f.uint16 : bitDepth == 32 && f.floats;
}

// The usual extensions of the formats that pass `keep`, as a list: ".exr, .png or .tif".
template <class Keep>
std::string imageExtensions(Keep keep, const char* last = " or ") {
    std::string list;
    size_t count = 0, shown = 0;
    for (const ImageFormat& f : kImageFormats) count += keep(f) ? 1 : 0;
    for (const ImageFormat& f : kImageFormats) {
        if (!keep(f)) continue;
        list += (shown == 0 ? "" : shown + 1 == count ? last : ", ") + std::string(f.extensions[0]);
        ++shown;
    }
    return list;
}

// Every format's usual extension: ".exr, .png, .tif, .jpg and .hdr".
inline std::string imageExtensions() {
    return imageExtensions([](const ImageFormat&) { return true; }, " and ");
}

}  // namespace qdhost
