// The texture service: image files read for the renderer (environment maps,
// the qdsImage node's lookups) behind a small interface, so that the
// renderer library links no image library. The image layer (libqdimage)
// implements it; qdrender installs it into the scene it loads, qdshade into
// the network it evaluates (Network::setTextures).
#pragma once

#include <string>
#include <vector>

#include "host/textures.h"
#include "nodeapi/api.h"

namespace qdhost {

// A whole image as scene-linear RGB triples, top row first.
struct TexturePixels {
    int width = 0, height = 0;
    std::vector<float> rgb;
};

// To the host's node calls it is a NodeTextures; the renderer and qdsImage
// use the rest.
class TextureService : public NodeTextures {
public:
    virtual ~TextureService() = default;
    // Opens an image texture (a file name with or without a <UDIM> token)
    // to be read as colour space `colorSpace` of the image layer's colour
    // configuration (empty: sRGB for 8-bit files, linear for float files).
    // Returns its index for lookup(). Throws InputError naming the file
    // when it (or, with <UDIM>, every tile) is missing, declares a size over
    // the image layer's limits, or cannot be read; or when the colour space
    // is unknown. Not for the sample path.
    virtual int open(const std::string& file, const std::string& colorSpace) = 0;
    // Scene-linear RGB of an open texture; false (black) when the lookup
    // fails: at a UDIM tile that does not exist, or when part of a file
    // cannot be read (kept for readFailure()). Safe on every thread at once;
    // takes no lock of ours and allocates nothing but on a failure.
    virtual bool lookup(int texture, const TextureLookup& q, RGB& out) const = 0;
    // The first lookup that could not read its file (cut short, corrupt),
    // as "<file>: cannot read it: <why>"; empty when none has failed. Call
    // once the lookups have ended: a render that saw one has failed.
    virtual std::string readFailure() const = 0;
    // Reads a whole image as scene-linear RGB (an environment map). Throws
    // InputError naming the file when it declares a size over the limits or
    // cannot be read.
    virtual TexturePixels readRGB(const std::string& file) const = 0;
};

}  // namespace qdhost
