// The scene's Embree acceleration structure: nearest-hit and occlusion
// queries, with trace-set filtering.
#pragma once

#include <cstdint>

#include "scene.h"

namespace qdhost {

struct Hit {
    int object = -1;    // index into Scene::objects
    uint32_t prim = 0;  // triangle index (0 for spheres)
    float t = 0.0f;
    float u = 0.0f, v = 0.0f;  // Embree's barycentrics (triangles)
};

class Accel {
public:
    explicit Accel(const Scene& scene);
    ~Accel();
    Accel(const Accel&) = delete;
    Accel& operator=(const Accel&) = delete;

    // Nearest hit along org + t dir, t in (tnear, tfar); `traceSet` may be null.
    bool intersect(Vec3 org, Vec3 dir, float tnear, float tfar, const TraceSetState* traceSet,
                   Hit& hit) const;
    // Whether anything lies along org + t dir, t in (tnear, tfar).
    bool occluded(Vec3 org, Vec3 dir, float tnear, float tfar) const;

    // Raw Embree queries for benchmark peers: one rtcIntersect1 per ray,
    // no shading; returns the number of hits.
    uint64_t rawIntersect(const Vec3* origins, const Vec3* dirs, size_t count, float tfar) const;

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace qdhost
