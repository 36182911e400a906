// Image files through OpenImageIO; the format follows the file extension
// (image_formats.h). Only tools that write images link this layer.
#pragma once

#include <string>
#include <vector>

#include "pixels/image.h"

namespace qdhost {

// Writes one file. Float formats get the values as they are; 8- and 16-bit
// formats get colour channels through the encoding's display and view
// (OpenColorIO) before quantising, data images raw, clamped to 0..1. Throws
// InputError naming the file when it cannot be written.
void writeImage(const std::string& path, const Image& image, const ImageEncoding& encoding = {});

// Writes a render: one file with every channel for a format that holds
// layers (EXR); for other formats the beauty to `path` and each further layer (an output or utility
// channel, named before its last '.') as data to "<stem>.<layer><ext>".
// Returns the files written.
std::vector<std::string> writeRender(const std::string& path, const Image& image,
                                     const ImageEncoding& encoding = {});

// Reads every channel of a file as floats, with its data window and the
// image's own string metadata (such as cryptomatte/..., not the file's
// format and colour records). Throws InputError naming the file when it
// cannot be read.
Image readImage(const std::string& path);

// Checks, before any work is done, what writing an image of these channels
// (a render through writeRender, or one image) would refuse: what
// checkOutputFile checks (output_files.h: the folders, the format, the bit
// depth, the channels and alpha), that this OpenImageIO writes the format,
// and that the colour configuration, display and view exist.
void checkOutput(const std::string& path, const ImageEncoding& encoding, const std::vector<std::string>& channels);

// The image layer as a table of functions, for tools that load the layer
// only when they write an image (dlopen of libqdimage, symbol
// "qdImageLayer").
struct ImageLayer {
    void (*writeImage)(const std::string& path, const Image& image, const ImageEncoding& encoding);
    void (*checkOutput)(const std::string& path, const ImageEncoding& encoding, const std::vector<std::string>& channels);
    std::vector<std::string> (*writeRender)(const std::string& path, const Image& image, const ImageEncoding& encoding);
    Image (*readImage)(const std::string& path);
};

}  // namespace qdhost

extern "C" const qdhost::ImageLayer* qdImageLayer();
