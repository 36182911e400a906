// Deep networks: the link checks at load (cycles and depth, without
// recursion), the evaluation threads, and the stack one link level takes
// for every node type against the stack those threads have.
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

#include "toolkit/evaluation_threads.h"
#include "testing.h"

namespace {

using qdhost::kMaxLinkDepth;
using qdhost::Network;

std::string nodeName(int k) {
    std::string name = "n";
    name += std::to_string(k);
    return name;
}

// A chain of `nodes` qdTestFloat nodes, each reading the one before it
// through "value": {"link": ...}; the last is the root.
std::string chainJson(int nodes) {
    qdhost::Json list = qdhost::Json::array();
    for (int k = 0; k < nodes; ++k) {
        qdhost::Json n = {{"name", nodeName(k)}, {"type", "qdTestFloat"}};
        if (k > 0) n["params"] = {{"value", {{"link", nodeName(k - 1)}}}};
        list.push_back(std::move(n));
    }
    return qdhost::Json{{"nodes", std::move(list)}, {"root", nodeName(nodes - 1)}}.dump();
}

TEST(Depth, LinkDepthIsTheLongestPathOfLinks) {
    // a reads b and c; b reads d; c reads d and e; e reads f: a-c-e-f is 3 links.
    qdtest::Shader s(R"({"nodes": [
        {"name": "a", "type": "qdCombineFloat", "params": {"input1": {"link": "b"}, "input2": {"link": "c"}}},
        {"name": "b", "type": "qdRemapFloat", "params": {"input": {"link": "d"}}},
        {"name": "c", "type": "qdCombineFloat", "params": {"input1": {"link": "d"}, "input2": {"link": "e"}}},
        {"name": "d", "type": "qdTestFloat"},
        {"name": "e", "type": "qdRemapFloat", "params": {"input": {"link": "f"}}},
        {"name": "f", "type": "qdTestFloat"},
        {"name": "lone", "type": "qdTestFloat"}], "root": "a"})");
    EXPECT_EQ(s.network().linkDepth(), 3);
    qdtest::Shader one(R"({"nodes": [{"name": "a", "type": "qdTestFloat"}]})");
    EXPECT_EQ(one.network().linkDepth(), 0);
}

TEST(Depth, ChainsUpToTheLimitLoadAndDeeperOnesAreRefused) {
    // kMaxLinkDepth links: kMaxLinkDepth + 1 nodes.
    EXPECT_EQ(qdtest::loadError(chainJson(kMaxLinkDepth + 1)), "");
    const std::string limit = std::to_string(kMaxLinkDepth);
    struct Case {
        int nodes;
        std::string message;
    };
    const Case cases[] = {
        {kMaxLinkDepth + 2, "network: node '" + nodeName(kMaxLinkDepth + 1) + "': a chain of " +
                                std::to_string(kMaxLinkDepth + 1) + " links below it, deeper than the " + limit +
                                " link levels the host evaluates"},
        // Deep enough that a recursive walk (some 176 bytes a level) would
        // overflow a default 8 MiB stack.
        {100000, "network: node 'n99999': a chain of 99999 links below it, deeper than the " + limit},
    };
    for (const Case& c : cases) {
        const std::string error = qdtest::loadError(chainJson(c.nodes));
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.nodes << " nodes: " << error;
    }
}

TEST(Depth, DeepCyclesAreFoundWithoutRecursion) {
    // A chain of 100,000 nodes whose first reads its last: a recursive walk
    // would overflow a default stack before reaching the cycle.
    qdhost::Json doc = qdhost::Json::parse(chainJson(100000));
    doc["nodes"][0]["params"] = {{"value", {{"link", "n99999"}}}};
    const std::string error = qdtest::loadError(doc.dump());
    EXPECT_NE(error.find("link cycle through node"), std::string::npos) << error;
}

// ---------------------------------------------------------------------------
// The evaluation threads.

size_t ownStackSize() {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

TEST(EvaluationThreads, EveryIndexRunsOnceOnAStackOfTheAskedSize) {
    constexpr int kThreads = 5;
    std::vector<std::atomic<int>> runs(kThreads);
    std::vector<size_t> stacks(kThreads, 0);
    qdhost::runOnEvaluationThreads(kThreads, [&](int k) {
        ++runs[k];
        stacks[k] = ownStackSize();
    });
    for (int k = 0; k < kThreads; ++k) {
        EXPECT_EQ(runs[k].load(), 1) << "thread " << k;
        EXPECT_GE(stacks[k], qdhost::kEvaluationStackBytes) << "thread " << k;
    }
}

TEST(EvaluationThreads, AnExceptionOfABodyReachesJoin) {
    qdhost::EvaluationThreads threads(3, [](int k) {
        if (k == 1) throw std::runtime_error("body 1 failed");
    });
    EXPECT_THROW(
        {
            try {
                threads.join();
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "body 1 failed");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_FALSE(threads.running());
}

TEST(EvaluationThreads, AThreadThatCannotStartRunsNoBody) {
    // No address space holds this stack.
    std::atomic<int> runs{0};
    try {
        qdhost::runOnEvaluationThreads(2, [&](int) { ++runs; }, size_t{1} << 60);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot start evaluation thread 1 of 2 with a 1099511627776 MiB stack: ", 0),
                  0u)
            << e.what();
    }
    EXPECT_EQ(runs.load(), 0);
}

// In a child process: caps the address space a little above what the
// process holds plus one stack of `stack` bytes, starts three threads with
// such stacks and exits 7 when the second fails to start and no body ran.
[[noreturn]] void startThreeUnderACap(size_t stack) {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    const size_t cap = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + stack + stack / 2;
    const rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
    std::atomic<int> runs{0};
    try {
        qdhost::runOnEvaluationThreads(3, [&](int) { ++runs; }, stack);
    } catch (const std::runtime_error& e) {
        const bool second = std::string(e.what()).rfind("cannot start evaluation thread 2 of 3", 0) == 0;
        std::_Exit(second && runs.load() == 0 ? 7 : 1);
    }
    std::_Exit(2);
}

TEST(EvaluationThreads, WhenALaterThreadCannotStartTheStartedOnesRunNoBody) {
    EXPECT_EXIT(startThreeUnderACap(size_t{256} << 20), ::testing::ExitedWithCode(7), "");
}

// ---------------------------------------------------------------------------
// Stack per link level.

// A thread stack painted with a pattern, with a guard page below it:
// after a thread has run on it, the lowest byte that no longer holds the
// pattern shows how deep that thread's stack went.
class PaintedStack {
public:
    explicit PaintedStack(size_t bytes) : bytes_(bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* mem = mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mem == MAP_FAILED) return;
        guard_ = static_cast<unsigned char*>(mem);
        mprotect(guard_, page, PROT_NONE);
        stack_ = guard_ + page;
        std::memset(stack_, kPaint, bytes_);
    }
    ~PaintedStack() {
        if (guard_) munmap(guard_, bytes_ + (stack_ - guard_));
    }
    bool ok() const { return stack_ != nullptr; }

    // Runs `fn` on a thread on this stack; returns the bytes it wrote, and
    // paints them over again.
    size_t run(const std::function<void()>& fn) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, stack_, bytes_);
        struct Call {
            const std::function<void()>* fn;
            static void* run(void* arg) {
                (*static_cast<Call*>(arg)->fn)();
                return nullptr;
            }
        } call{&fn};
        pthread_t thread;
        size_t used = 0;
        if (pthread_create(&thread, &attr, &Call::run, &call) == 0) {
            pthread_join(thread, nullptr);
            // Whole words first, then the bytes of the first word written.
            size_t untouched = 0;
            uint64_t word;
            std::memset(&word, kPaint, sizeof word);
            const auto* words = reinterpret_cast<const uint64_t*>(stack_);
            while (untouched + sizeof word <= bytes_ && words[untouched / sizeof word] == word) untouched += sizeof word;
            while (untouched < bytes_ && stack_[untouched] == kPaint) ++untouched;
            used = bytes_ - untouched;
            std::memset(stack_ + untouched, kPaint, used);
        }
        pthread_attr_destroy(&attr);
        return used;
    }

private:
    static constexpr unsigned char kPaint = 0xA5;
    size_t bytes_;
    unsigned char* guard_ = nullptr;
    unsigned char* stack_ = nullptr;
};

bool linkable(qd::ParamType t) {
    return t != qd::ParamType::String && t != qd::ParamType::FloatArray && t != qd::ParamType::RGBArray;
}

// A chain of `levels` links of one node type: node k's parameter `index`
// reads node k - 1 (one component of a color or vector into a scalar).
struct Chain {
    std::unique_ptr<Network> network;
    std::vector<const Node*> nodes;
};

Chain sameTypeChain(const NodeEntry& type, int index, int levels) {
    Chain c;
    c.network = std::make_unique<Network>(qdtest::pluginRegistry());
    const qd::ParamType t = type.params[index].type;
    const bool scalar = t == qd::ParamType::Float || t == qd::ParamType::Int || t == qd::ParamType::Enum ||
                        t == qd::ParamType::Bool;
    const int component = scalar && *qdhost::componentLetters(type.outputType) ? 0 : -1;
    c.nodes.push_back(&c.network->addNode(type.name, "n0"));
    for (int k = 1; k <= levels; ++k) {
        Node& n = c.network->addNode(type.name, nodeName(k));
        c.network->link(n, index, *c.nodes.back(), component);
        c.nodes.push_back(&n);
    }
    c.network->checkLinks();
    c.network->start();
    return c;
}

// Evaluates the chain once from node `levels`, at a point off the origin
// that differs from call to call (so that no cache answers for the nodes
// below); returns how often node 0 ran.
uint32_t evaluateChain(const Chain& c, int levels) {
    static int calls = 0;
    const float t = static_cast<float>(++calls % 1000) * 0.001f;
    std::vector<uint32_t> counts(c.network->nodes().size(), 0);
    HostSample host;
    ShaderGlobals sg = qdhost::defaultShaderGlobals();
    sg.u = 0.3f + t * 0.5f;
    sg.v = 0.6f - t * 0.5f;
    sg.P = sg.Po = Vec3{sg.u, sg.v, 0.1f + t};
    host.begin(sg, nullptr, counts.data());
    qdhost::evaluate(*c.nodes[levels], &sg);
    return counts[0];
}

TEST(Depth, EveryNodeTypeFitsTheLinkLimitOnAnEvaluationStack) {
    PaintedStack stack(size_t{8} << 20);
    ASSERT_TRUE(stack.ok());
    struct Measure {
        std::string what;
        double perLevel = 0;
        double base = 0;
    };
    std::vector<Measure> measures;
    std::vector<std::string> unmeasured;
    constexpr int kLevels = 48;
    for (const NodeEntry* type : qdtest::pluginRegistry().all()) {
        // A graph type evaluates as its inner nodes, each a type measured here;
        // the host counts their links against the limit.
        if (type->graph) continue;
        bool measured = false, reachable = false;
        for (size_t p = 0; p < type->params.size(); ++p) {
            if (!linkable(type->params[p].type)) continue;
            const int index = static_cast<int>(p);
            const std::string what = type->name + "." + type->params[p].name;
            Chain chain;
            try {
                chain = sameTypeChain(*type, index, kLevels);
            } catch (const qdhost::InputError&) {
                continue;  // the output cannot reach this parameter
            }
            reachable = true;
            // How often a node evaluates this link: 0 when its default
            // branch never reads it.
            const uint32_t fanOut = evaluateChain(chain, 1);
            if (fanOut == 0) continue;
            // Long enough to measure, short enough that fanOut^levels stays small.
            int longer = kLevels;
            if (fanOut > 1) longer = std::min(kLevels, static_cast<int>(std::log(4096.0) / std::log(double(fanOut))));
            const int shorter = longer / 2;
            ASSERT_GE(shorter, 1) << what << " evaluates its link " << fanOut << " times";
            uint32_t reached = 0;
            const size_t usedShort = stack.run([&] { evaluateChain(chain, shorter); });
            const size_t usedLong = stack.run([&] { reached = evaluateChain(chain, longer); });
            ASSERT_GT(usedShort, 0u) << "no thread ran on the painted stack";
            ASSERT_GE(reached, 1u) << what << ": the chain did not reach its end";
            Measure m;
            m.what = what;
            m.perLevel = (static_cast<double>(usedLong) - static_cast<double>(usedShort)) / (longer - shorter);
            m.base = static_cast<double>(usedShort) - m.perLevel * shorter;
            measures.push_back(m);
            measured = true;
        }
        // A type whose output reaches none of its parameters (a matrix made
        // of vectors, say) has no chain of its own.
        if (reachable && !measured) unmeasured.push_back(type->name);
    }
    Measure worst, worstBase;
    for (const Measure& m : measures) {
        if (m.perLevel > worst.perLevel) worst = m;
        if (m.base > worstBase.base) worstBase = m;
    }
    std::string skipped;
    for (const std::string& n : unmeasured) skipped += " " + n;
    std::printf("%zu links measured; deepest per level: %s, %.0f bytes; largest base: %s, %.0f bytes; "
                "no link read by default:%s\n",
                measures.size(), worst.what.c_str(), worst.perLevel, worstBase.what.c_str(), worstBase.base,
                skipped.c_str());
    for (const Measure& m : measures) std::printf("%-50s %8.0f B/level  base %8.0f B\n", m.what.c_str(), m.perLevel, m.base);
    // Every node type but the pure sources is measured: the host's ramp and
    // image (their links are read off the default branch) and texcoord,
    // whose one input only Update reads.
    for (const std::string& n : unmeasured)
        EXPECT_TRUE(n == "MayaRamp" || n == "qdsImage" || n.rfind("ND_texcoord_", 0) == 0) << n << " is not measured";
    // The evaluation stack holds the limit's worth of the deepest level with
    // a factor of two to spare, and each level within its budget.
    EXPECT_LE(worst.perLevel * 2, static_cast<double>(qdhost::kStackPerLinkLevel)) << worst.what;
    EXPECT_LE(worstBase.base * 2, static_cast<double>(qdhost::kStackBase)) << worstBase.what;
    EXPECT_LE(2 * (worst.perLevel * kMaxLinkDepth + worstBase.base), static_cast<double>(qdhost::kEvaluationStackBytes));
}

}  // namespace
