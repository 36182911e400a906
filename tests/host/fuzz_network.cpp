// libFuzzer target over network documents: any input either loads, starts,
// evaluates one sample on an evaluation thread and finishes, or throws
// InputError while loading; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <string>

#include "toolkit/evaluation_threads.h"
#include "toolkit/json_input.h"
#include "host/messages.h"
#include "testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qdhost::WarningList warnings;  // the nodes' warnings, dropped
    qdhost::WarningSink* previous = qdhost::setThreadWarningSink(&warnings);
    try {
        qdhost::Network network(qdtest::pluginRegistry());
        const Node& root = qdhost::loadNetwork(qdhost::parseJson(text, "fuzz.json"), network, "fuzz.json");
        qdhost::runOnEvaluationThreads(1, [&](int) {
            qdhost::WarningList threadWarnings;
            qdhost::setThreadWarningSink(&threadWarnings);
            std::vector<uint32_t> counts(network.nodes().size(), 0);
            HostSample host;
            ShaderGlobals sg = qdhost::defaultShaderGlobals();
            sg.u = 0.3f;
            sg.v = 0.7f;
            sg.P = sg.Po = Vec3{0.3f, 0.7f, 0.1f};
            host.begin(sg, nullptr, counts.data());
            qdhost::evaluate(root, &sg);
            qdhost::setThreadWarningSink(nullptr);
        });
    } catch (const qdhost::InputError&) {
    }
    qdhost::setThreadWarningSink(previous);
    return 0;
}
