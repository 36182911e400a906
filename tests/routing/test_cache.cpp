/*
 * Runs small shader networks whose qdCache node sits over a source that counts its evaluations, so
 * a hit shows as zero source evaluations and a miss as one. A sample fills the slot belonging to
 * its thread index, and a later sample on that index with an equal key gets the stored color back.
 * The count read after an evaluation covers that evaluation alone, so the order of evalRGB and
 * evals calls matters. Further tests cover slot memory across updates, the path without slots, and
 * many threads on one node.
 */
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "cache_slots.h"
#include "testing.h"

namespace {

using qdtest::kNaN;

// A cache over a counted source whose color is the sample's u in every channel.
const char* const kCacheOverU = R"({"root": "cache", "nodes": [
    {"name": "cache", "type": "qdCache", "params": {"input": {"link": "src"}}},
    {"name": "src", "type": "qdTestFloat", "params": {"useU": true}}]})";

// Fills the fields that form the cache key and leaves the rest at the host defaults. The source
// returns u, so a test that keeps this sample expects 0.25 in each channel.
ShaderGlobals keyedSample() {
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.P = {1.0f, 2.0f, 3.0f};
    sg.N = {0.0f, 0.6f, 0.8f};
    sg.Ro = {-1.0f, -2.0f, -3.0f};
    sg.u = 0.25f;
    sg.v = 0.75f;
    sg.object = 7;
    return sg;
}

// The sizes fix the slot count: 16384 bytes / 128 bytes per slot = 128 slots, for thread indices 0
// to 127. The thread tests below depend on that limit.
TEST(CacheSlots, Layout) {
    EXPECT_EQ(sizeof(qd::CacheSlot), 128u);
    EXPECT_EQ(alignof(qd::CacheSlot), 64u);
    EXPECT_EQ(qd::kCacheBytes, 16384u);
}

TEST(Cache, SecondIdenticalSampleIsAHit) {
    qdtest::Shader s(kCacheOverU);
    const ShaderGlobals sg = keyedSample();
    EXPECT_EQ(s.evalRGB(sg).g, 0.25f);
    EXPECT_EQ(s.evals("src"), 1u);
    EXPECT_EQ(s.evalRGB(sg).g, 0.25f);
    EXPECT_EQ(s.evals("src"), 0u);
    // Fields outside the key do not matter.
    ShaderGlobals other = sg;
    other.Rd = {1.0f, 0.0f, 0.0f};
    other.Po = {9.0f, 9.0f, 9.0f};
    other.fi = 12;
    s.evalRGB(other);
    EXPECT_EQ(s.evals("src"), 0u);
}

// Each key field by itself: a changed value misses, and a NaN misses every time.
TEST(Cache, EveryKeyFieldTakesPart) {
    struct Field {
        const char* name;
        float* (*at)(ShaderGlobals&);
    };
    // Each accessor returns a pointer into the sample it is given, so one loop can change any
    // float of the key. The object id is not a float and is checked after the loop.
    const Field fields[] = {
        {"P.x", [](ShaderGlobals& g) { return &g.P.x; }},   {"P.y", [](ShaderGlobals& g) { return &g.P.y; }},
        {"P.z", [](ShaderGlobals& g) { return &g.P.z; }},   {"N.x", [](ShaderGlobals& g) { return &g.N.x; }},
        {"N.y", [](ShaderGlobals& g) { return &g.N.y; }},   {"N.z", [](ShaderGlobals& g) { return &g.N.z; }},
        {"Ro.x", [](ShaderGlobals& g) { return &g.Ro.x; }}, {"Ro.y", [](ShaderGlobals& g) { return &g.Ro.y; }},
        {"Ro.z", [](ShaderGlobals& g) { return &g.Ro.z; }}, {"u", [](ShaderGlobals& g) { return &g.u; }},
        {"v", [](ShaderGlobals& g) { return &g.v; }},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        // A fresh shader per field keeps entries from the previous field out of the slot.
        qdtest::Shader s(kCacheOverU);
        ShaderGlobals sg = keyedSample();
        s.evalRGB(sg);
        *f.at(sg) += 0.5f;
        s.evalRGB(sg);
        EXPECT_EQ(s.evals("src"), 1u);
        s.evalRGB(sg);
        EXPECT_EQ(s.evals("src"), 0u);
        *f.at(sg) = kNaN;
        // NaN does not equal itself, so a key holding one must miss on the second pass too,
        // although the sample is unchanged.
        for (int k = 0; k < 2; ++k) {
            s.evalRGB(sg);
            EXPECT_EQ(s.evals("src"), 1u);
        }
    }
    qdtest::Shader s(kCacheOverU);
    ShaderGlobals sg = keyedSample();
    s.evalRGB(sg);
    sg.object = 8;
    s.evalRGB(sg);
    EXPECT_EQ(s.evals("src"), 1u) << "object";
}

// Uses the first and the last slot. Both samples carry the same key, so if the two indices shared
// a slot, thread 127 would hit in round 0 instead of evaluating the source.
TEST(Cache, ThreadsKeepTheirOwnSlots) {
    qdtest::Shader s(kCacheOverU);
    ShaderGlobals a = keyedSample(), b = keyedSample();
    a.tid = 0;
    b.tid = 127;
    for (int round = 0; round < 2; ++round) {
        const unsigned expected = round == 0 ? 1u : 0u;
        s.evalRGB(a);
        EXPECT_EQ(s.evals("src"), expected) << "thread 0, round " << round;
        s.evalRGB(b);
        EXPECT_EQ(s.evals("src"), expected) << "thread 127, round " << round;
    }
    // A new key on one thread leaves the other's slot alone.
    ShaderGlobals moved = a;
    moved.u = 0.5f;
    EXPECT_EQ(s.evalRGB(moved).r, 0.5f);
    // The count below belongs to this evaluation of b, not to the miss on the line above.
    EXPECT_EQ(s.evalRGB(b).r, 0.25f);
    EXPECT_EQ(s.evals("src"), 0u);
}

// Index 128 is the first without a slot and 255 is the largest a uint8_t holds. The color must
// still be right, but the source runs on both passes because nothing is remembered.
TEST(Cache, ThreadIndexBeyondTheSlotsPassesThrough) {
    qdtest::Shader s(kCacheOverU);
    for (const int tid : {128, 200, 255}) {
        ShaderGlobals sg = keyedSample();
        sg.tid = static_cast<uint8_t>(tid);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(s.evalRGB(sg).r, 0.25f);
            EXPECT_EQ(s.evals("src"), 1u) << "thread " << tid;
        }
    }
}

TEST(Cache, SlotsSurviveUpdate) {
    qdtest::Shader s(R"({"root": "cache", "nodes": [
        {"name": "cache", "type": "qdCache", "params": {"input": {"link": "src"}}},
        {"name": "src", "type": "qdTestColor", "params": {"value": [0.1, 0.2, 0.3]}}]})");
    const ShaderGlobals sg = keyedSample();
    s.evalRGB(sg);
    qdhost::Network& net = s.network();
    Node& cache = *net.find("cache");
    const void* slots = cache.localData;
    net.setTriple(*net.find("src"), 0, {0.9f, 0.9f, 0.9f});
    net.update(*net.find("src"));
    net.update(cache);
    EXPECT_EQ(cache.localData, slots);
    // Parameter changes do not flush: the remembered color comes back.
    EXPECT_EQ(s.evalRGB(sg).r, 0.1f);
    EXPECT_EQ(s.evals("src"), 0u);
    // Changing v forces a miss, which shows that the new source value did arrive and that only the
    // stored entry hid it.
    ShaderGlobals next = sg;
    next.v = 0.0f;
    EXPECT_EQ(s.evalRGB(next).r, 0.9f);
}

TEST(Cache, WithoutSlotsEveryEvaluationPassesThrough) {
    qdtest::Shader s(kCacheOverU);
    Node& cache = *s.network().find("cache");
    void* slots = cache.localData;
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(slots) % 64, 0u);
    AiNodeSetLocalData(&cache, nullptr);  // as after a failed allocation
    const ShaderGlobals sg = keyedSample();
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(s.evalRGB(sg).r, 0.25f);
        EXPECT_EQ(s.evals("src"), 1u);
    }
    // Hands the original block back to the node, so the update below finds slots in place.
    AiNodeSetLocalData(&cache, slots);
    // The next Update keeps existing slots rather than allocating again.
    s.network().update(cache);
    EXPECT_EQ(cache.localData, slots);
    EXPECT_EQ(qd::clearCacheSlots(nullptr), nullptr);
}

// All cores evaluate one cache instance at once, each with its own thread
// index and its own points; run under ThreadSanitizer this shows that no two
// threads share slot memory.
TEST(Cache, AllCoresOnOneInstance) {
    qdtest::Shader s(kCacheOverU);
    const Node& root = s.root();
    const size_t nodeCount = s.network().nodes().size();
    const uint32_t srcId = s.network().find("src")->id;
    // hardware_concurrency may return 0, so at least two threads run. The cap of 128 gives every
    // thread a slot; beyond it the second pass would miss and count as an error.
    const int threads = static_cast<int>(std::max(2u, std::min(128u, std::thread::hardware_concurrency())));
    constexpr int kPoints = 2000;
    std::atomic<int> wrong{0}, badCounts{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            // Counts and host sample are local to the thread, which leaves the network and its
            // cache node as the shared state under test.
            std::vector<uint32_t> counts(nodeCount, 0);
            HostSample host;
            for (int i = 0; i < kPoints; ++i) {
                ShaderGlobals sg = keyedSample();
                sg.tid = static_cast<uint8_t>(t);
                // Gives every point of every thread its own u: thread 0 ends at 1999 and thread 1
                // starts at 2000. The largest possible value, 127 * 2000 + 1999 = 255999, is still
                // exact in a float, so the comparison below can be exact.
                sg.u = static_cast<float>(t * kPoints + i);
                host.begin(sg, nullptr, counts.data());
                // Each point twice: a miss, then a hit with the same color.
                for (int pass = 0; pass < 2; ++pass) {
                    // Cleared before each pass, because evaluate is called directly here and the
                    // check wants the count of one pass.
                    counts[srcId] = 0;
                    qdhost::evaluate(root, &sg);
                    if (sg.out.rgb.r != sg.u || sg.out.rgb.b != sg.u) ++wrong;
                    if (counts[srcId] != (pass == 0 ? 1u : 0u)) ++badCounts;
                }
            }
        });
    }
    for (std::thread& th : pool) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(badCounts.load(), 0);
}

}  // namespace
