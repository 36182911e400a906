// Rendering a scene to an image: tiles over worker threads, one camera ray
// per anti-aliasing sample, the object's shader network at every hit.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/sample.h"
#include "pixels/image.h"
#include "camera.h"
#include "film.h"
#include "scene.h"

namespace qdhost {

struct RenderSettings {
    int threads = 0;        // 0: the scene's option, else all cores
    Region region;
    bool progress = false;  // percent, elapsed and remaining time on stderr (progress.h)
    // When set, render threads read it before each pixel, and evaluations
    // before they run their node: once it is true the render ends within a
    // node evaluation and a camera sample, and the image is incomplete
    // (check the flag).
    const std::atomic<bool>* cancel = nullptr;
    // When set, called on the calling thread once every render thread runs
    // (it must not throw): work to overlap with the render that must not
    // delay the threads' start (a library's dlopen holds the lock that
    // starting a thread takes).
    std::function<void()> started;
};

// What a secondary ray from a shading point met: a light or the
// environment (its radiance, and the density with which sampling that light
// picks the ray's direction, for multiple importance sampling), geometry
// (shaded when asked: the light leaving the hit towards the ray), or
// nothing (no environment).
struct SecondaryHit {
    enum class Kind { Nothing, Light, Geometry } kind = Kind::Nothing;
    RGB emitted{0.0f, 0.0f, 0.0f};
    float lightPdf = 0.0f;
    RGB shaded{0.0f, 0.0f, 0.0f};
    float distance = INFINITY;  // to the light or geometry met
    bool environment = false;   // the light met is the environment
};

// How many bounces of each kind a path has taken.
struct PathBounces {
    uint8_t diffuse = 0, specular = 0, transmission = 0;
};
struct Hit;

// One render thread's shading state: one sample context per ray depth (a
// bounce's shaders run in their own, so the messages of the sample that
// traced it survive), the objects' user data with a "Pref" slot per depth,
// and the random-number seeds of the current camera sample per depth.
// Nothing in it is shared with other threads, and it is sized once: the
// sample path allocates nothing.
class ShadingThread {
public:
    ShadingThread(const Scene& scene, int tid);
    ShadingThread(const ShadingThread&) = delete;
    ShadingThread& operator=(const ShadingThread&) = delete;

    // Starts the shading numbers of camera sample `sample` of pixel (px, py).
    void beginPath(int px, int py, int sample);
    // The same from the pixel's seed (CameraSamples::pixelSeed).
    void beginPath(uint32_t pixel, uint32_t index);

    // Traces the camera ray (its origin, unit direction and differentials)
    // up to `tfar` and, on a hit, fills `sg` as a primary hit (texture
    // footprint included) and begins the depth-0 sample on it.
    bool traceCamera(const CameraRay& ray, ShaderGlobals& sg, float tfar = INFINITY);
    bool traceCamera(Vec3 org, Vec3 dir, ShaderGlobals& sg);
    // One camera sample: traceCamera, then the hit object's shader (a plain
    // facing-ratio grey without one) into `color`. False on a miss, with
    // `color` untouched. The sample's output channels stay in sample().
    bool shadeCamera(const CameraRay& ray, ShaderGlobals& sg, RGB& color, float tfar = INFINITY);
    bool shadeCamera(Vec3 org, Vec3 dir, ShaderGlobals& sg, RGB& color);
    // The nearest area light that camera rays see along org + t dir: its
    // distance and radiance.
    bool cameraLight(Vec3 org, Vec3 dir, float& t, RGB& radiance) const;
    // What a camera ray that meets nothing sees: the environment when it is
    // visible to the camera, else the background.
    RGB cameraMiss(Vec3 dir) const;

    // Traces a secondary ray from `from` along unit `dir`. With `shade`, a
    // geometry hit is shaded by its object's shader as a diffuse ray one
    // deeper than `from` (bounce `path` of that context: it seeds the
    // deeper random numbers); without, or past the deepest sample context,
    // only its kind is reported. Objects without a shader reflect nothing.
    SecondaryHit traceSecondary(const ShaderGlobals& from, Vec3 dir, bool shade, uint32_t path);
    // Traces a bounce of the physically based surface (surface_shading.*)
    // from `from` along unit `dir`: a geometry hit is always shaded, as a
    // ray of type `rayType` one deeper, whose path has taken `bounces`
    // (read back with bounces()); past the deepest context only its kind
    // is reported.
    SecondaryHit traceBounce(const ShaderGlobals& from, Vec3 dir, uint16_t rayType, const PathBounces& bounces,
                             uint32_t path);
    // The bounces the path to the sample at `depth` has taken.
    const PathBounces& bounces(int depth) const;
    // The fraction of light that reaches org + dist dir from org (unit
    // dir): 0 behind an opaque occluder, the product of (1 - opacity) of
    // the cut-outs crossed (surface shaders asked as shadow rays).
    RGB transmittance(Vec3 org, Vec3 dir, float dist);

    // Number `dim` of the current camera sample at ray depth `depth`, in
    // [0, 1): dimensions 2p and 2p + 1 are a scrambled Sobol pair over the
    // pixel's samples (sampler.h), seeded by the pixel, the depth and the
    // bounce path that reached it.
    float random(int depth, uint32_t dim) const;

    const Scene& scene() const { return scene_; }
    const HostSample& sample() const { return samples_[0]; }
    // Evaluations of this thread's samples stop once `flag` is true (HostSample::stop).
    void stopWhen(const std::atomic<bool>* flag);

private:
    // traceSecondary and traceBounce: a hit one deeper than `from` is shaded
    // as `rayType` (when `shade`), its path having taken `bounces` (null: a
    // diffuse bounce more than `from`'s), its random numbers seeded by
    // `path` and `salt`.
    SecondaryHit trace(const ShaderGlobals& from, Vec3 dir, uint16_t rayType, const PathBounces* bounces, bool shade,
                       uint32_t salt, uint32_t path);
    const Scene& scene_;
    int tid_;
    std::vector<HostSample> samples_;           // per depth
    std::vector<std::vector<UserData>> users_;  // per depth, per object: its attributes plus a "Pref" slot
    std::vector<int> prefSlot_;                 // per object: index of "Pref" in users_, or -1
    std::vector<uint32_t> seeds_;               // per depth: the seed of its stream of numbers
    uint32_t index_ = 0;                        // the camera sample's index in its pixel
    std::vector<PathBounces> bounces_;          // per depth
    size_t pathContexts_ = 0;                   // contexts of path depths; the last of samples_ is for shadows
    bool cutouts_ = false;                      // some object's shader is a surface shader

    // The nearest area light along org + t dir, t < tmax: it, or null.
    const Light* nearestLight(Vec3 org, Vec3 dir, float& tmax, RGB& radiance) const;
    // Fills and begins the sample context of `depth` on `hit`.
    void beginHit(const Hit& hit, Vec3 org, Vec3 dir, uint16_t rayType, size_t depth, ShaderGlobals& sg);
};

// The side of the square tiles that render threads take one at a time.
inline constexpr int kTileSize = 16;

// The camera samples of a frame: sample s of a pixel takes the first two
// dimensions of its pixel's camera stream (sampler.h) through the pixel
// filter's inverse distribution about the pixel centre, and the next two as
// its lens position; its shading numbers come from the pixel and s
// (ShadingThread::beginPath). options.samples n: n x n samples per pixel at
// most. The render loop and its benchmark peers trace these rays.
class CameraSamples {
public:
    explicit CameraSamples(const Scene& scene);

    struct Sample {
        CameraRay ray;
        uint32_t pixel, index;  // for ShadingThread::beginPath
    };
    // The per-pixel hash that every sample of pixel (px, py) starts from.
    static uint32_t pixelSeed(int px, int py);
    // Sample s (s >= 0) of pixel (px, py), whose pixelSeed is `pixel`.
    Sample sample(uint32_t pixel, int px, int py, int s) const;
    // The most samples a pixel takes.
    int count() const { return count_; }
    const CameraRays& camera() const { return camera_; }

private:
    CameraRays camera_;
    std::shared_ptr<const FilterSampler> filter_;
    int count_;
};

// Throws InputError when the region does not lie inside the frame.
Region checkedRegion(const Scene& scene, const Region& region);

// The channels of the scene's render, known before rendering: the beauty
// ("R", "G", "B", "A") followed by the channels of options.channels in order
// (see FilmChannel for their names), then the Cryptomatte layers' channels
// "<layer>00.R/G/B/A", ... (see Film).
std::vector<std::string> renderChannels(const Scene& scene);

// An image of renderChannels(scene), the beauty premultiplied, with the
// Cryptomatte layers' metadata in the image's attributes. Every pixel is
// filtered from its own samples alone: bit-identical for any thread count
// and region.
Image render(const Scene& scene, const RenderSettings& settings);

}  // namespace qdhost
