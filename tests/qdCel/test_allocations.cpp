// No heap allocation per sample: global operator new counts every
// allocation of this process, plug-ins included, around many evaluations.
// (Kept out of line: inlined into a `new` site, the free() below reads to
// the compiler as a mismatched deallocation.)
#include <atomic>
#include <cstdlib>
#include <new>

#include "testing.h"

namespace {
std::atomic<long> allocations{0};
}

[[gnu::noinline]] void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
    return operator new(size);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

std::string celWithKeys(int n) {
    std::string positions, colors;
    for (int k = 0; k < n; ++k) {
        const int j = (k * 7) % n;  // out of order, so the sort works
        positions += (k ? ", " : "") + std::to_string(static_cast<float>(j) / static_cast<float>(n));
        colors += std::string(k ? ", " : "") + "[0.5, 0.25, 0.125]";
    }
    return R"({"nodes": [
        {"name": "cel", "type": "qdCel", "params": {"surfaceShader": {"link": "surf"},
            "diffuseRamp": {"link": "ramp"}, "diffuseIndirectSaturation": 0.5}},
        {"name": "surf", "type": "qdTestColor"},
        {"name": "ramp", "type": "MayaRamp", "params": {"position": [)" + positions +
           R"(], "color": [)" + colors + R"(], "interpolation": 5}}], "root": "cel"})";
}

TEST(CelAllocations, NoneAfterWarmUp) {
    for (int keys : {4, 32}) {
        qdtest::Shader s(celWithKeys(keys));
        s.messages().set("qds_diffuse_color", {1, 1, 1});
        s.messages().set("qds_indirect_diffuse", {0.2f, 0.3f, 0.4f});
        ShaderGlobals sg = qdhost::defaultShaderGlobals();
        for (int k = 0; k < 10; ++k) s.evalRGB(sg);  // warm-up: scratch blocks, counters
        const long before = allocations.load();
        for (int k = 0; k < 10000; ++k) {
            s.messages().set("qds_direct_diffuse_raw", {static_cast<float>(k % 100) * 0.01f, 0, 0});
            s.evalRGB(sg);
        }
        EXPECT_EQ(allocations.load() - before, 0) << keys << " keys";
        EXPECT_EQ(s.aovs().size(), 3) << "the cel path ran";
    }
}

}  // namespace
