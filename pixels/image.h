// An image in memory: named float channels, interleaved, top row first.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qdhost {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::string> channels;  // e.g. {"R", "G", "B", "A"}
    std::vector<float> pixels;          // top row first, channels interleaved
    // A crop of a larger frame: its top-left pixel in the frame, and the
    // frame's size (0: the image is the whole frame). Kept by formats that
    // store a data window (EXR, TIFF), so that the parts can be stitched.
    int x = 0, y = 0;
    int fullWidth = 0, fullHeight = 0;
    // Data, not colour (depth, normals, ids): never colour-transformed.
    // Otherwise the channels R, G, B are scene-linear colour, premultiplied
    // by A where there is one.
    bool data = false;
    // String metadata written into the file (e.g. "cryptomatte/<key>/name").
    std::vector<std::pair<std::string, std::string>> attributes;
};

// How a file stores an image's values; the image layer applies it. Float
// files keep scene-linear values; 8- and 16-bit files get colour through
// the display and view of an OpenColorIO configuration.
struct ImageEncoding {
    std::string colorConfig;  // configuration file; empty: $OCIO, else qd's own
    std::string display;      // empty: the configuration's default display
    std::string view;         // empty: the display's default view
    int bitDepth = 0;         // 0: the format's own (8 for PNG and JPEG, float
                              // for EXR, TIFF and HDR); 8 or 16 bits; 32: float
    float exposure = 0.0f;    // stops over the scene-linear values, before the
                              // view; display-referred files only
};

}  // namespace qdhost
