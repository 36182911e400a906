// An image in memory: named float channels, interleaved, top row first.
#pragma once

#include <string>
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
};

}  // namespace qdhost
