// Rendering a scene to an image: tiles over worker threads, one camera ray
// per anti-aliasing sample, the object's shader network at every hit.
#pragma once

#include <string>

#include <vector>

#include "host/sample.h"
#include "image/image.h"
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
    bool progress = false;  // percent, elapsed and remaining time on stderr (progress.h)
};

// One render thread's shading state: its sample context, and the objects'
// user data with a "Pref" slot that each hit fills. Nothing in it is shared
// with other threads.
class ShadingThread {
public:
    ShadingThread(const Scene& scene, int tid);

    // Traces the camera ray org + t dir (dir unit length) and, on a hit,
    // fills `sg` as a primary hit and begins the thread's sample on it.
    bool traceCamera(Vec3 org, Vec3 dir, ShaderGlobals& sg);
    // One camera sample: traceCamera, then the hit object's shader (a plain
    // facing-ratio grey without one) into `color`. False on a miss, with
    // `color` untouched. The sample's output channels stay in sample().
    bool shadeCamera(Vec3 org, Vec3 dir, ShaderGlobals& sg, RGB& color);

    const HostSample& sample() const { return sample_; }

private:
    const Scene& scene_;
    int tid_;
    HostSample sample_;
    std::vector<UserData> users_;  // per object: its attributes plus a "Pref" slot
    std::vector<int> prefSlot_;    // per object: index of "Pref" in users_, or -1
};

// Throws InputError when the region does not lie inside the frame.
Region checkedRegion(const Scene& scene, const Region& region);

// The beauty ("R", "G", "B", "A") followed by "<channel>.R/G/B" for every
// output channel the scene requests. Bit-identical for any thread count.
Image render(const Scene& scene, const RenderSettings& settings);

}  // namespace qdhost
