// Test helpers: networks evaluated in-process through the host library, the
// command-line tools run as processes, files, and exact comparisons.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/json_input.h"
#include "host/messages.h"
#include "host/network.h"
#include "pixels/image.h"

namespace qdtest {

// The build's plug-ins plus the test fixtures (qdTestFloat, qdTestColor,
// qdTestVector, qdTestRecorder), loaded once per test process.
const qdhost::Registry& registry();
// The host's types and the build's own plug-ins only, as a tool sees them
// with no --plugins: fixtures such as qdTestOrder keep unsynchronised logs
// and are not meant to be rendered on many threads.
const qdhost::Registry& pluginRegistry();

// A started network from JSON text in the NETWORK.json format, evaluated
// on the calling thread with per-node evaluation counts; `textures`, when
// given, are set on the network before it starts.
class Shader {
public:
    explicit Shader(const std::string& networkJson, const qdhost::NetworkTextures& textures = {});
    ~Shader();

    float evalFloat(ShaderGlobals sg = qdhost::defaultShaderGlobals());
    RGB evalRGB(ShaderGlobals sg = qdhost::defaultShaderGlobals());
    Vec3 evalVec(ShaderGlobals sg = qdhost::defaultShaderGlobals());
    // The root's result of any type: its components in order (one for
    // float, int and bool), a matrix's entries row by row.
    std::vector<float> evalValues(ShaderGlobals sg = qdhost::defaultShaderGlobals());
    ShaderOutput eval(ShaderGlobals sg = qdhost::defaultShaderGlobals()) { return run(sg); }

    // How often the named node ran in the last evaluation.
    uint32_t evals(const std::string& node) const;

    qdhost::Network& network() { return *network_; }
    const Node& root() const { return *root_; }
    // Sets the user data seen by the following evaluations.
    void setUserData(qdhost::UserData user) { user_ = std::move(user); }
    // Messages published before each following evaluation.
    qdhost::RGBSlots& messages() { return presetMessages_; }
    // Output channels written by the last evaluation.
    const qdhost::RGBSlots& aovs() const { return host_.aovs; }

private:
    ShaderOutput run(ShaderGlobals sg);
    std::unique_ptr<qdhost::Network> network_;
    const Node* root_ = nullptr;
    std::vector<uint32_t> counts_;
    qdhost::UserData user_;
    qdhost::RGBSlots presetMessages_;
    HostSample host_;
};

// The message of the InputError that loading `networkJson` (with
// `textures`, when given) throws, or "" if it loads.
std::string loadError(const std::string& networkJson, const qdhost::NetworkTextures& textures = {});

struct ToolRun {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
    int peakThreads = 0;  // with ToolOptions::countThreadsFrom
};

// How runTool sets up the child beyond its arguments.
struct ToolOptions {
    std::string stdinFile;   // read instead of `input` (a FIFO the test feeds, say)
    std::string stdoutFile;  // written instead of ToolRun::out ("/dev/full", say)
    std::vector<std::pair<int, unsigned long>> limits;  // setrlimit(resource, soft = hard) in the child
    // When set, ToolRun::peakThreads is the most threads the child ran
    // (/proc/<pid>/task), counted from when its stderr first holds this text
    // until it exits.
    std::string countThreadsFrom;
    // Called with the child's pid while it runs (to signal it, say).
    std::function<void(pid_t)> whileRunning;
};

// Runs bin/<tool> with `args`, feeding `input` on stdin.
ToolRun runTool(const std::string& tool, const std::vector<std::string>& args,
                const std::string& input = "");
ToolRun runTool(const std::string& tool, const std::vector<std::string>& args, const std::string& input,
                const ToolOptions& options);

// Writes `text` to a fresh file in the test's temporary directory.
std::string writeTempFile(const std::string& name, const std::string& text);

// Collects the warnings logged on the calling thread while alive (in
// `items`), then gives the thread back the sink it had before.
class Warnings : public qdhost::WarningList {
public:
    Warnings() : previous_(qdhost::setThreadWarningSink(this)) {}
    ~Warnings() override { qdhost::setThreadWarningSink(previous_); }
    Warnings(const Warnings&) = delete;
    Warnings& operator=(const Warnings&) = delete;

private:
    qdhost::WarningSink* previous_;
};

// A one-node network named `name` of `type` with the given JSON parameter
// text (the members of "params", without braces).
std::string oneNode(const std::string& type, const std::string& params, const std::string& name = "n");

// The bytes of a file ("" when it cannot be read).
std::string readFile(const std::string& path);

// Each line of `text` as JSON (qdshade's output).
std::vector<qdhost::Json> jsonLines(const std::string& text);

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Bit-exact float comparison that treats every NaN as equal to every NaN.
inline bool sameFloat(float a, float b) {
    if (a != a && b != b) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool sameRGB(RGB a, RGB b) {
    return sameFloat(a.r, b.r) && sameFloat(a.g, b.g) && sameFloat(a.b, b.b);
}

// The same size, channels and pixels, bit for bit.
bool samePixels(const qdhost::Image& a, const qdhost::Image& b);

// "(x, y, z)", as many digits as tell floats apart.
std::string str(RGB c);
std::string str(Vec3 v);

// Expects `got` to be `want` bit for bit (NaN matching NaN), or within
// `tolerance` in each component when it is above 0; `what` names the case.
void expectVec(Vec3 got, Vec3 want, const std::string& what = "", float tolerance = 0.0f);

}  // namespace qdtest
