// The tracing calls of common/nodeapi/trace.h. Probes go to the tracer of
// the sample they are traced from; samplers and frames are the host's own.
#include "nodeapi/trace.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "nodeapi/shading.h"
#include "network.h"
#include "sampling.h"
#include "vecmath.h"

// The largest side of a sampler's grid, so that n x n always fits an int.
constexpr int kMaxSamplerSide = 1024;

struct Sampler {
    int n;
};

struct SamplerIterator {
    int n;
    int next;
    uint32_t seed;
};

namespace {

using namespace qdhost;

// Scratch shading contexts: a per-thread pool, so that taking and returning
// one neither locks nor allocates once the thread has warmed up.
struct ScratchContext {
    ShaderGlobals sg;  // first: the context handed out is the record
    HostSample host;
    ScratchContext* next = nullptr;
};

struct ScratchPool {
    std::vector<std::unique_ptr<ScratchContext>> owned;
    ScratchContext* free = nullptr;
};

thread_local ScratchPool pool;

// Iterators for contexts without scratch memory (hand-built in tests).
thread_local SamplerIterator fallbackIterators[16];
thread_local unsigned fallbackNext = 0;

}  // namespace

extern "C" {

void AiMakeRay(TraceRay* ray, uint16_t type, const Vec3* origin, const Vec3* dir, double maxdist,
               const ShaderGlobals* sg) {
    ray->origin = *origin;
    ray->dir = normalize(*dir);
    ray->maxdist = maxdist;
    ray->type = type;
    ray->depth = sg ? sg->Rr : 0;
    ray->source = sg;
}

bool AiTraceProbe(const TraceRay* ray, ShaderGlobals* hit) {
    const ShaderGlobals* src = ray->source;
    if (!src || !src->host || !src->host->tracer || !hit) return false;
    // dot(dir, dir) > 0 exactly when its root, the length, is.
    if (!(ray->maxdist > 0.0) || !finite(ray->origin) || !(dot(ray->dir, ray->dir) > 0.0f)) return false;
    const Tracer& tracer = *src->host->tracer;
    const UserData* user = nullptr;
    if (!tracer.probe(*ray, src->host->traceSet, *hit, user)) return false;
    hit->Rt = ray->type;
    hit->Rr = static_cast<uint8_t>(ray->depth < 255 ? ray->depth + 1 : 255);
    hit->tid = src->tid;
    if (hit->host) {
        hit->host->tracer = &tracer;
        hit->host->user = user;
    }
    return true;
}

ShaderGlobals* AiShaderGlobals() {
    ScratchContext* c = pool.free;
    if (c) {
        pool.free = c->next;
    } else {
        pool.owned.push_back(std::make_unique<ScratchContext>());
        c = pool.owned.back().get();
    }
    c->sg = defaultShaderGlobals();
    c->host.begin(c->sg, nullptr);
    c->host.tracer = nullptr;
    c->next = nullptr;
    return &c->sg;
}

void AiShaderGlobalsDestroy(ShaderGlobals* sg) {
    if (!sg) return;
    auto* c = reinterpret_cast<ScratchContext*>(sg);
    c->next = pool.free;
    pool.free = c;
}

void AiShaderGlobalsSetTraceSet(ShaderGlobals* sg, const char* name, bool inclusive) {
    if (!sg || !sg->host || !name) return;
    TraceSetState& t = sg->host->traceSet;
    t.active = true;
    t.inclusive = inclusive;
    t.set = sg->host->tracer ? sg->host->tracer->traceSetIndex(name) : -1;
}

void AiShaderGlobalsUnsetTraceSet(ShaderGlobals* sg) {
    if (!sg || !sg->host) return;
    sg->host->traceSet = TraceSetState{};
}

Sampler* AiSampler(int n, int dims) {
    if (dims != 2) return nullptr;
    return new Sampler{n > kMaxSamplerSide ? kMaxSamplerSide : n};
}

void AiSamplerDestroy(Sampler* sampler) {
    delete sampler;
}

SamplerIterator* AiSamplerIterator(const Sampler* sampler, const ShaderGlobals* sg) {
    void* memory = AiShaderGlobalsQuickAlloc(const_cast<ShaderGlobals*>(sg), sizeof(SamplerIterator));
    auto* it = memory ? static_cast<SamplerIterator*>(memory) : &fallbackIterators[fallbackNext++ % 16];
    it->n = sampler && sampler->n > 0 ? sampler->n : 0;
    it->next = 0;
    it->seed = sg ? pointSeed(*sg) : 0u;
    return it;
}

bool AiSamplerGetSample(SamplerIterator* it, float* sample) {
    if (!it || it->next >= it->n * it->n) return false;
    stratifiedSample(it->seed, it->n, it->next++, sample);
    return true;
}

void AiBuildLocalFrameShirley(Vec3* U, Vec3* V, const Vec3* N) {
    const Vec3 n = *N;
    const Vec3 axis = std::fabs(n.x) > 0.9f ? Vec3{0.0f, 1.0f, 0.0f} : Vec3{1.0f, 0.0f, 0.0f};
    *U = normalize(cross(axis, n));
    *V = cross(n, *U);
}

}  // extern "C"
