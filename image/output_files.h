// What a render's output files can hold, from the format table
// (image_formats.h) and the file system alone: no image or colour library,
// so that a tool can refuse an output before it loads the image layer.
// libqdimage writes by the same rules.
#pragma once

#include <string>
#include <vector>

#include "image_formats.h"

namespace qdhost {

enum class Storage { Float, UInt8, UInt16 };

// The format of `path`, by its extension; InputError naming the formats
// there are when none has it.
const ImageFormat& formatFor(const std::string& path);

// What the file's format stores at the asked bit depth (0: the format's own).
Storage storageFor(const std::string& path, const ImageFormat& f, int bitDepth);

// Throws InputError when one file of format `f` cannot hold these channels.
void checkChannels(const std::string& path, const ImageFormat& f, const std::vector<std::string>& channels);

// One file of a render: its path and the render's channels it holds.
struct RenderPart {
    std::string path;
    std::vector<size_t> channels;     // indices into the render's channels
    std::vector<std::string> names;   // as the file names them
    bool data = false;                // a layer, stored raw
    bool pad = false;                 // a two-channel layer with a zero third
};

// How writeRender splits a render of these channels for format `f`: one
// file with every channel when the format holds layers (or there are no
// more than four channels); otherwise the beauty (R, G, B, A) to `path` and
// one file per layer, the channels that share the name before their last
// '.' (or a channel with no '.'), to "<stem>.<layer><ext>".
std::vector<RenderPart> renderParts(const std::string& path, const std::vector<std::string>& channels,
                                    const ImageFormat& f);

// Checks that `path` can be written (its folder exists and is writable),
// before any work is done.
void checkWritable(const std::string& path);

// What checkOutput checks that needs no image library: the folder of every
// file of a render of these channels, the format, the bit depth, and that
// each file's channels and alpha fit the format.
void checkOutputFile(const std::string& path, int bitDepth, const std::vector<std::string>& channels);

}  // namespace qdhost
