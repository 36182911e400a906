// The renderer: primary-ray throughput beside raw Embree, thread scaling of
// the gallery beside raw rays, the curvature node beside its probe rays, and
// the film's cost: Cryptomatte and utility channels against the same render
// without them, the default filter against a box.
// The gallery renders the build's own plug-ins (pluginRegistry): test
// fixtures such as qdTestOrder keep unsynchronised logs.
#include <benchmark/benchmark.h>

#include <thread>

#include "bench_host.h"
#include "host/json_input.h"
#include "curvature.h"
#include "nodeapi/trace.h"
#include "render/accel.h"
#include "render/gallery.h"
#include "render/render.h"
#include "render/shade.h"

namespace {

using namespace qdhost;

const char* kConstantScene = R"({
  "options": {"resolution": [1920, 1080], "samples": 1},
  "camera": {"position": [0, 1.7, 4.4], "lookAt": [0, 0.85, 0], "fov": 34},
  "nodes": [{"name": "c", "type": "qdTestColor"}],
  "objects": [{"name": "ball", "type": "sphere", "transform": {"translate": [0, 1, 0]}, "shader": "c"},
              {"name": "ground", "type": "plane", "size": 12, "shader": "c"}]})";

// The repository's gallery file.
const Gallery& gallery() {
    static const Gallery g = readGallery(QD_SOURCE_DIR "/examples/gallery/gallery.json");
    return g;
}

std::unique_ptr<Scene> load(const std::string& text, const std::string& file = "bench scene") {
    return loadScene(parseJson(text, file), qdbench::registry(), file);
}

int cores() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The camera rays of a frame, one per pixel centre.
struct Rays {
    std::vector<Vec3> origins, dirs;
};

Rays cameraRays(const Scene& s) {
    Rays r;
    const int w = s.options.width, h = s.options.height;
    const Camera& c = s.camera;
    auto norm = [](Vec3 a) {
        const float l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
        return Vec3{a.x / l, a.y / l, a.z / l};
    };
    const Vec3 f = norm({c.lookAt.x - c.position.x, c.lookAt.y - c.position.y, c.lookAt.z - c.position.z});
    const Vec3 rt = norm({f.y * c.up.z - f.z * c.up.y, f.z * c.up.x - f.x * c.up.z, f.x * c.up.y - f.y * c.up.x});
    const Vec3 up{rt.y * f.z - rt.z * f.y, rt.z * f.x - rt.x * f.z, rt.x * f.y - rt.y * f.x};
    const float t = std::tan(c.fov * 0.5f * 3.14159265f / 180.0f), aspect = float(w) / float(h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float px = (2.0f * (x + 0.5f) / w - 1.0f) * t * aspect, py = (1.0f - 2.0f * (y + 0.5f) / h) * t;
            r.origins.push_back(c.position);
            r.dirs.push_back(norm({f.x + rt.x * px + up.x * py, f.y + rt.y * px + up.y * py, f.z + rt.z * px + up.z * py}));
        }
    return r;
}

// Raw rtcIntersect1 over the rays, split in contiguous parts over `threads`.
void rawRays(const Accel& a, const Rays& r, int threads, float tfar = INFINITY) {
    std::vector<std::thread> pool;
    const size_t n = r.dirs.size(), part = (n + threads - 1) / threads;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            const size_t b = std::min(n, t * part), e = std::min(n, b + part);
            benchmark::DoNotOptimize(a.rawIntersect(&r.origins[b], &r.dirs[b], e - b, tfar));
        });
    for (auto& p : pool) p.join();
}

void BM_PrimaryRaysRender(benchmark::State& state) {
    auto s = load(kConstantScene);
    RenderSettings settings;
    for (auto _ : state) benchmark::DoNotOptimize(render(*s, settings).pixels.data());
    state.counters["rays/s"] = benchmark::Counter(1920.0 * 1080.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrimaryRaysRender)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrimaryRaysRawEmbree(benchmark::State& state) {
    auto s = load(kConstantScene);
    const Rays r = cameraRays(*s);
    for (auto _ : state) rawRays(s->accel(), r, cores());
    state.counters["rays/s"] = benchmark::Counter(double(r.dirs.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrimaryRaysRawEmbree)->Unit(benchmark::kMillisecond)->UseRealTime();

void threadCounts(benchmark::internal::Benchmark* b) {
    for (int t = 1; t < cores(); t *= 2) b->Arg(t);
    b->Arg(cores());
}

void BM_GalleryThreads(benchmark::State& state) {
    RenderSettings settings;
    settings.threads = static_cast<int>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(renderGallery(gallery(), qdbench::pluginRegistry(), settings, 96).pixels.data());
}
BENCHMARK(BM_GalleryThreads)->Apply(threadCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawEmbreeThreads(benchmark::State& state) {
    auto s = load(swatchScene(gallery(), qdbench::pluginRegistry(), "qdsLitSurface", 512).dump());
    const Rays r = cameraRays(*s);
    for (auto _ : state) rawRays(s->accel(), r, static_cast<int>(state.range(0)));
    state.counters["rays/s"] = benchmark::Counter(double(r.dirs.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawEmbreeThreads)->Apply(threadCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GalleryFull(benchmark::State& state) {
    RenderSettings settings;
    for (auto _ : state) benchmark::DoNotOptimize(renderGallery(gallery(), qdbench::pluginRegistry(), settings).pixels.data());
}
BENCHMARK(BM_GalleryFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// What the film adds to a render: none, or Cryptomatte of objects and
// shaders with five utility channels; or the box filter in place of the
// default gaussian.
enum class FilmCase { Plain, Channels, Box };

void addFilm(Json& doc, FilmCase film) {
    if (film == FilmCase::Channels) {
        for (const char* c : {"Z", "N", "P", "uv", "albedo"}) doc["options"]["channels"].push_back(c);
        doc["options"]["cryptomatte"] = {"object", "shader"};
    } else if (film == FilmCase::Box) {
        doc["options"]["filter"] = "box";
    }
}

// examples/scenes/toon.json as it is (640x360, 3x3 samples, three cel
// channels), film 0 plain, 1 with Cryptomatte and five utility channels, 2
// with the box filter; on every core (threads:0), or on one thread for the
// centre quarter of the frame (threads:1), steadier on a busy machine.
void BM_ToonFilm(benchmark::State& state) {
    const std::string file = QD_SOURCE_DIR "/examples/scenes/toon.json";
    Json doc = readJsonFile(file);
    addFilm(doc, static_cast<FilmCase>(state.range(0)));
    auto s = loadScene(doc, qdbench::pluginRegistry(), file);
    RenderSettings settings;
    if (state.range(1) == 1) {
        settings.threads = 1;
        settings.region = Region{160, 90, 480, 270};
    }
    for (auto _ : state) benchmark::DoNotOptimize(render(*s, settings).pixels.data());
}
BENCHMARK(BM_ToonFilm)
    ->ArgNames({"film", "threads"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Every gallery swatch scene (96 pixels), rendered one after the other as
// the gallery does, with the same film cases, on every core or on one.
void BM_GalleryFilm(benchmark::State& state) {
    std::vector<std::unique_ptr<Scene>> scenes;
    for (const std::string& type : galleryTypes(qdbench::pluginRegistry())) {
        Json doc = swatchScene(gallery(), qdbench::pluginRegistry(), type, 96);
        addFilm(doc, static_cast<FilmCase>(state.range(0)));
        scenes.push_back(loadScene(doc, qdbench::pluginRegistry(), "gallery " + type));
    }
    RenderSettings settings;
    settings.threads = static_cast<int>(state.range(1));
    for (auto _ : state)
        for (const auto& s : scenes) benchmark::DoNotOptimize(render(*s, settings).pixels.data());
}
BENCHMARK(BM_GalleryFilm)
    ->ArgNames({"film", "threads"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The blob mesh (about 20k triangles) and shading points on it.
struct Blob {
    std::unique_ptr<Scene> scene;
    std::vector<ShaderGlobals> points;
    explicit Blob(int samples) {
        scene = load(R"({"nodes": [{"name": "c", "type": "qdCurvature", "params": {"samples": )" +
                         std::to_string(samples) + R"(, "sampleRadius": 0.1}}],
          "objects": [{"name": "b", "type": "mesh", "file": "blob.obj", "shader": "c"}]})",
                     QD_SOURCE_DIR "/examples/scenes/bench.json");
        ShadingThread camera(*scene, 0);
        for (int i = 0; i < 1024; ++i) {
            const float a = 0.37f * i, z = 1.0f - 2.0f * ((i + 0.5f) / 1024.0f);
            const float rr = std::sqrt(1.0f - z * z);
            const Vec3 dir{-rr * std::cos(a), -z, -rr * std::sin(a)};
            ShaderGlobals sg;
            if (camera.traceCamera({-3 * dir.x, -3 * dir.y, -3 * dir.z}, dir, sg)) points.push_back(sg);
        }
    }
};

void BM_CurvatureNode(benchmark::State& state) {
    Blob blob(static_cast<int>(state.range(0)));
    HostSample host;
    host.tracer = blob.scene.get();
    const Node& node = *blob.scene->network.find("c");
    size_t i = 0;
    for (auto _ : state) {
        ShaderGlobals sg = blob.points[i++ % blob.points.size()];
        host.begin(sg, nullptr);
        evaluate(node, &sg);
        benchmark::DoNotOptimize(sg.out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurvatureNode)->Arg(3)->Arg(10);

// The node's own probe rays (same sampler, disk mapping and origins, so the
// same rays and hits), straight through Embree with no shading.
void BM_CurvatureRawProbes(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const float radius = 0.1f;
    Blob blob(n);
    HostSample host;
    Sampler* sampler = AiSampler(n, 2);
    Rays r;
    for (ShaderGlobals sg : blob.points) {
        host.begin(sg, nullptr);
        Vec3 U, V;
        AiBuildLocalFrameShirley(&U, &V, &sg.N);
        SamplerIterator* it = AiSamplerIterator(sampler, &sg);
        float s[2];
        for (int k = 0; k < n * n; ++k) {
            if (!AiSamplerGetSample(it, s)) break;
            r.origins.push_back(qd::curvature::probeOrigin(sg.P, U, V, sg.Rd, radius,
                                                           qd::curvature::concentricDisk(s[0], s[1])));
            r.dirs.push_back(sg.Rd);
        }
    }
    AiSamplerDestroy(sampler);
    size_t i = 0;
    const size_t per = static_cast<size_t>(n) * n;
    for (auto _ : state) {
        const size_t p = i++ % blob.points.size();
        benchmark::DoNotOptimize(blob.scene->accel().rawIntersect(&r.origins[p * per], &r.dirs[p * per], per, radius));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurvatureRawProbes)->Arg(3)->Arg(10);

}  // namespace
