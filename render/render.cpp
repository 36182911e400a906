#include "render.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "accel.h"
#include "host/evaluation_threads.h"
#include "host/hash.h"
#include "host/vecmath.h"
#include "nodeapi/shading.h"
#include "shade.h"

namespace qdhost {

namespace {

constexpr int kTile = 16;

// Primary rays of the camera: pixel position (in pixels, from the top
// left) to a unit direction.
struct CameraRays {
    Vec3 origin, forward, right, up;
    float tanHalf, aspect;
    int width, height;

    CameraRays(const Camera& c, int w, int h) : width(w), height(h) {
        origin = c.position;
        forward = normalize(c.lookAt - c.position);
        right = normalize(cross(forward, c.up));
        up = cross(right, forward);
        tanHalf = std::tan(c.fov * 0.5f * 3.14159265358979f / 180.0f);
        aspect = static_cast<float>(w) / static_cast<float>(h);
    }
    Vec3 direction(float px, float py) const {
        const float x = (2.0f * px / static_cast<float>(width) - 1.0f) * tanHalf * aspect;
        const float y = (1.0f - 2.0f * py / static_cast<float>(height)) * tanHalf;
        return normalize(forward + right * x + up * y);
    }
};

RGB toColor(const Node* shader, const ShaderOutput& out) {
    switch (shader->entry->outputType) {
    case AI_TYPE_FLOAT: return {out.FLT, out.FLT, out.FLT};
    case AI_TYPE_RGB: return out.rgb;
    default: return {out.vec.x, out.vec.y, out.vec.z};
    }
}

std::string clock(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1fs", seconds);
    return buf;
}

}  // namespace

ShadingThread::ShadingThread(const Scene& scene, int tid) : scene_(scene), tid_(tid) {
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
        users_.push_back(std::move(u));
        prefSlot_.push_back(slot);
    }
    sample_.tracer = &scene;
}

bool ShadingThread::traceCamera(Vec3 org, Vec3 dir, ShaderGlobals& sg) {
    Hit hit;
    if (!scene_.accel().intersect(org, dir, 0.0f, INFINITY, nullptr, hit)) return false;
    sg = defaultShaderGlobals();
    const Vec3 pref = fillShaderGlobals(scene_, hit, org, dir, sg);
    sg.Rt = AI_RAY_CAMERA;
    sg.Rr = 0;
    sg.tid = static_cast<uint8_t>(tid_);
    const int slot = prefSlot_[hit.object];
    if (slot >= 0) users_[hit.object].attributes[slot].point = pref;
    sample_.begin(sg, &users_[hit.object]);
    return true;
}

bool ShadingThread::shadeCamera(Vec3 org, Vec3 dir, ShaderGlobals& sg, RGB& color) {
    if (!traceCamera(org, dir, sg)) return false;
    const Node* shader = scene_.objects[sg.object].shader;
    if (shader) {
        evaluate(*shader, &sg);
        color = toColor(shader, sg.out);
    } else {
        const float f = std::fmax(0.0f, -dot(sg.Nf, dir));
        color = {f, f, f};
    }
    return true;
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

Image render(const Scene& scene, const RenderSettings& settings) {
    const Region r = checkedRegion(scene, settings.region);
    const int w = r.x1 - r.x0, h = r.y1 - r.y0;
    const size_t nc = scene.options.channels.size();
    const size_t stride = 4 + 3 * nc;
    Image image;
    image.width = w;
    image.height = h;
    image.channels = {"R", "G", "B", "A"};
    for (const std::string& c : scene.options.channels)
        for (const char* s : {".R", ".G", ".B"}) image.channels.push_back(c + s);
    image.pixels.assign(static_cast<size_t>(w) * h * stride, 0.0f);
    if (w != scene.options.width || h != scene.options.height) {
        image.x = r.x0;
        image.y = r.y0;
        image.fullWidth = scene.options.width;
        image.fullHeight = scene.options.height;
    }

    int threads = settings.threads > 0 ? settings.threads : scene.options.threads;
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    threads = std::min(threads, 255);
    const int tilesX = (w + kTile - 1) / kTile, tilesY = (h + kTile - 1) / kTile;
    const int tiles = tilesX * tilesY;
    const CameraRays camera(scene.camera, scene.options.width, scene.options.height);
    const int n = scene.options.samples;
    const float invCount = 1.0f / static_cast<float>(n * n);
    std::atomic<int> nextTile{0}, doneTiles{0};

    const auto& requested = scene.options.channels;
    auto work = [&](int tid) {
        ShadingThread thread(scene, tid);
        std::vector<float> acc(stride);
        for (int t = nextTile++; t < tiles; t = nextTile++) {
            const int tx = (t % tilesX) * kTile, ty = (t / tilesX) * kTile;
            for (int y = ty; y < std::min(ty + kTile, h); ++y) {
                for (int x = tx; x < std::min(tx + kTile, w); ++x) {
                    const int px = x + r.x0, py = y + r.y0;
                    std::fill(acc.begin(), acc.end(), 0.0f);
                    const uint32_t seed = hash32(static_cast<uint32_t>(py) * 0x9E3779B1u ^ static_cast<uint32_t>(px));
                    for (int s = 0; s < n * n; ++s) {
                        const uint32_t hs = hash32(seed + static_cast<uint32_t>(s) * 0x85EBCA6Bu);
                        const float ox = (static_cast<float>(s % n) + unitFloat(hs)) / static_cast<float>(n);
                        const float oy = (static_cast<float>(s / n) + unitFloat(hash32(hs))) / static_cast<float>(n);
                        const Vec3 dir = camera.direction(static_cast<float>(px) + ox, static_cast<float>(py) + oy);
                        ShaderGlobals sg;
                        RGB c;
                        if (!thread.shadeCamera(camera.origin, dir, sg, c)) {
                            acc[0] += scene.background.r;
                            acc[1] += scene.background.g;
                            acc[2] += scene.background.b;
                            continue;
                        }
                        acc[0] += c.r;
                        acc[1] += c.g;
                        acc[2] += c.b;
                        acc[3] += 1.0f;
                        for (size_t k = 0; k < nc; ++k) {
                            if (const RGB* v = thread.sample().aovs.find(requested[k].c_str())) {
                                acc[4 + 3 * k] += v->r;
                                acc[5 + 3 * k] += v->g;
                                acc[6 + 3 * k] += v->b;
                            }
                        }
                    }
                    float* out = &image.pixels[(static_cast<size_t>(y) * w + x) * stride];
                    for (size_t k = 0; k < stride; ++k) out[k] = acc[k] * invCount;
                }
            }
            ++doneTiles;
        }
    };

    const auto start = std::chrono::steady_clock::now();
    // Every render thread runs on a stack sized for the deepest networks
    // that load.
    EvaluationThreads pool(threads, work);
    if (settings.progress) {
        // A thread of its own reports: the progress line never waits on a sample.
        std::thread reporter([&] {
            int last = -1;
            while (doneTiles.load() < tiles && pool.running()) {
                const int done = doneTiles.load();
                const int pct = tiles ? done * 100 / tiles : 100;
                if (pct != last) {
                    const double el = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    const double rem = done ? el * (tiles - done) / done : 0.0;
                    std::fprintf(stderr, "\rqdrender: %3d%%  %s elapsed  %s remaining   ", pct, clock(el).c_str(),
                                 clock(rem).c_str());
                    last = pct;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        pool.wait();
        reporter.join();
        const double el = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "\rqdrender: 100%%  %s elapsed                    \n", clock(el).c_str());
    }
    pool.join();
    return image;
}

}  // namespace qdhost
