#include "render.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "accel.h"
#include "albedo.h"
#include "cryptomatte.h"
#include "film.h"
#include "toolkit/evaluation_threads.h"
#include "host/hash.h"
#include "host/output_slot.h"
#include "toolkit/thread_limit.h"
#include "host/vecmath.h"
#include "nodeapi/shading.h"
#include "progress.h"
#include "shade.h"
#include "lights.h"

namespace qdhost {

namespace {

RGB toColor(const Node* shader, const ShaderOutput& out) {
    return outputColor(shader->entry->outputType, out);
}

// Adds one camera hit's values of a film channel at `a`, and sets `wrote`
// when a node wrote an output channel; returns the next channel's place. Node channels evaluate the node after the object's
// shader, on the same shading context.
float* accumulate(const FilmChannel& f, const ShadingThread& thread, const CameraRays& camera, ShaderGlobals& sg,
                  float* a, char& wrote) {
    using Kind = FilmChannel::Kind;
    auto add3 = [&](float x, float y, float z) {
        a[0] += x;
        a[1] += y;
        a[2] += z;
        return a + 3;
    };
    switch (f.kind) {
    case Kind::Output:
        if (const RGB* v = thread.sample().aovs.find(f.request.c_str())) {
            wrote = 1;
            add3(v->r, v->g, v->b);
        }
        return a + 3;
    case Kind::Depth: a[0] += dot(sg.P - camera.position(), camera.forward()); return a + 1;
    case Kind::Normal: return add3(sg.N.x, sg.N.y, sg.N.z);
    case Kind::Position: return add3(sg.P.x, sg.P.y, sg.P.z);
    case Kind::UV:
        a[0] += sg.u;
        a[1] += sg.v;
        return a + 2;
    case Kind::Albedo:
        if (const RGB* v = thread.sample().messages.find("qds_diffuse_color")) add3(v->r, v->g, v->b);
        return a + 3;
    case Kind::Object: return a + 1;  // counted per object instead
    case Kind::Node:
        evaluate(*f.node, &sg);
        float v[4];
        const int n = outputFloats(f.node->entry->outputType, sg.out, v);
        for (int k = 0; k < n; ++k) a[k] += v[k];
        return a + n;
    }
    return a;
}

// `pixels` as `count` zeros. A large image's storage is first touched by
// `threads` threads at once: on fresh memory the page faults, not the
// zeroing, are most of the cost, and one thread would take them all before
// the render starts. Slices whose thread cannot start are left to the fill.
void allocatePixels(std::vector<float>& pixels, size_t count, int threads) {
    pixels.reserve(count);
    const size_t bytes = count * sizeof(float);
    if (threads > 1 && bytes >= (size_t{8} << 20)) {
        unsigned char* storage = reinterpret_cast<unsigned char*>(pixels.data());
        const size_t part = (bytes / static_cast<size_t>(threads) + 4095) & ~size_t{4095};
        std::vector<std::thread> touch;
        try {
            for (size_t b = 0; b < bytes; b += part)
                touch.emplace_back([=] { std::memset(storage + b, 0, std::min(part, bytes - b)); });
        } catch (const std::system_error&) {
        }
        for (auto& t : touch) t.join();
    }
    pixels.assign(count, 0.0f);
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

void ShadingThread::beginPath(int px, int py, int sample) {
    const uint32_t pixel = hash32(static_cast<uint32_t>(py) * 0x9E3779B1u ^ static_cast<uint32_t>(px));
    beginPath(hash32(pixel + static_cast<uint32_t>(sample) * 0x85EBCA6Bu) ^ 0x3C6EF372u);
}

void ShadingThread::beginPath(uint32_t seed) {
    seeds_[0] = hash32(seed);
}

float ShadingThread::random(int depth, uint32_t dim) const {
    const uint32_t seed = seeds_[static_cast<size_t>(depth) < seeds_.size() ? depth : 0];
    return unitFloat(hash32(seed ^ hash32(dim * 0x9E3779B1u + 0x632BE5ABu + static_cast<uint32_t>(depth))));
}

bool ShadingThread::traceCamera(const CameraRay& ray, ShaderGlobals& sg, float tfar) {
    Hit hit;
    if (!scene_.accel().intersect(ray.origin, ray.dir, 0.0f, tfar, nullptr, hit)) return false;
    sg = defaultShaderGlobals();
    const Vec3 pref = fillShaderGlobals(scene_, hit, ray.origin, ray.dir, sg);
    setTextureDifferentials(ray, sg);
    sg.Rt = AI_RAY_CAMERA;
    sg.Rr = 0;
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
        const float f = std::fmax(0.0f, -dot(sg.Nf, ray.dir));
        color = {f, f, f};
    }
    return true;
}

bool ShadingThread::shadeCamera(Vec3 org, Vec3 dir, ShaderGlobals& sg, RGB& color) {
    CameraRay ray{org, dir, {}, {}, {}, {}};
    return shadeCamera(ray, sg, color);
}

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
        seeds_[depth] = hash32(seeds_[depth - 1] ^ hash32((path + 1) * 0x68E31DA4u + static_cast<uint32_t>(depth)));
        PathBounces b = bounces_[depth - 1];
        ++b.diffuse;
        bounces_[depth] = b;
        ShaderGlobals sg;
        beginHit(hit, org, dir, AI_RAY_DIFFUSE, depth, sg);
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

SecondaryHit ShadingThread::traceBounce(const ShaderGlobals& from, Vec3 dir, uint16_t rayType,
                                        const PathBounces& bounces, uint32_t path) {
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
        if (depth >= pathContexts_ || !shader) return r;
        seeds_[depth] = hash32(seeds_[depth - 1] ^ hash32((path + 1) * 0x2C1B3C6Du + static_cast<uint32_t>(depth)));
        bounces_[depth] = bounces;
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
      filter_(scene.filterSampler()), n_(scene.options.samples) {}

uint32_t CameraSamples::pixelSeed(int px, int py) {
    return hash32(static_cast<uint32_t>(py) * 0x9E3779B1u ^ static_cast<uint32_t>(px));
}

CameraSamples::Sample CameraSamples::sample(uint32_t pixel, int px, int py, int s) const {
    const int n = n_;
    const uint32_t hs = hash32(pixel + static_cast<uint32_t>(s) * 0x85EBCA6Bu);
    const float ux = (static_cast<float>(s % n) + unitFloat(hs)) / static_cast<float>(n);
    const float uy = (static_cast<float>(s / n) + unitFloat(hash32(hs))) / static_cast<float>(n);
    const float sx = static_cast<float>(px) + 0.5f + filter_->offset(ux);
    const float sy = static_cast<float>(py) + 0.5f + filter_->offset(uy);
    // The lens position and the shading's random numbers from the same
    // per-sample hash.
    const uint32_t hl = hash32(hs ^ 0xA511E9B3u);
    return {camera_.ray(sx, sy, unitFloat(hl), unitFloat(hash32(hl))), hash32(hs ^ 0x3C6EF372u)};
}

Region checkedRegion(const Scene& scene, const Region& r) {
    const int w = scene.options.width, h = scene.options.height;
    if (r.x0 == 0 && r.y0 == 0 && r.x1 == 0 && r.y1 == 0) return Region{0, 0, w, h};
    if (r.x0 < 0 || r.y0 < 0 || r.x1 > w || r.y1 > h || r.x0 >= r.x1 || r.y0 >= r.y1)
        throw InputError("--region " + std::to_string(r.x0) + " " + std::to_string(r.y0) + " " +
                         std::to_string(r.x1) + " " + std::to_string(r.y1) + ": must lie inside the " +
                         std::to_string(w) + "x" + std::to_string(h) + " frame with x0 < x1 and y0 < y1");
    return r;
}

std::vector<std::string> renderChannels(const Scene& scene) {
    std::vector<std::string> channels = {"R", "G", "B", "A"};
    for (const FilmChannel& c : filmChannels(scene, "options")) channels.insert(channels.end(), c.names.begin(), c.names.end());
    const int groups = (scene.options.cryptomatteDepth + 1) / 2;
    for (const CryptomatteLayer& layer : cryptomatteLayers(scene))
        for (int g = 0; g < groups; ++g) {
            char rank[16];
            std::snprintf(rank, sizeof rank, "%02d", g);
            for (const char* s : {".R", ".G", ".B", ".A"}) channels.push_back(layer.name + rank + s);
        }
    return channels;
}

Image render(const Scene& scene, const RenderSettings& settings) {
    const Region r = checkedRegion(scene, settings.region);
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    const RenderOptions& options = scene.options;
    const std::vector<FilmChannel> film = filmChannels(scene, "options");
    const std::vector<CryptomatteLayer> crypto = cryptomatteLayers(scene);
    const int depth = options.cryptomatteDepth, groups = (depth + 1) / 2;
    Image image;
    image.width = w;
    image.height = h;
    image.channels = renderChannels(scene);
    size_t filmEnd = 4;  // accumulated channels end here
    for (const FilmChannel& c : film) filmEnd += c.names.size();
    for (const CryptomatteLayer& layer : crypto) {
        const auto meta = layer.metadata();
        image.attributes.insert(image.attributes.end(), meta.begin(), meta.end());
    }
    // Tiles stitch into one frame only when their kernels agree.
    image.attributes.emplace_back("qd:kernelSet", kernelSetName(resolved(options.kernelSet)));
    const size_t stride = image.channels.size();
    if (w != options.width || h != options.height) {
        image.x = r.x0;
        image.y = r.y0;
        image.fullWidth = options.width;
        image.fullHeight = options.height;
    }
    // Whether any channel needs per-object sample counts.
    bool countObjects = !crypto.empty();
    for (const FilmChannel& c : film) countObjects = countObjects || c.kind == FilmChannel::Kind::Object;

    int threads = settings.threads > 0 ? settings.threads : options.threads;
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (threadLimit() > 0) threads = std::min(threads, threadLimit());
    threads = std::min(threads, 255);
    allocatePixels(image.pixels, static_cast<size_t>(w) * h * stride, threads);
    const int tilesX = (w + kTileSize - 1) / kTileSize, tilesY = (h + kTileSize - 1) / kTileSize;
    const int tiles = tilesX * tilesY;
    const CameraSamples cameraSamples(scene);
    const CameraRays& camera = cameraSamples.camera();
    const int n = options.samples;
    const float invCount = 1.0f / static_cast<float>(n * n);
    const float missAlpha = options.transparent ? 0.0f : 1.0f;
    const size_t objects = scene.objects.size();
    std::atomic<int> nextTile{0}, doneTiles{0};

    auto cancelled = [&] { return settings.cancel && settings.cancel->load(std::memory_order_relaxed); };
    // Per worker: which film channels some sample wrote (output channels).
    std::vector<std::vector<char>> wrote(static_cast<size_t>(threads));
    auto work = [&](int tid) {
        ShadingThread thread(scene, tid);
        // Set per sample: kept in this thread's own storage (its neighbours'
        // flags would share its cache line) and handed over at the end.
        std::vector<char> written(film.size(), 0);
        // Fixed per-thread storage: the pixel's sums, and its sample count
        // per object with the objects seen (cleared pixel by pixel).
        std::vector<float> acc(filmEnd);
        std::vector<uint32_t> objectHits(countObjects ? objects : 0, 0);
        std::vector<int> seen(countObjects ? objects : 0);
        std::vector<uint32_t> slotHits;
        std::vector<int> slots;
        for (const CryptomatteLayer& layer : crypto) {
            slotHits.resize(std::max(slotHits.size(), layer.names.size()));
            slots.resize(std::max(slots.size(), layer.names.size()));
        }
        for (int t = nextTile++; t < tiles && !cancelled(); t = nextTile++) {
            const int tx = (t % tilesX) * kTileSize, ty = (t / tilesX) * kTileSize;
            for (int y = ty; y < std::min(ty + kTileSize, h); ++y) {
                for (int x = tx; x < std::min(tx + kTileSize, w); ++x) {
                    const int px = x + r.x0, py = y + r.y0;
                    std::fill(acc.begin(), acc.end(), 0.0f);
                    int hits = 0, seenCount = 0;
                    const uint32_t seed = CameraSamples::pixelSeed(px, py);
                    for (int s = 0; s < n * n; ++s) {
                        const CameraSamples::Sample cs = cameraSamples.sample(seed, px, py, s);
                        const CameraRay& ray = cs.ray;
                        thread.beginPath(cs.seed);
                        float tLight;
                        RGB lightColor;
                        const bool light = thread.cameraLight(ray.origin, ray.dir, tLight, lightColor);
                        ShaderGlobals sg;
                        RGB c;
                        if (!thread.shadeCamera(ray, sg, c, tLight)) {
                            const RGB m = light ? lightColor
                                                : options.transparent ? RGB{0.0f, 0.0f, 0.0f} : thread.cameraMiss(ray.dir);
                            acc[0] += m.r;
                            acc[1] += m.g;
                            acc[2] += m.b;
                            acc[3] += light ? 1.0f : missAlpha;
                            continue;
                        }
                        ++hits;
                        acc[0] += c.r;
                        acc[1] += c.g;
                        acc[2] += c.b;
                        acc[3] += 1.0f;
                        float* a = &acc[4];
                        for (size_t c = 0; c < film.size(); ++c)
                            a = accumulate(film[c], thread, camera, sg, a, written[c]);
                        if (countObjects) {
                            const int o = sg.object;
                            if (objectHits[o]++ == 0) seen[seenCount++] = o;
                        }
                    }
                    float* out = &image.pixels[(static_cast<size_t>(y) * w + x) * stride];
                    for (size_t k = 0; k < 4; ++k) out[k] = acc[k] * invCount;
                    size_t k = 4;
                    for (const FilmChannel& f : film) {
                        const size_t width = f.names.size();
                        if (f.kind == FilmChannel::Kind::Output) {
                            // Written per sample, misses add nothing: the average over all samples.
                            for (size_t j = 0; j < width; ++j) out[k + j] = acc[k + j] * invCount;
                        } else if (f.kind == FilmChannel::Kind::Object) {
                            int best = -1;
                            for (int i = 0; i < seenCount; ++i) {
                                const int o = seen[i];
                                if (best < 0 || objectHits[o] > objectHits[best] ||
                                    (objectHits[o] == objectHits[best] && o < best))
                                    best = o;
                            }
                            out[k] = static_cast<float>(best);
                        } else if (hits > 0) {
                            // The average over the samples that hit something.
                            const float inv = 1.0f / static_cast<float>(hits);
                            for (size_t j = 0; j < width; ++j) out[k + j] = acc[k + j] * inv;
                        } else if (f.kind == FilmChannel::Kind::Depth) {
                            out[k] = INFINITY;
                        }
                        k += width;
                    }
                    for (const CryptomatteLayer& layer : crypto) {
                        // The layer's names seen, ranked by coverage (ties: scene order).
                        int count = 0;
                        for (int i = 0; i < seenCount; ++i) {
                            const int slot = layer.slotOfObject[seen[i]];
                            if (slotHits[slot] == 0) slots[count++] = slot;
                            slotHits[slot] += objectHits[seen[i]];
                        }
                        std::sort(slots.begin(), slots.begin() + count, [&](int a, int b) {
                            return slotHits[a] != slotHits[b] ? slotHits[a] > slotHits[b] : a < b;
                        });
                        for (int rank = 0; rank < std::min(count, depth); ++rank) {
                            out[k + 2 * rank] = layer.ids[slots[rank]];
                            out[k + 2 * rank + 1] = static_cast<float>(slotHits[slots[rank]]) * invCount;
                        }
                        for (int i = 0; i < count; ++i) slotHits[slots[i]] = 0;
                        k += 4 * static_cast<size_t>(groups);
                    }
                    for (int i = 0; i < seenCount; ++i) objectHits[seen[i]] = 0;
                }
            }
            ++doneTiles;
        }
        wrote[static_cast<size_t>(tid)] = written;
    };

    const auto start = std::chrono::steady_clock::now();
    // Every render thread runs on a stack sized for the deepest networks
    // that load; when one cannot start, none renders and the message says why.
    EvaluationThreads pool(threads, work);
    if (settings.progress) {
        // A thread of its own reports: no worker ever waits on it.
        std::thread reporter([&] {
            Progress progress(stderr, isatty(fileno(stderr)) != 0);
            while (doneTiles.load() < tiles && pool.running() && !cancelled()) {
                progress.update(doneTiles.load(), tiles, secondsSince(start));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (!cancelled()) progress.finish(secondsSince(start));
        });
        pool.wait();
        reporter.join();
    }
    pool.join();

    // One warning for each requested output channel that no sample wrote
    // (the renderer fills the utility channels itself).
    for (size_t c = 0; c < film.size(); ++c) {
        if (film[c].kind != FilmChannel::Kind::Output) continue;
        bool any = false;
        for (const auto& w : wrote) any = any || (c < w.size() && w[c]);
        if (!any && !cancelled())
            AiMsgWarning("output channel '%s' was requested, but no node wrote it", film[c].request.c_str());
    }
    return image;
}

}  // namespace qdhost
