// Host calls for tracing from inside a shader: probe rays against the scene,
// trace sets, scratch shading contexts, stratified samplers and local frames.
//
// Every call is safe on all render threads at once. A shading context that
// does not come from a scene render (no scene behind it) traces nothing:
// every probe misses.
#pragma once

#include "nodeapi/api.h"

// A ray to trace, filled by AiMakeRay. The direction is unit length and
// `maxdist` is a distance along it.
struct TraceRay {
    Vec3 origin;
    Vec3 dir;
    double maxdist;
    uint16_t type;                // ray-type flags, e.g. AI_RAY_CAMERA
    uint8_t depth;                // the caller's ray depth
    const ShaderGlobals* source;  // the context the ray is traced from
};

struct Sampler;          // a stratified pattern, shared read-only by all threads
struct SamplerIterator;  // one shading point's walk through a pattern

extern "C" {

// Fills `ray`: from `origin` along `dir` (normalised here) up to `maxdist`,
// traced from context `sg`, whose scene and trace-set restriction it uses.
QD_HOST_API void AiMakeRay(TraceRay* ray, uint16_t type, const Vec3* origin, const Vec3* dir,
                           double maxdist, const ShaderGlobals* sg);

// Traces `ray` to its nearest hit. On a hit, returns true and fills `hit`
// with what a probe reports (
// Ro, Rd, P, Po, N, Nf, Ng, Ngf, Ns, face index, object, ray type and
// depth); on a miss returns false and leaves `hit` alone.
QD_HOST_API bool AiTraceProbe(const TraceRay* ray, ShaderGlobals* hit);

// A scratch shading context with the host's defaults, for receiving probe
// hits. Taken from a per-thread pool: no heap allocation once warmed up.
QD_HOST_API ShaderGlobals* AiShaderGlobals();
QD_HOST_API void AiShaderGlobalsDestroy(ShaderGlobals* sg);

// Restricts rays traced from `sg` to objects in trace set `name` (inclusive)
// or to objects outside it (not inclusive). An object may belong to any
// number of sets; a name no object uses is a valid, empty set.
QD_HOST_API void AiShaderGlobalsSetTraceSet(ShaderGlobals* sg, const char* name, bool inclusive);
// Lifts the restriction; harmless when none is set.
QD_HOST_API void AiShaderGlobalsUnsetTraceSet(ShaderGlobals* sg);

// A sampler of n x n stratified positions in [0, 1)^2 per iteration (`dims`
// must be 2; n of 0 or less gives a sampler that yields nothing, n above
// 1024 is taken as 1024). Null when dims is not 2.
QD_HOST_API Sampler* AiSampler(int n, int dims);
QD_HOST_API void AiSamplerDestroy(Sampler* sampler);

// Starts the positions for the shading point of `sg`: the jitter depends
// only on the point (P, face index, object), never on the thread. The
// iterator lives in the sample's scratch memory; never freed by the caller.
QD_HOST_API SamplerIterator* AiSamplerIterator(const Sampler* sampler, const ShaderGlobals* sg);
// Writes the next position to sample[0], sample[1]; false when exhausted.
QD_HOST_API bool AiSamplerGetSample(SamplerIterator* iterator, float* sample);

// Two unit tangents U, V with (U, V, N) right-handed and orthonormal, for a
// unit normal N.
QD_HOST_API void AiBuildLocalFrameShirley(Vec3* U, Vec3* V, const Vec3* N);

}  // extern "C"
