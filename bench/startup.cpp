// Whole-process start-up: an empty process (/bin/true) beside qdinfo listing
// every type (text and --json) and qdshade evaluating one sample, of a small
// network and of networks of 10,000 and 100,000 unlinked nodes (whose time
// per node, us_per_node, stays flat where loading is linear). Each
// iteration starts one process (posix_spawn, glibc's fork and exec without
// copying this process's page tables) and waits for it; the time is ms per
// process. The counter over_empty_ms is a tool's figure minus the empty
// process's in the same run, which is what the aim of staying within 30 ms
// of an empty process is read against.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kBin = QD_BENCH_BIN_DIR;
const std::string kNetwork = QD_SOURCE_DIR "/examples/fractal-uv.json";

// One sample line for qdshade's stdin, in a file made on first use and
// removed at exit.
struct SampleFile {
    std::string path;
    SampleFile() {
        char name[] = "/tmp/qdbench-sample-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return;
        if (write(fd, "{}\n", 3) == 3) path = name;
        close(fd);
        if (path.empty()) std::remove(name);
    }
    ~SampleFile() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

const std::string& oneSampleFile() {
    static const SampleFile file;
    return file.path;
}

// A network of `nodes` unlinked qdRemapFloat nodes in a file, removed at exit.
struct WideNetworkFile {
    std::string path;
    explicit WideNetworkFile(int nodes) {
        char name[] = "/tmp/qdbench-network-XXXXXX.json";
        const int fd = mkstemps(name, 5);
        if (fd < 0) return;
        std::string text = "{\"root\": \"n0\", \"nodes\": [";
        for (int k = 0; k < nodes; ++k) {
            text += k ? ",\n" : "\n";
            text += "{\"name\": \"n";
            text += std::to_string(k);
            text += "\", \"type\": \"qdRemapFloat\"}";
        }
        text += "]}\n";
        if (write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) path = name;
        close(fd);
        if (path.empty()) std::remove(name);
    }
    ~WideNetworkFile() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

// Starts `args` with stdin from `input` and stdout and stderr to /dev/null,
// waits for it and returns its exit status (-1: it could not be started).
int runProcess(const std::vector<std::string>& args, const std::string& input) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const std::vector<std::string> kEmpty = {"/bin/true"};

// ms per empty process, as last measured by BM_Startup_EmptyProcess in this
// run, or measured here when that benchmark was filtered out.
double emptyProcessMs = NAN;

double measureEmptyProcessMs() {
    if (std::isnan(emptyProcessMs)) {
        constexpr int kRuns = 100;
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < kRuns; ++k) runProcess(kEmpty, "/dev/null");
        emptyProcessMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kRuns;
    }
    return emptyProcessMs;
}

// Runs the process once per iteration; returns ms per process.
double startProcesses(benchmark::State& state, const std::vector<std::string>& args, const std::string& input) {
    if (input.empty()) {
        state.SkipWithError("no sample file");
        return 0.0;
    }
    if (const int status = runProcess(args, input); status != 0) {
        state.SkipWithError((args[0] + " exited with status " + std::to_string(status)).c_str());
        return 0.0;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(runProcess(args, input));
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
    const WideNetworkFile network(nodes);
    if (network.path.empty()) {
        state.SkipWithError("cannot write the network");
        return;
    }
    const double ms = startProcesses(state, {kBin + "/qdshade", network.path}, oneSampleFile());
    if (!state.error_occurred()) state.counters["us_per_node"] = 1000.0 * ms / nodes;
}
BENCHMARK(BM_Startup_QdshadeWideNetwork)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
