#include "render.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "accel.h"
#include "albedo.h"
#include "film.h"
#include "toolkit/evaluation_threads.h"
#include "host/hash.h"
#include "host/output_slot.h"
#include "toolkit/thread_limit.h"
#include "host/vecmath.h"
#include "nodeapi/shading.h"
#include "pixel_filter.h"
#include "pixels/texture_service.h"
#include "progress.h"
#include "sampler.h"
#include "shade.h"
#include "lights.h"

namespace qdhost {

namespace {

RGB toColor(const Node* shader, const ShaderOutput& out) {
    return outputColor(shader->entry->outputType, out);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sample contexts: one per path depth (every bounce of every kind, and the
// camera's), and one for shadow rays asking cut-outs their coverage.
size_t pathDepths(const RenderOptions& o) {
    return static_cast<size_t>(o.diffuseDepth) + static_cast<size_t>(o.specularDepth) +
           static_cast<size_t>(o.transmissionDepth) + 1;
}

}  // namespace

ShadingThread::ShadingThread(const Scene& scene, int tid)
    : scene_(scene), tid_(tid), samples_(pathDepths(scene.options) + 1), users_(samples_.size()),
      seeds_(samples_.size(), 0u), bounces_(samples_.size()), pathContexts_(pathDepths(scene.options)) {
    for (const SceneObject& o : scene.objects) {
        UserData u = o.user;
        int slot = -1;
        if (!u.find("Pref")) {
            slot = static_cast<int>(u.attributes.size());
            UserAttribute a;
            a.name = "Pref";
            a.isPoint = true;
            u.attributes.push_back(a);
        }
        for (auto& perDepth : users_) perDepth.push_back(u);
        prefSlot_.push_back(slot);
    }
    for (HostSample& s : samples_) {
        s.tracer = &scene;
        s.renderThread = this;
    }
    for (const SceneObject& o : scene.objects)
        cutouts_ = cutouts_ || (o.shader && o.shader->entry->outputType == AI_TYPE_SURFACE);
    // The physically based surface's albedo tables are built here, once per
    // process (about 0.6 s), not on some thread's first sample.
    if (cutouts_) qdbsdf::albedoTables();
}

void ShadingThread::stopWhen(const std::atomic<bool>* flag) {
    for (HostSample& s : samples_) s.stop = flag;
}

namespace {

// The streams of a camera sample's numbers, from its pixel's seed: the
// camera's (filter position, lens position) and the shading's at depth 0.
constexpr uint32_t kCameraStream = 0xA511E9B3u, kShadingStream = 0x3C6EF372u;

}  // namespace

void ShadingThread::beginPath(int px, int py, int sample) {
    beginPath(CameraSamples::pixelSeed(px, py), static_cast<uint32_t>(sample));
}

void ShadingThread::beginPath(uint32_t pixel, uint32_t index) {
    seeds_[0] = hash32(pixel ^ kShadingStream);
    index_ = index;
}

float ShadingThread::random(int depth, uint32_t dim) const {
    const uint32_t stream = seeds_[static_cast<size_t>(depth) < seeds_.size() ? depth : 0];
    return streamNumber(stream, index_, dim);
}

// On a miss `sg` is left as it was. On a hit it is reset and filled before the sample begins, with
// this hit's rest position already stored in the object's attributes.
bool ShadingThread::traceCamera(const CameraRay& ray, ShaderGlobals& sg, float tfar) {
    Hit hit;
    if (!scene_.accel().intersect(ray.origin, ray.dir, 0.0f, tfar, nullptr, hit)) return false;
    sg = defaultShaderGlobals();
    const Vec3 pref = fillShaderGlobals(scene_, hit, ray.origin, ray.dir, sg);
    setTextureDifferentials(ray, sg);
    sg.Rt = AI_RAY_CAMERA;
    sg.Rr = 0;
    // Fits in eight bits because render() uses at most 255 threads.
    sg.tid = static_cast<uint8_t>(tid_);
    const int slot = prefSlot_[hit.object];
    if (slot >= 0) users_[0][hit.object].attributes[slot].point = pref;
    samples_[0].begin(sg, &users_[0][hit.object]);
    return true;
}

bool ShadingThread::traceCamera(Vec3 org, Vec3 dir, ShaderGlobals& sg) {
    CameraRay ray{org, dir, {}, {}, {}, {}};
    return traceCamera(ray, sg);
}

bool ShadingThread::shadeCamera(const CameraRay& ray, ShaderGlobals& sg, RGB& color, float tfar) {
    if (!traceCamera(ray, sg, tfar)) return false;
    const Node* shader = scene_.objects[sg.object].shader;
    if (shader) {
        evaluate(*shader, &sg);
        color = toColor(shader, sg.out);
    } else {
        // An object without a shader is drawn grey by how far it faces the ray: 1 head-on, 0 at a
        // grazing angle.
        const float f = std::fmax(0.0f, -dot(sg.Nf, ray.dir));
        color = {f, f, f};
    }
    return true;
}

bool ShadingThread::shadeCamera(Vec3 org, Vec3 dir, ShaderGlobals& sg, RGB& color) {
    CameraRay ray{org, dir, {}, {}, {}, {}};
    return shadeCamera(ray, sg, color);
}

// The distance found so far is the limit for the next light, so the nearest one wins. With no
// light, `t` stays INFINITY and can serve as an open limit for the geometry search.
bool ShadingThread::cameraLight(Vec3 org, Vec3 dir, float& t, RGB& radiance) const {
    bool found = false;
    t = INFINITY;
    for (const Light& l : scene_.lights) {
        float tl;
        RGB le;
        if (l.visibleToCamera && intersectLight(l, org, dir, t, tl, le)) {
            t = tl;
            radiance = le;
            found = true;
        }
    }
    return found;
}

RGB ShadingThread::cameraMiss(Vec3 dir) const {
    // A negative index means that the scene has no environment light.
    if (scene_.environment >= 0) {
        const Light& env = scene_.lights[scene_.environment];
        if (env.visibleToCamera) return environmentRadiance(env, dir);
    }
    return scene_.background;
}

const Light* ShadingThread::nearestLight(Vec3 org, Vec3 dir, float& tmax, RGB& radiance) const {
    const Light* light = nullptr;
    for (const Light& l : scene_.lights) {
        float t;
        RGB le;
        if (intersectLight(l, org, dir, tmax, t, le)) {
            tmax = t;
            light = &l;
            radiance = le;
        }
    }
    return light;
}

void ShadingThread::beginHit(const Hit& hit, Vec3 org, Vec3 dir, uint16_t rayType, size_t depth, ShaderGlobals& sg) {
    sg = defaultShaderGlobals();
    const Vec3 pref = fillShaderGlobals(scene_, hit, org, dir, sg);
    sg.Rt = rayType;
    sg.Rr = static_cast<uint8_t>(depth);
    sg.tid = static_cast<uint8_t>(tid_);
    const int slot = prefSlot_[hit.object];
    if (slot >= 0) users_[depth][hit.object].attributes[slot].point = pref;
    samples_[depth].begin(sg, &users_[depth][hit.object]);
}

SecondaryHit ShadingThread::traceSecondary(const ShaderGlobals& from, Vec3 dir, bool shade, uint32_t path) {
    return trace(from, dir, AI_RAY_DIFFUSE, nullptr, shade, 0x68E31DA4u, path);
}

SecondaryHit ShadingThread::traceBounce(const ShaderGlobals& from, Vec3 dir, uint16_t rayType,
                                        const PathBounces& bounces, uint32_t path) {
    return trace(from, dir, rayType, &bounces, true, 0x2C1B3C6Du, path);
}

SecondaryHit ShadingThread::trace(const ShaderGlobals& from, Vec3 dir, uint16_t rayType, const PathBounces* bounces,
                                  bool shade, uint32_t salt, uint32_t path) {
    SecondaryHit r;
    const Vec3 org = offsetOrigin(from, dir);
    float tLight = INFINITY;
    const Light* light = nearestLight(org, dir, tLight, r.emitted);
    Hit hit;
    if (scene_.accel().intersect(org, dir, 0.0f, tLight, nullptr, hit)) {
        r.kind = SecondaryHit::Kind::Geometry;
        r.emitted = AI_RGB_BLACK;
        r.distance = hit.t;
        const size_t depth = static_cast<size_t>(from.Rr) + 1;
        const Node* shader = scene_.objects[hit.object].shader;
        if (!shade || depth >= pathContexts_ || !shader) return r;
        seeds_[depth] = hash32(seeds_[depth - 1] ^ hash32((path + 1) * salt + static_cast<uint32_t>(depth)));
        if (bounces) {
            bounces_[depth] = *bounces;
        } else {
            bounces_[depth] = bounces_[depth - 1];
            ++bounces_[depth].diffuse;
        }
        ShaderGlobals sg;
        beginHit(hit, org, dir, rayType, depth, sg);
        evaluate(*shader, &sg);
        r.shaded = toColor(shader, sg.out);
        return r;
    }
    r.distance = tLight;
    if (light) {
        r.kind = SecondaryHit::Kind::Light;
        r.lightPdf = lightPdf(*light, org, dir, tLight);
    } else if (scene_.environment >= 0) {
        const Light& env = scene_.lights[scene_.environment];
        r.kind = SecondaryHit::Kind::Light;
        r.environment = true;
        r.emitted = environmentRadiance(env, dir);
        r.lightPdf = lightPdf(env, org, dir, INFINITY);
    }
    return r;
}

const PathBounces& ShadingThread::bounces(int depth) const {
    return bounces_[static_cast<size_t>(depth) < bounces_.size() ? static_cast<size_t>(depth) : 0];
}

RGB ShadingThread::transmittance(Vec3 org, Vec3 dir, float dist) {
    const Accel& accel = scene_.accel();
    if (!accel.occluded(org, dir, 0.0f, dist)) return {1.0f, 1.0f, 1.0f};
    if (!cutouts_) return AI_RGB_BLACK;
    // Cut-outs along the ray, nearest first, each asked its coverage.
    constexpr int kMaxLayers = 64;
    RGB t{1.0f, 1.0f, 1.0f};
    float tnear = 0.0f;
    const size_t shadow = samples_.size() - 1;
    for (int layer = 0; layer < kMaxLayers; ++layer) {
        Hit hit;
        if (!accel.intersect(org, dir, tnear, dist, nullptr, hit)) return t;
        const Node* shader = scene_.objects[hit.object].shader;
        if (!shader || shader->entry->outputType != AI_TYPE_SURFACE) return AI_RGB_BLACK;
        ShaderGlobals sg;
        beginHit(hit, org, dir, AI_RAY_SHADOW, shadow, sg);
        sg.out_opacity = {1.0f, 1.0f, 1.0f};
        evaluate(*shader, &sg);
        const RGB o = sg.out_opacity;
        t = {t.r * std::clamp(1.0f - o.r, 0.0f, 1.0f), t.g * std::clamp(1.0f - o.g, 0.0f, 1.0f),
             t.b * std::clamp(1.0f - o.b, 0.0f, 1.0f)};
        if (!(t.r > 0.0f || t.g > 0.0f || t.b > 0.0f)) return AI_RGB_BLACK;
        const Vec3 p = sg.P;
        tnear = hit.t + 1e-4f * (1.0f + std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}));
    }
    return AI_RGB_BLACK;
}

CameraSamples::CameraSamples(const Scene& scene)
    : camera_(scene.camera, scene.options.width, scene.options.height),
      filter_(scene.filterSampler()), count_(scene.options.samples * scene.options.samples) {}

uint32_t CameraSamples::pixelSeed(int px, int py) {
    return hash32(static_cast<uint32_t>(py) * 0x9E3779B1u ^ static_cast<uint32_t>(px));
}

CameraSamples::Sample CameraSamples::sample(uint32_t pixel, int px, int py, int s) const {
    const uint32_t stream = hash32(pixel ^ kCameraStream), index = static_cast<uint32_t>(s);
    const float sx = static_cast<float>(px) + 0.5f + filter_->offset(streamNumber(stream, index, 0));
    const float sy = static_cast<float>(py) + 0.5f + filter_->offset(streamNumber(stream, index, 1));
    return {camera_.ray(sx, sy, streamNumber(stream, index, 2), streamNumber(stream, index, 3)), pixel, index};
}

Region checkedRegion(const Scene& scene, const Region& r) {
    const int w = scene.options.width, h = scene.options.height;
    // Four zeros stand for the whole frame. Otherwise x1 and y1 are exclusive, so they may equal
    // the frame's size.
    if (r.x0 == 0 && r.y0 == 0 && r.x1 == 0 && r.y1 == 0) return Region{0, 0, w, h};
    if (r.x0 < 0 || r.y0 < 0 || r.x1 > w || r.y1 > h || r.x0 >= r.x1 || r.y0 >= r.y1)
        throw InputError("--region " + std::to_string(r.x0) + " " + std::to_string(r.y0) + " " +
                         std::to_string(r.x1) + " " + std::to_string(r.y1) + ": must lie inside the " +
                         std::to_string(w) + "x" + std::to_string(h) + " frame with x0 < x1 and y0 < y1");
    return r;
}

std::vector<std::string> renderChannels(const Scene& scene) {
    return Film(scene, checkedRegion(scene, Region{})).channelNames();
}

namespace {

// The settings' thread count, else the scene's, else all cores; within the
// process's limit, and at most 255 (a shading context's tid is a byte).
int renderThreads(const RenderOptions& options, const RenderSettings& settings) {
    int threads = settings.threads > 0 ? settings.threads : options.threads;
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (threadLimit() > 0) threads = std::min(threads, threadLimit());
    return std::min(threads, 255);
}

bool cancelled(const RenderSettings& settings) {
    return settings.cancel && settings.cancel->load(std::memory_order_relaxed);
}

// The first pixel in the frame (row by row) that a sample of NaN colour
// reached, and the object its camera ray met (-1: none).
struct NanSample {
    int64_t pixel = INT64_MAX;
    int object = -1;
    void note(RGB c, int64_t at, int met) {
        if ((std::isnan(c.r) || std::isnan(c.g) || std::isnan(c.b)) && at < pixel) *this = {at, met};
    }
};

// The square tiles of a region, taken by render threads one at a time.
class Tiles {
public:
    explicit Tiles(const Region& region)
        : region_(region), across_((region.x1 - region.x0 + kTileSize - 1) / kTileSize),
          count_(across_ * ((region.y1 - region.y0 + kTileSize - 1) / kTileSize)) {}

    // The next tile's pixels, in frame coordinates; false when none is left.
    bool take(Region& tile) {
        const int t = next_++;
        if (t >= count_) return false;
        tile.x0 = region_.x0 + (t % across_) * kTileSize;
        tile.y0 = region_.y0 + (t / across_) * kTileSize;
        tile.x1 = std::min(tile.x0 + kTileSize, region_.x1);
        tile.y1 = std::min(tile.y0 + kTileSize, region_.y1);
        return true;
    }
    void finished() { ++done_; }

    int count() const { return count_; }
    int done() const { return done_.load(); }

private:
    Region region_;
    int across_, count_;
    std::atomic<int> next_{0}, done_{0};
};

// Whether a pixel that has taken `taken` samples is done: all of them, or,
// with adaptive sampling, at least minSamples and a noise estimate under the
// threshold (tested every kAdaptiveStep samples, from the pixel's own
// samples alone).
constexpr int kAdaptiveStep = 4;

bool pixelDone(const RenderOptions& options, int count, int taken, const FilmPixel& pixel) {
    if (taken >= count) return true;
    if (!(options.adaptiveThreshold > 0.0f) || taken < options.minSamples || taken % kAdaptiveStep != 0) return false;
    return pixel.noise() < options.adaptiveThreshold;
}

// Takes the camera samples of pixel (px, py) into `pixel`.
// Samples of NaN colour go to `nan`.
void samplePixel(ShadingThread& thread, const CameraSamples& samples, const RenderOptions& options, int px, int py,
                 FilmPixel& pixel, NanSample& nan) {
    pixel.start();
    const uint32_t seed = CameraSamples::pixelSeed(px, py);
    const int64_t at = static_cast<int64_t>(py) * options.width + px;
    for (int s = 0; !pixelDone(options, samples.count(), s, pixel); ++s) {
        const CameraSamples::Sample cs = samples.sample(seed, px, py, s);
        thread.beginPath(cs.pixel, cs.index);
        float tLight;
        RGB light;
        const bool seesLight = thread.cameraLight(cs.ray.origin, cs.ray.dir, tLight, light);
        ShaderGlobals sg;
        RGB color;
        if (thread.shadeCamera(cs.ray, sg, color, tLight)) {
            pixel.addHit(color, {sg, thread.sample(), samples.camera()});
            nan.note(color, at, sg.object);
        } else {
            const RGB miss = seesLight ? light : options.transparent ? RGB{0.0f, 0.0f, 0.0f} : thread.cameraMiss(cs.ray.dir);
            pixel.addMiss(miss, seesLight || !options.transparent ? 1.0f : 0.0f);
            nan.note(miss, at, -1);
        }
    }
}

// What every render thread reads: nothing in it is written but the pixels
// of the tiles a thread takes.
struct Frame {
    const Scene& scene;
    const Film& film;
    const CameraSamples& samples;
    Region region;
    Image& image;
    const RenderSettings& settings;
};

// Stops between pixels once the render is cancelled (and the evaluations
// of the pixel in progress return at once).
void renderTile(const Frame& frame, const Region& tile, ShadingThread& thread, FilmPixel& pixel, NanSample& nan) {
    const size_t stride = frame.film.stride();
    for (int py = tile.y0; py < tile.y1; ++py)
        for (int px = tile.x0; px < tile.x1 && !cancelled(frame.settings); ++px) {
            samplePixel(thread, frame.samples, frame.scene.options, px, py, pixel, nan);
            const size_t at = static_cast<size_t>(py - frame.region.y0) * frame.image.width + (px - frame.region.x0);
            pixel.resolve(&frame.image.pixels[at * stride]);
        }
}

// Runs body(0), ..., body(threads - 1) on render threads, each on a stack
// sized for the deepest networks that load (when one cannot start, none
// renders and the message says why), with progress on stderr from a thread
// of its own when asked (no render thread ever waits on it), then calls
// settings.started.
void runRenderThreads(int threads, const RenderSettings& settings, const Tiles& tiles,
                      const std::function<void(int)>& body) {
    const auto start = std::chrono::steady_clock::now();
    EvaluationThreads pool(threads, body);
    std::thread reporter;
    if (settings.progress)
        reporter = std::thread([&] {
            Progress progress(stderr, isatty(fileno(stderr)) != 0);
            while (tiles.done() < tiles.count() && pool.running() && !cancelled(settings)) {
                progress.update(tiles.done(), tiles.count(), secondsSince(start));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (cancelled(settings)) progress.abandon();
            else progress.finish(secondsSince(start));
        });
    if (settings.started) settings.started();
    if (reporter.joinable()) {
        pool.wait();
        reporter.join();
    }
    pool.join();
}

}  // namespace

Image render(const Scene& scene, const RenderSettings& settings) {
    const Region region = checkedRegion(scene, settings.region);
    const Film film(scene, region);
    const int threads = renderThreads(scene.options, settings);
    Image image = film.newImage(threads);
    // Tiles stitch into one frame only when their kernels agree.
    image.attributes.emplace_back("qd:kernelSet", kernelSetName(resolved(scene.options.kernelSet)));
    const CameraSamples samples(scene);
    const Frame frame{scene, film, samples, region, image, settings};
    Tiles tiles(region);
    // Per thread: which channels its samples wrote and its first sample of
    // NaN colour, handed over at its end (kept in its own storage while it
    // renders).
    std::vector<std::vector<char>> written(static_cast<size_t>(threads));
    std::vector<NanSample> nans(static_cast<size_t>(threads));
    runRenderThreads(threads, settings, tiles, [&](int tid) {
        ShadingThread thread(scene, tid);
        thread.stopWhen(settings.cancel);
        FilmPixel pixel(film);
        NanSample nan;
        for (Region tile; !cancelled(settings) && tiles.take(tile); tiles.finished())
            renderTile(frame, tile, thread, pixel, nan);
        written[static_cast<size_t>(tid)] = pixel.written();
        nans[static_cast<size_t>(tid)] = nan;
    });
    if (cancelled(settings)) return image;
    // A texture that could not be read fails the render: its image is not
    // the scene's.
    if (scene.textures) {
        const std::string failure = scene.textures->readFailure();
        if (!failure.empty()) throw InputError(failure);
    }
    // Pixels of NaN colour never pass unnoticed: one warning with their
    // count, the first of them and the object its sample met.
    const size_t stride = film.stride();
    const int width = scene.options.width;
    size_t count = 0;
    int64_t first = INT64_MAX;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const float* px = &image.pixels[(static_cast<size_t>(y) * image.width + x) * stride];
            if (!(std::isnan(px[0]) || std::isnan(px[1]) || std::isnan(px[2]) || std::isnan(px[3]))) continue;
            ++count;
            first = std::min(first, static_cast<int64_t>(y + region.y0) * width + x + region.x0);
        }
    if (count > 0) {
        NanSample found;
        for (const NanSample& n : nans)
            if (n.pixel < found.pixel) found = n;
        const std::string met = found.pixel != first ? ""
                                : found.object >= 0
                                    ? ", where a camera ray met object " + quote(scene.objects[found.object].name)
                                    : ", where a camera ray met no object";
        AiMsgWarning("%zu pixel%s of NaN colour (not a number), the first at x %lld, y %lld%s", count,
                     count == 1 ? "" : "s", static_cast<long long>(first % width),
                     static_cast<long long>(first / width), met.c_str());
    }
    film.warnUnwritten(written);
    return image;
}

}  // namespace qdhost
