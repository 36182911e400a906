// One network evaluated from every core at once, as a renderer does.
#include <thread>

#include "testing.h"

namespace {

// A single-threaded pass first records what each u value gives, and every worker then repeats the
// same samples on the shared network. A mismatch therefore means that concurrent evaluation
// changed a result.
TEST(Threads, OneNetworkFromAllCores) {
    qdtest::Shader s(R"({"nodes": [
        {"name": "r", "type": "qdRemapFloat", "params": {"input": {"link": "u"}, "RMPbias": 0.3, "mask": {"link": "m.g"}}},
        {"name": "u", "type": "qdTestFloat", "params": {"useU": true}},
        {"name": "m", "type": "qdTestColor", "params": {"value": [1, 0.5, 0]}}], "root": "r"})");
    constexpr int kSamples = 20000;
    std::vector<float> expected(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        ShaderGlobals sg = qdhost::defaultShaderGlobals();
        sg.u = static_cast<float>(i) / kSamples;
        expected[i] = s.evalFloat(sg);
    }
    // hardware_concurrency may return 0 when the count is unknown. The lower bound of 2 keeps at
    // least two workers evaluating together.
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    std::vector<int> mismatches(threads, 0);
    for (unsigned t = 0; t < threads; ++t) {
        // t is captured by value because the loop advances it while workers run. The other
        // captures are references, which stay valid because the joins come before the function
        // ends.
        workers.emplace_back([&, t] {
            std::vector<uint32_t> counts(s.network().nodes().size());
            HostSample host;
            for (int i = 0; i < kSamples; ++i) {
                ShaderGlobals sg = qdhost::defaultShaderGlobals();
                sg.u = static_cast<float>(i) / kSamples;
                sg.tid = static_cast<uint8_t>(t);
                host.begin(sg, nullptr, counts.data());
                qdhost::evaluate(s.root(), &sg);
                if (!qdtest::sameFloat(sg.out.FLT, expected[i])) ++mismatches[t];
            }
            // Node 0 is the root "r", evaluated once per sample, so this worker's own counter must
            // end at 20000.
            if (counts[0] != static_cast<uint32_t>(kSamples)) ++mismatches[t];
        });
    }
    for (auto& w : workers) w.join();
    for (unsigned t = 0; t < threads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
