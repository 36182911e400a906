// The renderer: primary-ray throughput beside raw Embree, thread scaling of
// the gallery, of renders and of qdrender processes beside raw rays, the
// curvature node beside its probe rays, and the film's cost: Cryptomatte and
// utility channels against the same render without them, the default filter
// against a box.
// The gallery renders the build's own plug-ins (pluginRegistry): test
// fixtures such as qdTestOrder keep unsynchronised logs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "bench_host.h"
#include "bench_process.h"
#include "toolkit/json_input.h"
#include "curvature.h"
#include "nodeapi/trace.h"
#include "render/accel.h"
#include "render/pixel_filter.h"
#include "gallery/gallery.h"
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

// Every camera ray of a frame as the render traces it (CameraSamples: the
// pixel filter's sample positions, the lens), tile by tile in the render's
// tile order, pixel by pixel, sample by sample.
struct Rays {
    std::vector<Vec3> origins, dirs;
    std::vector<size_t> tileStart;  // per tile, and the end
};

Rays frameRays(const Scene& s) {
    Rays r;
    const int w = s.options.width, h = s.options.height;
    const CameraSamples samples(s);
    const size_t count = static_cast<size_t>(w) * h * samples.count();
    r.origins.reserve(count);
    r.dirs.reserve(count);
    for (int ty = 0; ty < h; ty += kTileSize)
        for (int tx = 0; tx < w; tx += kTileSize) {
            r.tileStart.push_back(r.dirs.size());
            for (int y = ty; y < std::min(ty + kTileSize, h); ++y)
                for (int x = tx; x < std::min(tx + kTileSize, w); ++x) {
                    const uint32_t seed = CameraSamples::pixelSeed(x, y);
                    for (int k = 0; k < samples.count(); ++k) {
                        const CameraRay ray = samples.sample(seed, x, y, k).ray;
                        r.origins.push_back(ray.origin);
                        r.dirs.push_back(ray.dir);
                    }
                }
        }
    r.tileStart.push_back(r.dirs.size());
    return r;
}

// Raw rtcIntersect1 over the rays on `threads` threads (this one and
// threads - 1 started), each taking the next tile from an atomic counter as
// render threads do.
void rawRays(const Accel& a, const Rays& r, int threads) {
    const size_t tiles = r.tileStart.size() - 1;
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> hits{0};
    auto work = [&] {
        uint64_t h = 0;
        for (size_t t = next++; t < tiles; t = next++) {
            const size_t b = r.tileStart[t], e = r.tileStart[t + 1];
            h += a.rawIntersect(&r.origins[b], &r.dirs[b], e - b, INFINITY);
        }
        hits += h;
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& p : pool) p.join();
    benchmark::DoNotOptimize(hits.load());
}

void BM_PrimaryRaysRender(benchmark::State& state) {
    auto s = load(kConstantScene);
    RenderSettings settings;
    for (auto _ : state) benchmark::DoNotOptimize(render(*s, settings).pixels.data());
    state.counters["rays/s"] = benchmark::Counter(1920.0 * 1080.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrimaryRaysRender)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The same scene's camera rays (one per pixel, as the render traces them).
void BM_PrimaryRaysRawEmbree(benchmark::State& state) {
    auto s = load(kConstantScene);
    const Rays r = frameRays(*s);
    for (auto _ : state) rawRays(s->accel(), r, cores());
    state.counters["rays/s"] = benchmark::Counter(double(r.dirs.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrimaryRaysRawEmbree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The same pair on one thread: the cost per ray without the scheduling of a
// shared machine in it.
void BM_PrimaryRaysRenderOneThread(benchmark::State& state) {
    auto s = load(kConstantScene);
    RenderSettings settings;
    settings.threads = 1;
    for (auto _ : state) benchmark::DoNotOptimize(render(*s, settings).pixels.data());
    state.counters["rays/s"] = benchmark::Counter(1920.0 * 1080.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrimaryRaysRenderOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_PrimaryRaysRawEmbreeOneThread(benchmark::State& state) {
    auto s = load(kConstantScene);
    const Rays r = frameRays(*s);
    for (auto _ : state) rawRays(s->accel(), r, 1);
    state.counters["rays/s"] = benchmark::Counter(double(r.dirs.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrimaryRaysRawEmbreeOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void threadCounts(benchmark::internal::Benchmark* b) {
    for (int t = 1; t < cores(); t *= 2) b->Arg(t);
    b->Arg(cores());
}

void BM_GalleryThreads(benchmark::State& state) {
    RenderSettings settings;
    settings.threads = static_cast<int>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(renderGallery(gallery(), qdbench::pluginRegistry(), settings, 96).pixels.data());
}
BENCHMARK(BM_GalleryThreads)->Apply(threadCounts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The camera rays of one 512-pixel swatch, every anti-aliasing sample.
void BM_RawEmbreeThreads(benchmark::State& state) {
    auto s = load(swatchScene(gallery(), qdbench::pluginRegistry(), "qdsLitSurface", 512).dump());
    const Rays r = frameRays(*s);
    for (auto _ : state) rawRays(s->accel(), r, static_cast<int>(state.range(0)));
    state.counters["rays/s"] = benchmark::Counter(double(r.dirs.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawEmbreeThreads)->Apply(threadCounts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Thread scaling of whole renders beside raw Embree: each example scene at
// 1280x720 with 4x4 samples per pixel, rendered on 1, 2, 4, 8 and all cores
// (the scene loaded and its BVH built before the timing), each beside
// rtcIntersect1 over the very camera rays that render traces, on as many
// threads. scripts/bench.sh prints the speed-ups and their ratio. Loading
// and the BVH build are timed on their own.
//
// The same for whole processes: qdrender --threads N on the toon scene at
// 1280x720 with 8x8 samples per pixel, from its start to its exit (plug-ins,
// scene, render, its EXR written), beside raw Embree on that scene's camera
// rays.
struct ScalingScene {
    std::string label;  // in the benchmarks' names
    std::string file;   // the scene file
    int samples;        // per pixel: samples x samples
};

Json scalingDoc(const ScalingScene& c) {
    Json doc = readJsonFile(c.file);
    doc["options"]["resolution"] = {1280, 720};
    doc["options"]["samples"] = c.samples;
    return doc;
}

std::vector<ScalingScene> scalingScenes() {
    std::vector<ScalingScene> scenes;
    for (const char* name : {"simple", "toon", "curvature"})
        scenes.push_back({name, QD_SOURCE_DIR "/examples/scenes/" + std::string(name) + ".json", 4});
    return scenes;
}

// A file of its own: qdrender reads it, and the raw rays are its camera's.
const ScalingScene& processScalingScene() {
    static const ScalingScene scene{"toon-64spp", qdbench::toonSceneFile("scaling", 1280, 720, 8), 8};
    return scene;
}

// The scene being measured and its camera rays, kept from one benchmark to
// the next (they run scene by scene).
struct ScalingCase {
    std::string label;
    std::unique_ptr<Scene> scene;
    Rays rays;
};

ScalingCase& scalingCase(const ScalingScene& s) {
    static ScalingCase c;
    if (c.label != s.label) {
        c.scene.reset();
        c.rays = Rays{};
        c.scene = loadScene(scalingDoc(s), qdbench::pluginRegistry(), s.file);
        c.rays = frameRays(*c.scene);
        c.label = s.label;
    }
    return c;
}

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The rate of camera rays, and "cpus": the CPU time `run` took (by default
// this process's) over the wall time, how many cores the threads had (below
// the thread count when other work shares the machine or threads wait).
template <class Run>
void timedScaling(benchmark::State& state, const Rays& rays, Run run) {
    const double cpu0 = processSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    double cpu = 0.0;
    for (auto _ : state) cpu += run();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    state.counters["cpus"] = (cpu > 0.0 ? cpu : processSeconds() - cpu0) / wall;
    state.counters["rays/s"] = benchmark::Counter(double(rays.dirs.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

void sceneRender(benchmark::State& state, const ScalingScene& s, int threads) {
    ScalingCase& c = scalingCase(s);
    RenderSettings settings;
    settings.threads = threads;
    timedScaling(state, c.rays, [&] {
        benchmark::DoNotOptimize(render(*c.scene, settings).pixels.data());
        return 0.0;
    });
}

void sceneRawEmbree(benchmark::State& state, const ScalingScene& s, int threads) {
    ScalingCase& c = scalingCase(s);
    timedScaling(state, c.rays, [&] {
        rawRays(c.scene->accel(), c.rays, threads);
        return 0.0;
    });
}

// qdrender as a process, its CPU time (all its threads) for "cpus".
void sceneProcess(benchmark::State& state, const ScalingScene& s, int threads) {
    if (s.file.empty()) {
        state.SkipWithError("cannot write the scene file");
        return;
    }
    const std::vector<std::string> args = {QD_BENCH_BIN_DIR "/qdrender", "--quiet", "--threads", std::to_string(threads),
                                           s.file};
    bool failed = false;
    timedScaling(state, scalingCase(s).rays, [&] {
        const qdbench::ProcessRun run = qdbench::runProcess(args);
        failed = failed || run.status != 0;
        return run.cpuSeconds;
    });
    if (failed) state.SkipWithError("qdrender failed");
}

// Reading, network start and BVH build, all cores.
void sceneLoad(benchmark::State& state, const ScalingScene& s) {
    const Json doc = scalingDoc(s);
    for (auto _ : state) benchmark::DoNotOptimize(loadScene(doc, qdbench::pluginRegistry(), s.file));
}

// The BVH build alone, all cores.
void sceneBuild(benchmark::State& state, const ScalingScene& s) {
    ScalingCase& c = scalingCase(s);
    for (auto _ : state) c.scene->commit();
}

std::vector<int> scalingThreadCounts() {
    std::vector<int> counts;
    for (int t = 1; t < cores(); t *= 2) counts.push_back(t);
    counts.push_back(cores());
    return counts;
}

const bool kScalingRegistered = [] {
    for (const ScalingScene& s : scalingScenes()) {
        benchmark::RegisterBenchmark(("BM_SceneLoad/" + s.label).c_str(), sceneLoad, s)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
        benchmark::RegisterBenchmark(("BM_SceneBuild/" + s.label).c_str(), sceneBuild, s)
            ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
        // Render and peer side by side at each thread count.
        for (int t : scalingThreadCounts()) {
            const std::string suffix = "/" + s.label + "/threads:" + std::to_string(t);
            benchmark::RegisterBenchmark(("BM_SceneRender" + suffix).c_str(), sceneRender, s, t)
                ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
            benchmark::RegisterBenchmark(("BM_SceneRawEmbree" + suffix).c_str(), sceneRawEmbree, s, t)
                ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
        }
    }
    // The process and its peer side by side; the scene file is made when
    // they first run.
    const std::string label = "toon-64spp";
    for (int t : scalingThreadCounts()) {
        const std::string suffix = "/" + label + "/threads:" + std::to_string(t);
        benchmark::RegisterBenchmark(("BM_SceneProcess" + suffix).c_str(),
                                     [t](benchmark::State& state) { sceneProcess(state, processScalingScene(), t); })
            ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
        benchmark::RegisterBenchmark(("BM_SceneRawEmbree" + suffix).c_str(),
                                     [t](benchmark::State& state) { sceneRawEmbree(state, processScalingScene(), t); })
            ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    }
    return true;
}();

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

// The pixel filter's sampling table, built once per render before its
// threads start (serial work), for the default gaussian.
void BM_FilterSamplerBuild(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(FilterSampler(PixelFilter::Gaussian, 2.0f).offset(0.3f));
}
BENCHMARK(BM_FilterSamplerBuild)->Unit(benchmark::kMillisecond);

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
