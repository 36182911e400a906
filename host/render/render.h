// Rendering a scene to an image: tiles over worker threads, one camera ray
// per anti-aliasing sample, the object's shader network at every hit.
#pragma once

#include <string>

#include "image.h"
#include "scene.h"

namespace qdhost {

// A crop of the frame in pixels, x0 <= x < x1, y0 <= y < y1, y = 0 the top
// row. All zero: the whole frame.
struct Region {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct RenderSettings {
    int threads = 0;        // 0: the scene's option, else all cores
    Region region;
    bool progress = false;  // percent, elapsed and remaining time on stderr
};

// Throws InputError when the region does not lie inside the frame.
Region checkedRegion(const Scene& scene, const Region& region);

// The beauty ("R", "G", "B", "A") followed by "<channel>.R/G/B" for every
// output channel the scene requests. Bit-identical for any thread count.
Image render(const Scene& scene, const RenderSettings& settings);

// Writes a render: one file with every channel for EXR; for other formats
// the beauty to `path` and each output channel to "<stem>.<channel><ext>".
// Returns the files written.
std::vector<std::string> writeRender(const std::string& path, const Image& image);

// Checks that `path` can be written (its folder exists and is writable),
// before any work is done.
void checkWritable(const std::string& path);

}  // namespace qdhost
