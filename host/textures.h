// What the node interface's texture calls (nodeapi/texture.h) forward to:
// the texture service a renderer or tool gives a network
// (Network::setTextures), seen by the host as a reader of image files.
#pragma once

#include <optional>
#include <string>

#include "input_error.h"

namespace qdhost {

enum class TextureWrap { Periodic, Clamp, Black, Mirror };
enum class TextureFilter { Closest, Bilinear, SmartCubic };

// One filtered lookup at (u, v), v up (the image's bottom row at v = 0);
// UDIM tiles are picked by the integer parts of u and v. The footprint is
// the derivatives of u and v with respect to the raster x and y.
struct TextureLookup {
    float u = 0.0f, v = 0.0f;
    float dudx = 0.0f, dudy = 0.0f, dvdx = 0.0f, dvdy = 0.0f;
    TextureWrap wrap = TextureWrap::Periodic;  // of u, and of v unless vwrap says otherwise
    std::optional<TextureWrap> vwrap;
    TextureFilter filter = TextureFilter::Bilinear;
};

// An image file, or every tile of a UDIM set, that is not there.
class MissingTexture : public InputError {
public:
    using InputError::InputError;
};

class NodeTextures {
public:
    virtual ~NodeTextures() = default;
    // Opens an image file (with or without a <UDIM> token) for lookups:
    // its values as stored when `colorSpace` is empty, else converted from
    // that colour space to scene-linear. Throws MissingTexture when the file
    // (or every UDIM tile) is not there, which gives the node its default;
    // any other InputError names a file that is there but cannot be read,
    // which the service keeps to fail the render or run as a failed lookup
    // does. Not for the sample path.
    virtual int openForNodes(const std::string& file, const std::string& colorSpace) = 0;
    // Up to four channels of the file at one filtered point into `out`
    // (channels the file lacks are 0); returns how many the file has (1 to
    // 4), 0 when the lookup fails (a UDIM tile that does not exist). Safe
    // on every thread at once; no lock of ours, no allocation.
    virtual int lookupChannels(int texture, const TextureLookup& q, float out[4]) const = 0;
};

}  // namespace qdhost
