/*
 * Evaluates shading networks and runs command-line tools for the tests, handing back plain values
 * to compare. In process, a JSON network is loaded against a registry built once, and each run
 * resets the evaluation counts and refills the host sample that later queries read. Out of
 * process, a tool is forked with its standard streams bound to files, by default in the running
 * test's temporary directory, and its status and output are collected after it ends. That
 * directory is named after the current test, so tools can be run only from inside one.
 */
#include "testing.h"

#include "host/output_slot.h"
#include "materialx/library.h"
#include "pixels/texture_service.h"
#include "surfaces/host_types.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qdtest {

const qdhost::Registry& registry() {
    static const qdhost::Registry* r = [] {
        auto* reg = new qdhost::Registry;  // kept: the plug-ins stay loaded until exit
        qdhost::addHostTypes(*reg);
        qdhost::loadPlugins(*reg, {QD_TEST_FIXTURE_PLUGIN_DIR "/good"});
        qdmtlx::addStandardGraphs(*reg);
        return reg;
    }();
    return *r;
}

const qdhost::Registry& pluginRegistry() {
    static const qdhost::Registry* r = [] {
        auto* reg = new qdhost::Registry;
        qdhost::addHostTypes(*reg);
        qdhost::loadPlugins(*reg, {});
        qdmtlx::addStandardGraphs(*reg);
        return reg;
    }();
    return *r;
}

namespace {
// A null service that is marked as given is still passed on: the network then refuses an image
// file, whereas a network given no textures shades it black.
void giveTextures(qdhost::Network& network, const qdhost::NetworkTextures& textures) {
    if (textures.given) network.setTextures(textures.service, textures.folder);
}
}  // namespace

Shader::Shader(const std::string& networkJson, const qdhost::NetworkTextures& textures)
    : network_(std::make_unique<qdhost::Network>(registry())) {
    // Must come before loadNetwork, because image nodes open their files while the network loads.
    giveTextures(*network_, textures);
    root_ = &qdhost::loadNetwork(qdhost::parseJson(networkJson, "network"), *network_, "network");
    counts_.assign(network_->nodes().size(), 0);
}

Shader::~Shader() = default;

// `sg` is this call's own copy: the nodes write their result into its `out`, and the caller's
// globals stay as they were.
ShaderOutput Shader::run(ShaderGlobals sg) {
    // Sized again on each run, before begin() takes the raw pointer, since a test may have changed
    // the network through network().
    counts_.assign(network_->nodes().size(), 0);
    host_.begin(sg, &user_, counts_.data());
    host_.messages = presetMessages_;
    qdhost::evaluate(*root_, &sg);
    return sg.out;
}

float Shader::evalFloat(ShaderGlobals sg) {
    return run(sg).FLT;
}
RGB Shader::evalRGB(ShaderGlobals sg) {
    return run(sg).rgb;
}
Vec3 Shader::evalVec(ShaderGlobals sg) {
    return run(sg).vec;
}
std::vector<float> Shader::evalValues(ShaderGlobals sg) {
    const ShaderOutput out = run(sg);
    const uint8_t type = root_->entry->outputType;
    // Two pointers in braces select vector's iterator-range constructor, so this copies 16 floats,
    // row by row. A null matrix pointer falls through to outputFloats.
    if (type == AI_TYPE_MATRIX && out.pMTX) return {&out.pMTX->m[0][0], &out.pMTX->m[0][0] + 16};
    if (type == AI_TYPE_MATRIX33 && out.pM33) return {&out.pM33->m[0][0], &out.pM33->m[0][0] + 9};
    float v[4];
    const int n = qdhost::outputFloats(type, out, v);
    return {v, v + n};
}

uint32_t Shader::evals(const std::string& node) const {
    const Node* n = network_->find(node);
    // EXPECT_NE records the failure but does not return, hence the null check on the next line.
    EXPECT_NE(n, nullptr) << "no node " << node;
    return n ? counts_[n->id] : 0;
}

// Only InputError becomes a message; another exception type reaches the test. The name "network"
// is the prefix that expected messages start with.
std::string loadError(const std::string& networkJson, const qdhost::NetworkTextures& textures) {
    try {
        qdhost::Network network(registry());
        giveTextures(network, textures);
        qdhost::loadNetwork(qdhost::parseJson(networkJson, "network"), network, "network");
    } catch (const qdhost::InputError& e) {
        return e.what();
    }
    return "";
}

// The arguments are spliced in unescaped, so quotes inside them must already be valid JSON. With
// `params` as "a": 1, the node ends in "params": {"a": 1}.
std::string oneNode(const std::string& type, const std::string& params, const std::string& name) {
    return R"({"nodes": [{"name": ")" + name + R"(", "type": ")" + type + R"(", "params": {)" + params + "}}]}";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<qdhost::Json> jsonLines(const std::string& text) {
    std::vector<qdhost::Json> result;
    std::istringstream in(text);
    // A final newline adds no entry, but an empty line in between is handed to the parser like the
    // others.
    for (std::string line; std::getline(in, line);) result.push_back(qdhost::Json::parse(line));
    return result;
}

// The sizes are compared first so that memcmp stays inside both buffers. Bits decide: 0 and -0
// differ, and so do NaNs with different payloads.
bool samePixels(const qdhost::Image& a, const qdhost::Image& b) {
    return a.width == b.width && a.height == b.height && a.channels == b.channels &&
           a.pixels.size() == b.pixels.size() &&
           std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(float)) == 0;
}

std::string str(RGB c) {
    std::ostringstream s;
    // Nine significant digits identify a float: 0.1f prints as 0.100000001.
    s.precision(9);
    s << "(" << c.r << ", " << c.g << ", " << c.b << ")";
    return s.str();
}

std::string str(Vec3 v) {
    return str(RGB{v.x, v.y, v.z});
}

void expectVec(Vec3 got, Vec3 want, const std::string& what, float tolerance) {
    if (tolerance > 0.0f) {
        EXPECT_NEAR(got.x, want.x, tolerance) << what;
        EXPECT_NEAR(got.y, want.y, tolerance) << what;
        EXPECT_NEAR(got.z, want.z, tolerance) << what;
    } else {
        EXPECT_TRUE(sameFloat(got.x, want.x) && sameFloat(got.y, want.y) && sameFloat(got.z, want.z))
            << what << ": got " << str(got) << ", want " << str(want);
    }
}

std::string writeTempFile(const std::string& name, const std::string& text) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // One directory per process and test, so that concurrent runs (other
    // build trees, ctest -j) never share files.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("qd-tests-" + std::to_string(getpid())) /
                                (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

ToolRun runTool(const std::string& tool, const std::vector<std::string>& args,
                const std::string& input) {
    return runTool(tool, args, input, ToolOptions{});
}

namespace {
// Each thread is one entry in the task folder. If the process has gone, the error ends the loop
// and the count so far is returned, 0 at first.
int taskCount(pid_t pid) {
    std::error_code ec;
    int n = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}
}  // namespace

ToolRun runTool(const std::string& tool, const std::vector<std::string>& args, const std::string& input,
                const ToolOptions& options) {
    // Named after the tool alone: `tool` may be a path relative to the build's bin folder.
    const std::string stdinPath = writeTempFile(std::filesystem::path(tool).filename().string() + ".stdin", input);
    const std::string in = options.stdinFile.empty() ? stdinPath : options.stdinFile;
    const std::string out = options.stdoutFile.empty() ? stdinPath + ".out" : options.stdoutFile;
    // A second run of the same tool in one test reuses these names, which is harmless to earlier
    // results because ToolRun holds copies.
    const std::string err = stdinPath + ".err";
    ToolRun run;
    // What this process has buffered must not be flushed again by the child.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::string> argvStore;
        argvStore.push_back(std::string(QD_TEST_BIN_DIR) + "/" + tool);
        argvStore.insert(argvStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // Taken only once argvStore is complete: adding a string later could move the others and
        // leave these pointers dangling.
        for (auto& a : argvStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (!std::freopen(err.c_str(), "wb", stderr) || !std::freopen(out.c_str(), "wb", stdout) ||
            !std::freopen(in.c_str(), "rb", stdin))
            _exit(127);
        // Applied after the streams are open, so a tight file limit hits the tool and not this
        // set-up.
        for (const auto& [resource, value] : options.limits) {
            const rlimit limit{value, value};
            if (setrlimit(resource, &limit) != 0) _exit(126);
        }
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and buffers inherited from
        // the test process.
        _exit(127);
    }
    if (options.whileRunning) options.whileRunning(pid);
    int status = 0;
    if (options.countThreadsFrom.empty()) {
        waitpid(pid, &status, 0);
    } else {
        bool counting = false;
        // Polls until the child ends; a pool that stays up is seen for sure.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (!counting) counting = readFile(err).find(options.countThreadsFrom) != std::string::npos;
            if (counting) run.peakThreads = std::max(run.peakThreads, taskCount(pid));
            usleep(500);
        }
    }
    // An exit with 2 gives 2, and death by SIGKILL (9) gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // A caller's own output file is not read back: it may be a device such as /dev/full, which
    // never reaches an end.
    if (options.stdoutFile.empty()) run.out = readFile(out);
    run.err = readFile(err);
    return run;
}

}  // namespace qdtest
