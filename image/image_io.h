// Image files through OpenImageIO; the format follows the file extension.
// Only tools that write images link this layer.
#pragma once

#include <string>
#include <vector>

#include "image.h"

namespace qdhost {

// Throws InputError naming the file when it cannot be written. Formats
// without float support get the values clamped to 0..1 and quantised.
void writeImage(const std::string& path, const Image& image);

// Writes a render: one file with every channel for EXR; for other formats
// the beauty to `path` and each output channel to "<stem>.<channel><ext>".
// Returns the files written.
std::vector<std::string> writeRender(const std::string& path, const Image& image);

// Checks that `path` can be written (its folder exists and is writable),
// before any work is done.
void checkWritable(const std::string& path);

// The image layer as a table of functions, for tools that load the layer
// only when they write an image (dlopen of libqdimage, symbol
// "qdImageLayer").
struct ImageLayer {
    void (*writeImage)(const std::string& path, const Image& image);
};

}  // namespace qdhost

extern "C" const qdhost::ImageLayer* qdImageLayer();
