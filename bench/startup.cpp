// Whole-process start-up: an empty process (/bin/true) beside qdinfo listing
// every type (text and --json), qdshade evaluating one sample, of a small
// network and of networks of 10,000 and 100,000 unlinked nodes (whose time
// per node, us_per_node, stays flat where loading is linear), and qdrender
// rendering a scene beside the same work in this process. Each iteration
// starts one process and waits for it; the time is ms per process. The
// counter over_empty_ms is a tool's figure minus the empty process's in the
// same run, which is what the aim of staying within 30 ms of an empty
// process is read against; over_in_process_ms is qdrender's figure minus the
// in-process work's, read against the aim of 50 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "bench_host.h"
#include "bench_process.h"
#include "image/image_io.h"
#include "render/render.h"

namespace {

using qdbench::runProcess;

const std::string kBin = QD_BENCH_BIN_DIR;
const std::string kNetwork = QD_SOURCE_DIR "/examples/fractal-uv.json";

// One sample line for qdshade's stdin.
const std::string& oneSampleFile() {
    static const std::string file = qdbench::writeRunFile("sample.jsonl", "{}\n");
    return file;
}

// A network of `nodes` unlinked qdRemapFloat nodes in a run file.
std::string wideNetworkFile(int nodes) {
    std::string text = "{\"root\": \"n0\", \"nodes\": [";
    for (int k = 0; k < nodes; ++k) {
        text += k ? ",\n" : "\n";
        text += "{\"name\": \"n";
        text += std::to_string(k);
        text += "\", \"type\": \"qdRemapFloat\"}";
    }
    text += "]}\n";
    return qdbench::writeRunFile("wide-" + std::to_string(nodes) + ".json", text);
}

const std::vector<std::string> kEmpty = {"/bin/true"};

// ms per empty process, as last measured by BM_Startup_EmptyProcess in this
// run, or measured here when that benchmark was filtered out.
double emptyProcessMs = NAN;

double measureEmptyProcessMs() {
    if (std::isnan(emptyProcessMs)) {
        constexpr int kRuns = 100;
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < kRuns; ++k) runProcess(kEmpty);
        emptyProcessMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kRuns;
    }
    return emptyProcessMs;
}

// Runs the process once per iteration; returns ms per process.
double startProcesses(benchmark::State& state, const std::vector<std::string>& args, const std::string& input) {
    if (input.empty()) {
        state.SkipWithError("no input file");
        return 0.0;
    }
    if (const int status = runProcess(args, input).status; status != 0) {
        state.SkipWithError((args[0] + " exited with status " + std::to_string(status)).c_str());
        return 0.0;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(runProcess(args, input).status);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(state.iterations());
    return state.iterations() > 0 ? ms / static_cast<double>(state.iterations()) : 0.0;
}

void BM_Startup_EmptyProcess(benchmark::State& state) {
    const double ms = startProcesses(state, kEmpty, "/dev/null");
    if (state.iterations() > 0 && !state.error_occurred()) emptyProcessMs = ms;
}
BENCHMARK(BM_Startup_EmptyProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void toolStartup(benchmark::State& state, const std::vector<std::string>& args, const std::string& input) {
    const double ms = startProcesses(state, args, input);
    if (!state.error_occurred()) state.counters["over_empty_ms"] = ms - measureEmptyProcessMs();
}

void BM_Startup_QdinfoListing(benchmark::State& state) {
    toolStartup(state, {kBin + "/qdinfo"}, "/dev/null");
}
BENCHMARK(BM_Startup_QdinfoListing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Startup_QdinfoJson(benchmark::State& state) {
    toolStartup(state, {kBin + "/qdinfo", "--json"}, "/dev/null");
}
BENCHMARK(BM_Startup_QdinfoJson)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Startup_QdshadeOneSample(benchmark::State& state) {
    toolStartup(state, {kBin + "/qdshade", kNetwork}, oneSampleFile());
}
BENCHMARK(BM_Startup_QdshadeOneSample)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Startup_QdshadeWideNetwork(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    const std::string network = wideNetworkFile(nodes);
    if (network.empty()) {
        state.SkipWithError("cannot write the network");
        return;
    }
    const double ms = startProcesses(state, {kBin + "/qdshade", network}, oneSampleFile());
    if (!state.error_occurred()) state.counters["us_per_node"] = 1000.0 * ms / nodes;
}
BENCHMARK(BM_Startup_QdshadeWideNetwork)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The toon example at 1280x720 with 3x3 samples per pixel (it reads no
// image; its EXR holds the beauty and three output channels), on every core.
const std::string& renderScene() {
    static const std::string file = qdbench::toonSceneFile("startup", 1280, 720, 3);
    return file;
}

// What qdrender does with the scene, in this process with the plug-ins and
// the image layer loaded: the scene read and loaded (its ray tracer built),
// rendered, its file written (and the scene and image freed); ms of each
// step.
struct InProcessRender {
    double loadMs = 0.0, renderMs = 0.0, writeMs = 0.0;
    double totalMs() const { return loadMs + renderMs + writeMs; }
};

InProcessRender renderInProcess(const std::string& sceneFile) {
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    InProcessRender r;
    const auto t0 = Clock::now();
    Clock::time_point t1, t2;
    {
        const auto scene = qdhost::loadSceneFile(sceneFile, qdbench::pluginRegistry(), nullptr);
        t1 = Clock::now();
        const qdhost::Image image = qdhost::render(*scene, qdhost::RenderSettings{});
        t2 = Clock::now();
        qdhost::writeRender(scene->options.output, image, scene->options.encoding);
    }
    const auto t3 = Clock::now();
    r.loadMs = ms(t0, t1);
    r.renderMs = ms(t1, t2);
    r.writeMs = ms(t2, t3);
    return r;
}

// The process and the in-process render in turns (which goes first
// alternates), so that a change in the machine's load meets both alike. The
// time is the process's; counters: the in-process figure and its steps, and
// over_in_process_ms, the mean of the pairs' differences.
void BM_Startup_QdrenderProcess(benchmark::State& state) {
    const std::string& scene = renderScene();
    if (scene.empty()) {
        state.SkipWithError("cannot write the scene file");
        return;
    }
    const std::vector<std::string> args = {kBin + "/qdrender", "--quiet", scene};
    if (const int status = runProcess(args).status; status != 0) {
        state.SkipWithError(("qdrender exited with status " + std::to_string(status)).c_str());
        return;
    }
    InProcessRender sum;
    double over = 0.0;
    bool processFirst = true;
    for (auto _ : state) {
        double processMs = 0.0;
        InProcessRender inProcess;
        auto runTheProcess = [&] {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(runProcess(args).status);
            processMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        };
        if (processFirst) runTheProcess();
        inProcess = renderInProcess(scene);
        if (!processFirst) runTheProcess();
        processFirst = !processFirst;
        state.SetIterationTime(processMs / 1000.0);
        sum.loadMs += inProcess.loadMs;
        sum.renderMs += inProcess.renderMs;
        sum.writeMs += inProcess.writeMs;
        over += processMs - inProcess.totalMs();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["in_process_ms"] = sum.totalMs() / n;
    state.counters["load_ms"] = sum.loadMs / n;
    state.counters["render_ms"] = sum.renderMs / n;
    state.counters["write_ms"] = sum.writeMs / n;
    state.counters["over_in_process_ms"] = over / n;
}
BENCHMARK(BM_Startup_QdrenderProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5.0);

}  // namespace
